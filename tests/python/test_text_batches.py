"""Batches of str crossing the binding layer.

A large exact list or tuple of str is read on the pool, and a large list of cleaned texts is
made there; the tokenizers, clean_batch and the vectorizer's calls read any exact list or tuple
of str in place, each text by the thread that works on it; any other sequence converts one str
at a time. Both ways must give the same texts and refuse the same items with the same errors.
The one-str-at-a-time conversion is forced on the same batch by passing it as a list subclass
(`Texts`).
"""
import sys

import pytest

import _ordwen_preprocessing_native_bindings as native
from ordwen_preprocessing import _engine

LARGE = 1000  # well above the batch size from which texts cross on the pool
SMALL = 5
CHECKED_ON_THE_POOL = 5000  # well above the batch size from which strs are checked on the pool


class Text(str):
    """A str subclass, which converts the general way."""


class Texts(list):
    """A list subclass: the whole batch converts the general way, one str at a time."""


# Texts in every width of code units, at the edges between them, and of several word sizes.
HOSTILE = [
    "plain ascii words",
    "café crème brûlée",
    "Привет, мир €",
    "emoji 😀 𝔘𝔫𝔦𝔠𝔬𝔡𝔢 \U0010ffff",
    "",
    "a",
    "é",
    "\x00",
    "\x7f",
    "\x80\xff",
    "日本語のテキスト",
    "\ud7ff\ue000\uffff",
    "mixed a é € 😀 in one",
    "x" * 5000,
    "ünïcödé " * 300,
]


def batch(size, faults=()):
    """`size` hostile texts, with `faults` (where, item) put at the start, middle or end."""
    texts = [HOSTILE[i % len(HOSTILE)] for i in range(size)]
    places = {"start": 0, "middle": size // 2, "end": size - 1}
    for where, item in faults:
        texts[places[where]] = item
    return texts


def code_unit_width(text):
    """The narrowest code units that hold every character of `text`."""
    largest = max(map(ord, text), default=0)
    return "ASCII" if largest < 0x80 else "Latin-1" if largest < 0x100 else "UCS-2" if largest < 0x10000 else "UCS-4"


def outcome(call, texts):
    """The result of call(texts), or the refusal's type and message, and those of its cause."""
    try:
        return call(texts)
    except Exception as error:  # the refusal itself is compared
        cause = error.__cause__
        return type(error), str(error), type(cause), str(cause)


EVERY_KEY = native.NativeVectorizerParams(1, 1.0, False)
MODEL = native.NativeTfidfVectorizer(HOSTILE, EVERY_KEY)


def matrix(components):
    shape, *arrays = components
    return shape, [array.tolist() for array in arrays]


def built(texts):
    builder = native.NativeTfidfVectorizerBuilder(EVERY_KEY)
    builder.partial_fit(texts)
    return builder.finalize().vocabulary


def counted(texts):
    state = _engine.DocumentFrequencies()
    state.add_texts(texts)
    return state.to_bytes()


CALLS = {
    "clean_batch Inference": native.NativeTextCleaner(native.NativeCleaningMode.Inference).clean_batch,
    "clean_batch Training": native.NativeTextCleaner(native.NativeCleaningMode.Training).clean_batch,
    "tokenize": native.tokenize,
    "tokenize_arrays": lambda texts: [part.tolist() for part in _engine.tokenize_arrays(texts)],
    "NativeTfidfVectorizer": lambda texts: native.NativeTfidfVectorizer(texts, EVERY_KEY).vocabulary,
    "fit_transform": lambda texts: matrix(native.NativeTfidfVectorizer.fit_transform(texts, EVERY_KEY)[1]),
    "transform": lambda texts: matrix(MODEL.transform(texts)),
    "partial_fit": built,
    "add_texts": counted,
}


@pytest.mark.parametrize("size", [LARGE, SMALL])
@pytest.mark.parametrize("container", [list, tuple])
def test_batches_convert_as_one_str_at_a_time(size, container):
    texts = batch(size)
    cleaner = native.NativeTextCleaner(native.NativeCleaningMode.Inference)
    cleaned = cleaner.clean_batch(container(texts))
    expected = [cleaner.clean(text) for text in texts]
    assert cleaned == expected
    assert all(type(text) is str for text in cleaned)
    # The empty str and one Latin-1 character are the interpreter's shared objects, as from clean().
    assert all(got is want for got, want in zip(cleaned, expected) if len(want) <= 1)
    # The results hold every width of code units, so every way of making them was taken.
    assert {code_unit_width(text) for text in cleaned} == {"ASCII", "Latin-1", "UCS-2", "UCS-4"}
    # One str subclass among them sends the whole batch the general way.
    with_a_subclass = container(texts[:-1] + [Text(texts[-1])])
    for call in CALLS.values():
        assert call(container(texts)) == call(Texts(texts)) == call(with_a_subclass)
    # Now that the one-at-a-time conversion has left its UTF-8 copy on the strs, the copy is read.
    assert cleaner.clean_batch(container(texts)) == expected


FAULTS = {
    "surrogate at the start": [("start", "\ud800")],
    "surrogate in the middle": [("middle", "ab\udfffcd")],
    "surrogate at the end": [("end", "\udbff")],
    "surrogate in a str subclass": [("middle", Text("é\ud800"))],
    "None in the middle": [("middle", None)],
    "bytes at the end": [("end", b"bytes")],
    "int before a surrogate": [("start", 5), ("end", "\ud800")],
    "surrogate before bytes": [("middle", "\udc00"), ("end", b"x")],
}


@pytest.mark.parametrize("size", [CHECKED_ON_THE_POOL, LARGE, SMALL])
@pytest.mark.parametrize("faults", FAULTS.values(), ids=FAULTS.keys())
@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_refusals_are_those_of_one_str_at_a_time(call, faults, size):
    texts = batch(size, faults)
    expected = outcome(call, Texts(texts))
    assert isinstance(expected, tuple) and issubclass(expected[0], (TypeError, UnicodeEncodeError))
    assert outcome(call, texts) == expected
    assert outcome(call, tuple(texts)) == expected


def test_large_batches_leave_no_utf8_copy_on_their_strs():
    texts = [f"ünïcödé {i} € 😀" for i in range(LARGE)]
    sizes = [sys.getsizeof(text) for text in texts]
    native.tokenize(texts)
    native.NativeTextCleaner(native.NativeCleaningMode.Training).clean_batch(texts)
    assert [sys.getsizeof(text) for text in texts] == sizes
    # One str at a time, the interpreter keeps a UTF-8 copy on each, which this sees.
    native.tokenize(Texts(texts[:SMALL]))
    assert all(sys.getsizeof(text) > size for text, size in zip(texts[:SMALL], sizes))


@pytest.mark.parametrize("size", [CHECKED_ON_THE_POOL, LARGE, SMALL])
def test_a_refused_batch_stops_the_call_before_its_later_arguments(size):
    texts = batch(size, [("end", "\ud800")])
    for container in (list, Texts):
        with pytest.raises(UnicodeEncodeError):
            native.NativeTfidfVectorizer(container(texts), "not params")
        with pytest.raises(UnicodeEncodeError):
            native.NativeTfidfVectorizer.fit_transform(container(texts), None)
