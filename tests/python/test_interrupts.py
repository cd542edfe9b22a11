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
    "call", ["fit_transform", "partial_fit", "clean_batch", "tokenize", "tokenize_arrays", "load of an endless file"]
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
