"""Ctrl-C during a long call raises KeyboardInterrupt promptly, changes no
object, and leaves the process usable. Each case runs in a child process that
receives a real SIGINT while the call runs."""

import signal
import time

import pytest

from child_process import start_child

# Interrupts must be seen well within this; the module looks every 100 ms.
PROMPT_SECONDS = 1.0
# How long the call runs before the signal is sent.
RUNNING_SECONDS = 0.3

CHILD = """
import json, os, sys, tempfile, time
import _ordwen_preprocessing_native_bindings as native
from ordwen_preprocessing import _engine

texts = [json.loads(line) for line in open("tests/data/corpus-sample.jsonl")]
documents = (texts * (60_000 // len(texts) + 1))[:60_000]
# Each call must still run when the signal comes, on the fastest machine: the
# sample's texts repeat, so the tokenizer's cache makes the longer lists cheap.
many = documents * 8
params = native.NativeVectorizerParams(2.0, 0.9, False)
builder = native.NativeTfidfVectorizerBuilder(params)
builder.partial_fit(texts)
before = (builder.total_docs, builder.raw_vocab_size)
endless = os.path.join(tempfile.mkdtemp(), "endless.qarch")
os.symlink("/dev/zero", endless)
calls = {
    "load of an endless file": lambda: native.NativeTfidfVectorizer.load(endless),
    "fit_transform": lambda: native.NativeTfidfVectorizer.fit_transform(documents, params),
    "partial_fit": lambda: builder.partial_fit(many),
    "clean_batch": lambda: native.NativeTextCleaner(native.NativeCleaningMode.Training).clean_batch(many),
    "tokenize": lambda: native.tokenize(many),
    "tokenize_arrays": lambda: _engine.tokenize_arrays(many),
    "tokenize of one long text": lambda: _engine.tokenize("\\n".join(many)),
}
print("calling", flush=True)
try:
    calls[sys.argv[1]]()
    print("finished", flush=True)
except KeyboardInterrupt:
    print("KeyboardInterrupt", flush=True)
print("builder unchanged" if (builder.total_docs, builder.raw_vocab_size) == before else "builder changed")
assert builder.finalize().to_json() == native.NativeTfidfVectorizer(texts, params).to_json()
print("usable", native.reverse_tokenize(native.tokenize(["still here"])[0]))
"""


@pytest.mark.parametrize(
    "call", ["fit_transform", "partial_fit", "clean_batch", "tokenize", "tokenize_arrays", "tokenize of one long text",
             "load of an endless file"]
)
def test_ctrl_c_stops_a_long_call(call):
    child = start_child(CHILD, call)
    assert child.stdout is not None and child.stderr is not None
    assert child.stdout.readline().strip() == "calling"
    time.sleep(RUNNING_SECONDS)
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    outcome = child.stdout.readline().strip()
    waited = time.monotonic() - sent
    rest = child.stdout.read().splitlines()
    assert child.wait(timeout=60) == 0, child.stderr.read()
    assert outcome == "KeyboardInterrupt"
    assert waited < PROMPT_SECONDS
    assert rest == ["builder unchanged", "usable still here"]


# A Ctrl-C can arrive while the call itself runs Python code: the handler of a
# log record it sends, or the module's first look-up of the main thread. The
# interpreter raises it there; it must still stop the call, not be lost.
SIGNAL_INSIDE_PYTHON_CODE = """
import json, logging, os, signal, sys, threading, time
import _ordwen_preprocessing_native_bindings as native

PROMPT_SECONDS = float(sys.argv[2])
texts = [json.loads(line) for line in open("tests/data/corpus-sample.jsonl")]
many = texts * 600  # seconds of work


def interrupt_here():
    os.kill(os.getpid(), signal.SIGINT)
    time.sleep(1)  # the handler raises KeyboardInterrupt in the sleep


class InterruptOnFirstRecord(logging.Handler):
    def emit(self, record):
        logging.getLogger().removeHandler(self)
        interrupt_here()


if sys.argv[1] == "log record":
    logging.getLogger().setLevel(logging.DEBUG)
    logging.getLogger().addHandler(InterruptOnFirstRecord())
else:  # the first look-up of the main thread, which runs threading's Python code
    threading.main_thread = lambda: interrupt_here() or threading._main_thread
start = time.monotonic()
try:
    native.tokenize(many)
    print("finished")
except KeyboardInterrupt:
    # Within the first poll after the texts' conversion, which takes a few tenths.
    print("KeyboardInterrupt", time.monotonic() - start < 2 * PROMPT_SECONDS)
print("usable", native.reverse_tokenize(native.tokenize(["still here"])[0]))
"""


@pytest.mark.parametrize("where", ["log record", "main thread look-up"])
def test_ctrl_c_inside_python_code_of_the_call_stops_it(where):
    child = start_child(SIGNAL_INSIDE_PYTHON_CODE, where, str(PROMPT_SECONDS))
    out, err = child.communicate(timeout=60)
    assert child.returncode == 0, err
    assert out.splitlines() == ["KeyboardInterrupt True", "usable still here"]
