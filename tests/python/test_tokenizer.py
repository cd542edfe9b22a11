import json
import os
import pty
import random
import subprocess
import sys
import textwrap
from collections import Counter
from pathlib import Path

import pytest

import _ordwen_preprocessing_native_bindings as native

TRICKY = [
    "",
    " ",
    "Hello, world! It's John's book; they'LL see we've I'M",
    "  leading and trailing  \n\n  ",
    "tabs\tand\r\nwindows\rline\u2028breaks",
    "1 12 123 1234 12345 1234567 ٣٤٥٦ 一二三",
    "naïve café résumé 東京都 한국어 русский العربية עברית",
    "emoji 👍🏽 family 👨‍👩‍👧 flags 🇫🇷",
    "<|endoftext|> <|fim_prefix|> special tokens are plain text",
    "a\u0301 combining marks \u0e01\u0e34",
    "https://example.com/path?q=1&b=2 foo/bar\\baz",
    "\x00\x01 control \x7f",
    # ASCII runs that go on outside ASCII
    "cafés ABÉ été 12٣٤ x—y .—! \u00a0x  \u00a0y\n\u0085\n don'ſt\u3000\u3000z",
]


def test_ids_equal_tiktoken(reference_encoding, corpus):
    texts = TRICKY + corpus
    assert native.tokenize(texts) == reference_encoding.encode_ordinary_batch(texts, num_threads=1)


# The whole dev corpus when the shared data folder is there (next to the
# repository or further up, for a nested worktree), else the bundled sample.
DEV_CORPUS = next((folder / "shared" / "data" / "corpus-dev.jsonl" for folder in Path(__file__).resolve().parents
                   if (folder / "shared" / "data" / "corpus-dev.jsonl").exists()), None)


def test_ids_equal_tiktoken_on_the_dev_corpus(reference_encoding, corpus):
    if DEV_CORPUS is None:
        texts = corpus
    else:
        with DEV_CORPUS.open(encoding="utf-8") as lines:
            texts = [json.loads(line) for line in lines if line.strip()]
    ours = native.tokenize(texts)
    theirs = reference_encoding.encode_ordinary_batch(texts, num_threads=2)
    differing = [i for i, (a, b) in enumerate(zip(ours, theirs)) if a != b]
    assert len(ours) == len(theirs) and not differing, f"{len(differing)} texts differ, first {differing[:5]}"


def _drawn(alphabet, size, seed):
    return "".join(random.Random(seed).choices(alphabet, k=size))


KB = 1024
HOSTILE = {
    "one letter, 64 KB": "a" * (64 * KB),
    "one letter, 1 MB": "a" * (1024 * KB),
    "one letter, 4 MB": "a" * (4096 * KB),
    "two letters, one piece of 1 MB": _drawn("ab", 1024 * KB, 1),
    "a letter run with a break, 64 KB": ("a" * 37 + "b") * (64 * KB // 38),
    "digits, 64 KB": "7" * (64 * KB),
    "random digits": _drawn("0123456789", 64 * KB, 2),
    "spaces": " " * (64 * KB),
    "spaces and line breaks": _drawn(" \t\n\r", 64 * KB, 3),
    "CJK, one piece": _drawn("".join(map(chr, range(0x4E00, 0x4F00))), 32 * KB, 4),
    "mixed scripts": _drawn("aé東한ру٣ع👍 \n1.", 64 * KB, 5),
    "every two-byte character among words": _drawn("".join(map(chr, range(0x80, 0x800))) + "aB1 '." * 40, 64 * KB, 9),
    "random base64": _drawn("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", 1024 * KB, 6),
    "random base64 letters, one piece": _drawn("abcdefghijklmnopqrstuvwxyz", 256 * KB, 7),
    "punctuation": _drawn("!=-.,;:*#/", 64 * KB, 8),
}


@pytest.mark.parametrize("name", list(HOSTILE))
def test_ids_equal_tiktoken_on_hostile_texts(reference_encoding, name):
    text = HOSTILE[name]
    ids = native.tokenize([text])[0]
    assert ids == reference_encoding.encode_ordinary(text)
    assert native.reverse_tokenize(ids) == text


def test_round_trip_and_batch_equals_single(corpus):
    texts = TRICKY + corpus[:500]
    batch = native.tokenize(texts)
    assert batch == [native.tokenize([text])[0] for text in texts]
    assert [native.reverse_tokenize(ids) for ids in batch] == texts


@pytest.mark.parametrize("count", [7, 8, 999, 1000, 1500, 2501])
def test_sequential_and_parallel_paths_agree(corpus, count):
    texts = (corpus * 2)[:count]
    assert native.tokenize(texts) == [native.tokenize([text])[0] for text in texts]


def test_parallel_path_by_total_size_keeps_positions():
    # 8 texts of 62,500 two-byte characters: 1,000,000 bytes, the parallel path.
    texts = ["é" * 62_500] * 4 + ["", "x"] + ["ß" * 62_500] * 2
    expected = [native.tokenize([text])[0] for text in texts]
    assert native.tokenize(texts) == expected
    assert expected[4] == []


@pytest.mark.parametrize("copies", [1, 6, "one text"])  # positions counted on the calling thread, on the pool
def test_large_batches_lists_hold_exactly_their_references(corpus, copies):
    # A large batch's lists share one int object per id, which takes all its
    # references in one step: one per position, and none left once the lists
    # are gone.
    texts = ["\n".join(corpus)] if copies == "one text" else (corpus * copies)[: 2500 * copies]
    result = native.tokenize(texts)
    assert (sum(map(len, result)) >= 1 << 19) == (copies == 6)
    assert result == [native.tokenize([text])[0] for text in texts]
    common = Counter(id for ids in result for id in ids if id > 256).most_common(1)[0][0]
    positions = [(i, j) for i, ids in enumerate(result) for j, id in enumerate(ids) if id == common]
    chosen = result[positions[0][0]][positions[0][1]]  # an int outside the interpreter's cache of small ones
    assert len(positions) > 100 and all(result[i][j] is chosen for i, j in positions)
    del common
    assert sys.getrefcount(chosen) == len(positions) + 2  # the positions, the name, the call's argument
    del result
    assert sys.getrefcount(chosen) == 2


def test_a_large_batch_short_of_memory_for_its_lists_keeps_no_reference():
    # The shared ints take every position's reference before the lists are
    # made; when making them fails, the references of the positions never
    # filled go too. A leak would keep each failed call's ints alive.
    _testcapi = pytest.importorskip("_testcapi")
    texts = ["hello world"] * 100_000

    def refused():
        _testcapi.set_nomemory(1_000, 0)  # the ints and the outer list pass, a later list fails
        try:
            native.tokenize(texts)
        except MemoryError:
            return True
        finally:
            _testcapi.remove_mem_hooks()
        return False

    assert refused()
    blocks = sys.getallocatedblocks()
    assert all(refused() for _ in range(10))
    assert sys.getallocatedblocks() - blocks < 10
    assert native.tokenize(texts[:3]) == [native.tokenize(["hello world"])[0]] * 3


def test_decoding_edges():
    assert native.reverse_tokenize([]) == ""
    ids = native.tokenize(["𝔘"])[0]
    assert len(ids) > 1
    assert native.reverse_tokenize(ids[:1]) == f"[DECODE_ERROR: [{ids[0]}]]"
    # Ids the encoding does not define never read outside its table.
    for bad in ([200_000], [199_999, 4_294_967_295], [1, 2, 300_000]):
        assert native.reverse_tokenize(bad) == "[DECODE_ERROR: [" + ", ".join(map(str, bad)) + "]]"


@pytest.mark.parametrize("raw, is_text", [
    (b"plain ascii", True),
    ("naïve 東京 👍🏽".encode(), True),
    (b"\xc3", False),                  # truncated two-byte sequence
    (b"\x80", False),                  # lone continuation byte
    (b"\xc0\x80", False),              # overlong NUL
    (b"\xe0\x80\xaf", False),          # overlong slash
    (b"\xed\xa0\x80", False),          # a surrogate, U+D800
    (b"\xed\x9f\xbf", True),           # U+D7FF, the last before the surrogates
    (b"\xf4\x8f\xbf\xbf", True),       # U+10FFFF
    (b"\xf4\x90\x80\x80", False),       # past U+10FFFF
    (b"\xf8\x88\x80\x80\x80", False),   # five-byte form
    (b"ok \xff ok", False),
    (b"y" * 5000, True),               # long enough to be decoded off the interpreter lock
    (b"y" * 5000 + b"\xff", False),
])
def test_decoding_checks_utf8_strictly(reference_encoding, raw, is_text):
    # Single-byte tokens spell out any byte string, valid or not.
    ids = [reference_encoding.encode_single_token(bytes([b])) for b in raw]
    expected = raw.decode() if is_text else "[DECODE_ERROR: [" + ", ".join(map(str, ids)) + "]]"
    assert native.reverse_tokenize(ids) == expected


BAR_SCRIPT = textwrap.dedent("""
    import _ordwen_preprocessing_native_bindings as native
    texts = ["word " * 20] * 3000
    assert native.tokenize(texts) == [native.tokenize([texts[0]])[0]] * 3000
    print("done", flush=True)
""")


def _run_with_terminal_stderr(env):
    """Runs the script with stderr on a pseudo-terminal; returns what it drew there."""
    controller, terminal = pty.openpty()
    process = subprocess.Popen([sys.executable, "-c", BAR_SCRIPT], stdout=subprocess.PIPE,
                               stderr=terminal, env=env)
    os.close(terminal)
    drawn = b""
    while True:
        try:
            chunk = os.read(controller, 65536)
        except OSError:
            break
        if not chunk:
            break
        drawn += chunk
    stdout, _ = process.communicate(timeout=120)
    os.close(controller)
    assert process.returncode == 0 and stdout.strip() == b"done"
    return drawn.decode("utf-8", "replace")


def _env(**changes):
    env = {k: v for k, v in os.environ.items() if k not in ("NO_COLOR", "TERM")}
    env.update({k: v for k, v in changes.items() if v is not None})
    return env


def test_progress_bar_is_drawn_on_a_terminal_only():
    drawn = _run_with_terminal_stderr(_env(TERM="xterm-256color"))
    assert "Tokenizing texts in parallel" in drawn or "Parallel tokenization complete" in drawn
    assert "Parallel tokenization complete" in drawn
    assert "3000/3000" in drawn and "#" in drawn

    for hidden in (_env(TERM="xterm", NO_COLOR="1"), _env(TERM="dumb"), _env()):
        assert _run_with_terminal_stderr(hidden) == ""

    result = subprocess.run([sys.executable, "-c", BAR_SCRIPT], capture_output=True,
                            env=_env(TERM="xterm"), timeout=120)
    assert result.returncode == 0 and result.stderr == b""
