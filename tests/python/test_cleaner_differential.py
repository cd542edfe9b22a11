"""The native cleaner against the plain-Python reference cleaner, on the stored
corpus sample, on many random texts made of the rules' own vocabulary, on texts
where one rule's rewrite creates a later rule's match, and on the development
corpus when it is present."""

import json
from pathlib import Path

import pytest

import cleaning_reference
import cleaning_samples

native = pytest.importorskip("_ordwen_preprocessing_native_bindings")
if not hasattr(native, "NativeTextCleaner"):
    pytest.skip("the module has no NativeTextCleaner", allow_module_level=True)

RANDOM_TEXT_COUNT = 20000
SINGLE_TEXT_COUNT = 500  # also cleaned one at a time
SHOWN_DIFFERENCES = 5
SHOWN_CHARACTERS = 400

# The development corpus beside the repository (a worktree nested in a checkout finds it further up).
DEV_CORPUS = next((folder / "shared" / "data" / "corpus-dev.jsonl" for folder in Path(__file__).resolve().parents
                   if (folder / "shared" / "data" / "corpus-dev.jsonl").exists()), None)

# The native cleaner skips rules that cannot match; these texts hold no match of
# some rule until an earlier rule rewrites them, and some chain several rewrites.
REWRITES_CREATING_MATCHES = [
    "x (A[12P) y",
    "[1]WASHINGTON, the city",
    "[7]1. first item",
    "a &amp;lt; b &amp;gt; c &amp;amp;lt;",
    "&amp;#39;s and &amp;#8212;",
    "a \u200b b and c\u00a0\u00a0d \u00a0 \u00a0 e",
    "end<br>\nnext<br/> \n",
    "one\n\n<p>\nthree\n<div>\n\n",
    "x\n[3]DENVER, Colo. \u2014 y",
    "(R[2]eu[4]ters) says",
    "[9]This paper presents [1]ABSTRACT: results",
    "x\n[2] [3]LONDON, UK \u2014 y",
    "quote &amp;quot;a&amp;quot; \u00e2\u20ac&quot; b",
]


@pytest.fixture(scope="module")
def texts():
    return cleaning_samples.corpus_sample() + cleaning_samples.random_texts(RANDOM_TEXT_COUNT)


@pytest.mark.parametrize("mode_name", ["Training", "Inference"])
def test_native_cleaner_agrees_with_reference(texts, mode_name):
    mode = getattr(native.NativeCleaningMode, mode_name)
    cleaner = native.NativeTextCleaner(mode)
    cleaned = cleaner.clean_batch(texts)
    assert [cleaner.clean(text) for text in texts[:SINGLE_TEXT_COUNT]] == cleaned[:SINGLE_TEXT_COUNT]
    reference = cleaning_reference.ReferenceCleaner(training=mode_name == "Training")
    differences = [(text, got, expected)
                   for text, got in zip(texts, cleaned)
                   for expected in [reference.clean(text)]
                   if got != expected]
    assert len(cleaned) == len(texts)
    # The shortest differing inputs are the easiest to read.
    shown = sorted(differences, key=lambda difference: len(difference[0]))[:SHOWN_DIFFERENCES]
    assert not differences, (
        f"{len(differences)} of {len(texts)} texts differ; the shortest "
        "(input, native, reference):\n"
        + "\n".join(repr(difference)[:SHOWN_CHARACTERS] for difference in shown))


def assert_agrees_with_reference(texts, mode_name):
    mode = getattr(native.NativeCleaningMode, mode_name)
    cleaner = native.NativeTextCleaner(mode)
    cleaned = cleaner.clean_batch(texts)
    assert len(cleaned) == len(texts)
    assert [cleaner.clean(text) for text in texts[:SINGLE_TEXT_COUNT]] == cleaned[:SINGLE_TEXT_COUNT]
    reference = cleaning_reference.ReferenceCleaner(training=mode_name == "Training")
    differences = [(text, got, expected) for text, got in zip(texts, cleaned)
                   for expected in [reference.clean(text)] if got != expected]
    shown = sorted(differences, key=lambda difference: len(difference[0]))[:SHOWN_DIFFERENCES]
    assert not differences, (f"{len(differences)} of {len(texts)} texts differ; the shortest (input, native, "
                             "reference):\n" + "\n".join(repr(difference)[:SHOWN_CHARACTERS] for difference in shown))


@pytest.mark.parametrize("mode_name", ["Training", "Inference"])
def test_rewrites_that_create_later_matches(mode_name):
    # Alone, glued together (so that one text holds many rewrites) and inside corpus text.
    texts = REWRITES_CREATING_MATCHES + ["\n".join(REWRITES_CREATING_MATCHES)]
    texts += [f"{sample[:200]} {text} {sample[-200:]}"
              for sample, text in zip(cleaning_samples.corpus_sample(), REWRITES_CREATING_MATCHES)]
    assert_agrees_with_reference(texts, mode_name)


@pytest.mark.skipif(DEV_CORPUS is None, reason="the development corpus is not present")
@pytest.mark.parametrize("mode_name", ["Training", "Inference"])
def test_native_cleaner_agrees_with_reference_on_dev_corpus(mode_name):
    with DEV_CORPUS.open(encoding="utf-8") as lines:
        texts = [text for line in lines if line.strip() for text in [json.loads(line)]
                 if text.encode("utf-8", errors="replace").decode("utf-8") == text]
    assert_agrees_with_reference(texts, mode_name)
