"""tokenize_arrays gives the ids of tokenize as the flat arrays that chunk_arrays takes."""
import numpy as np
import pytest

import _ordwen_preprocessing_native_bindings as native
from ordwen_preprocessing import chunk_arrays, tokenize_arrays


def as_lists(tokens, offsets):
    return [tokens[offsets[i]:offsets[i + 1]].tolist() for i in range(len(offsets) - 1)]


@pytest.mark.parametrize("batch", [
    "empty", "one empty text", "one text", "empty texts around one", "sample (parallel path)",
])
def test_ids_equal_tokenize(batch, corpus):
    texts = {
        "empty": [],
        "one empty text": [""],
        "one text": ["hello"],
        "empty texts around one": ["", "a few words, ünïcödé and 漢字", ""],
        "sample (parallel path)": corpus + corpus[:3],
    }[batch]
    tokens, offsets = tokenize_arrays(texts)
    assert tokens.dtype == np.uint32 and offsets.dtype == np.int64
    assert tokens.shape == (offsets[-1],) and offsets.shape == (len(texts) + 1,) and offsets[0] == 0
    assert as_lists(tokens, offsets) == native.tokenize(texts)


def test_any_iterable_of_str(corpus):
    texts = corpus[:20]
    expected = native.tokenize(texts)
    for given in (tuple(texts), iter(texts), np.array(texts, dtype=object), [np.str_(text) for text in texts]):
        assert as_lists(*tokenize_arrays(given)) == expected


@pytest.mark.parametrize("texts, message", [
    (7, "texts must be an iterable of str, got int"),
    ("one text", "texts must be an iterable of str, got str"),
    (["a", b"bytes"], r"texts\[1\] is bytes, expected str"),
    (memoryview(b"a text"), "texts must be an iterable of str, got memoryview"),
])
def test_wrong_types_are_refused_naming_the_argument(texts, message):
    with pytest.raises(TypeError, match=message):
        tokenize_arrays(texts)


def test_round_trip_through_chunk_arrays(corpus):
    tokens, offsets = tokenize_arrays(corpus)
    chunk_tokens, chunk_offsets, sequence_offsets = chunk_arrays(tokens, offsets)
    windows = as_lists(chunk_tokens, chunk_offsets)
    per_text = [windows[sequence_offsets[i]:sequence_offsets[i + 1]] for i in range(len(corpus))]
    assert per_text == native.NativeTokenChunker().chunk_batch(native.tokenize(corpus))
