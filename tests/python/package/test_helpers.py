"""The thin helpers give the engine's results under the names and defaults Python users expect."""
import numpy as np
import pytest

import _ordwen_preprocessing_native_bindings as native
import ordwen_preprocessing
from ordwen_preprocessing import chunk, clean, detokenize, to_scipy, tokenize


@pytest.mark.parametrize("mode", ["training", "inference"])
def test_clean_one_text_or_many(mode, corpus):
    engine = native.NativeTextCleaner(getattr(native.NativeCleaningMode, mode.capitalize()))
    texts = corpus[:50]
    assert clean(texts, mode) == engine.clean_batch(texts)
    assert clean(iter(texts), mode=mode) == engine.clean_batch(texts)
    assert clean(texts[3], mode) == engine.clean(texts[3])
    assert clean("BACKGROUND: We study. METHODS: We did.", "training") == "We study. We did."


def test_tokenize_and_detokenize(corpus):
    texts = corpus[:50]
    ids = tokenize(texts)
    assert ids == native.tokenize(texts) and tokenize(tuple(texts)) == ids
    assert tokenize(texts[0]) == ids[0] and tokenize("Hello world") == [13225, 2375]
    assert tokenize(texts=texts[1]) == ids[1] and tokenize(iter(texts)) == ids and tokenize(np.array(texts[:3])) == ids[:3]
    assert detokenize(ids[0]) == texts[0] and detokenize(np.array(ids[1])) == texts[1] and detokenize([]) == ""


@pytest.mark.parametrize("text", ["", "hello", "héllo wörld ✓ 𝄞", np.str_("naïve"), "word " * 5000, "日本語 " * 3000])
def test_tokenize_one_text_equals_the_batch_of_it(text):
    # Short and long (past the calling thread's share), ASCII in place and not, str subclasses.
    expected = native.tokenize([str(text)])[0]
    assert tokenize(text) == expected and tokenize([text]) == [expected]


def test_chunk_defaults_and_keywords():
    tokens = list(range(400))
    assert [(w[0], w[-1] + 1) for w in chunk(tokens)] == [(0, 152), (124, 276), (248, 400)]
    assert chunk(range(400), chunk_size=120, overlap=10, min_chunk_size=20) == \
        native.NativeTokenChunker(120, 10, 20).chunk(tokens)
    assert chunk([]) == [[]]


@pytest.mark.parametrize("call, error, message", [
    (lambda: clean(["a"], "Training"), ValueError, "mode must be 'training' or 'inference', got 'Training'"),
    (lambda: clean(["a", 1], "inference"), TypeError, r"texts\[1\] is int, expected str"),
    (lambda: tokenize([b"bytes"]), TypeError, r"texts\[0\] is bytes, expected str"),
    (lambda: tokenize(7), TypeError, "texts must be an iterable of str, got int"),
    (lambda: tokenize(b"bytes"), TypeError, "texts must be an iterable of str, got bytes"),
    (lambda: clean(bytearray(b"a text"), "inference"), TypeError, "texts must be an iterable of str, got bytearray"),
    (lambda: tokenize(["a", None]), TypeError, r"texts\[1\] is NoneType, expected str"),
    (lambda: tokenize("\ud800"), UnicodeEncodeError, "surrogates not allowed"),
    (lambda: detokenize("abc"), TypeError, "ids must be an iterable of int, got str"),
    (lambda: detokenize([2**32]), OverflowError, "out of range"),
    (lambda: chunk([1, 2], chunk_size=10, overlap=10), ValueError, "overlap must be smaller than chunk_size"),
    (lambda: chunk("abc"), TypeError, "tokens must be an iterable of int, got str"),
])
def test_helper_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_to_scipy_takes_the_engines_tuple(corpus):
    _, components = native.NativeTfidfVectorizer.fit_transform(corpus[:30], native.NativeVectorizerParams(1, 1, False))
    matrix = to_scipy(components)
    assert matrix.shape == components[0] and matrix.nnz == len(components[1])
    np.testing.assert_array_equal(matrix.indptr, components[3].astype(np.int64))


def test_package_surface():
    assert sorted(ordwen_preprocessing.__all__) == sorted(
        ["CleaningMode", "DocumentFrequencies", "TfidfVectorizer", "chunk", "chunk_arrays", "clean", "detokenize",
         "to_scipy", "tokenize", "tokenize_arrays"])
    assert all(getattr(ordwen_preprocessing, name) is not None for name in ordwen_preprocessing.__all__)
    assert isinstance(ordwen_preprocessing.__version__, str)
    with pytest.raises(AttributeError, match="has no attribute 'missing'"):
        ordwen_preprocessing.missing
