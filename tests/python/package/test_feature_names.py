"""Feature names are unique per column even where n-grams decode alike or hold parts of
characters: each name spells its tokens' bytes, escaped, between separators, and parses back to
exactly those bytes. Producing them logs nothing."""
import json
import logging
import re

import numpy as np
import pytest

import _ordwen_preprocessing_native_bindings as native
from ordwen_preprocessing import TfidfVectorizer
from ordwen_preprocessing._token_bytes import SINGLE_BYTE_ORDER, token_bytes

NAMED_ESCAPES = {"\\": b"\\", "|": b"|", "n": b"\n", "t": b"\t", "r": b"\r"}
UNKNOWN_ID = 250_000


def parse_name(name):
    """The tokens a name spells: bytes per token, or the int id of a token the encoding lacks."""
    tokens, current, unknown, i = [], bytearray(), None, 0
    while i < len(name):
        char = name[i]
        if char == "|":
            tokens.append(bytes(current) if unknown is None else unknown)
            current, unknown, i = bytearray(), None, i + 1
        elif char == "\\" and name[i + 1] == "x":
            current.append(int(name[i + 2:i + 4], 16))
            i += 4
        elif char == "\\" and name[i + 1] == "#":
            digits = re.match(r"\d+", name[i + 2:]).group()
            unknown, i = int(digits), i + 2 + len(digits)
        elif char == "\\":
            current += NAMED_ESCAPES[name[i + 1]]
            i += 2
        else:
            current += char.encode("utf-8")
            i += 1
    tokens.append(bytes(current) if unknown is None else unknown)
    return tokens


def key_tokens(lanes):
    """The tokens a key spells: up to its last non-zero lane, at least two."""
    length = max([2] + [i + 1 for i, lane in enumerate(lanes) if lane])
    return list(lanes[:length])


@pytest.fixture(scope="module")
def encoding(reference_encoding):
    return reference_encoding


def expected_tokens(encoding, lanes):
    return [encoding.decode_single_token_bytes(t) if t < UNKNOWN_ID else t for t in key_tokens(lanes)]


def tricky_keys(encoding):
    """N-grams that decode alike, split characters, escape characters, zeros and a foreign id."""
    token = encoding.encode_single_token
    byte = {value: position for position, value in enumerate(SINGLE_BYTE_ORDER)}
    rare = encoding.encode("𝔘")  # one character over several tokens
    assert len(rare) > 1
    single_bytes = [byte[b] for b in "𝔘".encode()]
    backslash, n = token(b"\\"), token(b"n")
    grams = [
        (token(b"hell"), token(b"o")), (token(b"he"), token(b"llo")),  # both "hello"
        (token(b"|"), token(b"||")), (token(b"||"), token(b"|")),  # both "|||"
        (backslash, token(b"\\\\")), (token(b"\\\\"), backslash),  # both three backslashes
        (backslash, n), (token(b"\\n"), 0),  # "\n" as two tokens, and as one followed by "!"
        (token(b"\n"), token(b"\t")), (token(b"\x00"), token(b"\x7f")),
        tuple(rare), tuple(single_bytes), tuple(rare[:2]), tuple(rare[1:]), tuple(single_bytes[:3]),
        (token(b" cat"), 0, token(b"\\x")), (token(b"\\x"), token(b"41")), (token(b"A"), 0),
        (0, 0), (0, token(b"|")), (UNKNOWN_ID, token(b" cat")), (token(b" cat"), UNKNOWN_ID, 0, 5),
    ]
    return [list(gram) + [0] * (4 - len(gram)) for gram in grams]


def model_with_keys(keys, seed=0):
    """A hand-made model whose columns are the keys, numbered in a shuffled order."""
    columns = np.random.default_rng(seed).permutation(len(keys))
    vocab = [[key, int(column)] for key, column in zip(keys, columns)]
    document = {"count_vectorizer": {"params": {"ngram_range": [2, 3, 4], "min_df": 1.0, "max_df": 1.0,
                                                "sublinear_tf": False}, "vocab": vocab},
                "idf": [1.0 + column / 8 for column in range(len(keys))]}
    return native.NativeTfidfVectorizer.from_json(json.dumps(document)), columns


def estimator_for(model):
    """A fitted estimator around a given engine model, as unpickling one would build it."""
    import pickle

    fitted = TfidfVectorizer().fit(["a b c"])
    state = fitted.__getstate__()
    state["_model_archive"] = model.to_bytes()
    restored = pickle.loads(pickle.dumps(fitted))
    restored.__setstate__(state)
    return restored


class Records(logging.Handler):
    def __init__(self):
        super().__init__()
        self.records = []

    def emit(self, record):
        self.records.append(record)


@pytest.fixture
def engine_log():
    handler = Records()
    logger = logging.getLogger("ordwen_preprocessing")
    logger.addHandler(handler)
    yield handler.records
    logger.removeHandler(handler)


def test_tricky_names_are_unique_and_spell_their_tokens_bytes(encoding, engine_log):
    keys = tricky_keys(encoding)
    model, columns = model_with_keys(keys)
    estimator = estimator_for(model)
    names = estimator.get_feature_names_out()

    assert len(set(names.tolist())) == len(keys) == len(names)
    for key, column in zip(keys, columns):
        assert parse_name(names[column]) == expected_tokens(encoding, key), names[column]
    assert engine_log == []  # undecodable tokens were read without the engine's warnings
    np.testing.assert_array_equal(estimator.idf_, np.arange(len(keys)) / 8 + 1.0)
    reordered = estimator_for(model_with_keys(keys, seed=1)[0]).get_feature_names_out()
    assert sorted(reordered.tolist()) == sorted(names.tolist())


def test_examples_of_the_name_form(encoding):
    keys = tricky_keys(encoding)
    model, columns = model_with_keys(keys)
    names = dict(zip(map(tuple, keys), estimator_for(model).get_feature_names_out()[columns]))
    token = encoding.encode_single_token
    assert names[(token(b"hell"), token(b"o"), 0, 0)] == "hell|o"
    assert names[(token(b"|"), token(b"||"), 0, 0)] == "\\||\\|\\|"
    assert names[(token(b"\\n"), 0, 0, 0)] == "\\\\n|!"
    assert names[(token(b"\n"), token(b"\t"), 0, 0)] == "\\n|\\t"
    assert names[(token(b" cat"), 0, token(b"\\x"), 0)] == " cat|!|\\\\x"
    assert names[(0, 0, 0, 0)] == "!|!"
    assert names[(UNKNOWN_ID, token(b" cat"), 0, 0)] == "\\#250000| cat"
    assert names[tuple(encoding.encode("𝔘")) + (0,)] == "\\xf0\\x9d|\\x94|\\x98"


def test_decode_warnings_outside_naming_still_reach_logging(encoding, engine_log):
    partial = encoding.encode("𝔘")[:1]
    token_bytes([partial[0] + 0])  # cached or not, reading names never silences other calls
    native.reverse_tokenize(partial)
    assert [record.levelname for record in engine_log] == ["WARNING"]


def test_every_token_reads_back_its_bytes(encoding):
    mergeable = 199_998
    found = token_bytes(range(mergeable + 25))
    unread = [t for t in range(mergeable) if found[t] != encoding.decode_single_token_bytes(t)]
    assert all(found[t] is None for t in unread)
    # Only the single bytes that UTF-8 never uses stay unread: no text can contain them.
    assert sorted(encoding.decode_single_token_bytes(t) for t in unread) == [
        bytes([b]) for b in (0xC0, 0xC1, *range(0xF5, 0x100))]
    assert all(found[t] is None for t in range(mergeable, mergeable + 25))  # gaps and special tokens


def test_names_of_a_fitted_corpus_model(encoding, train_texts, engine_log):
    vectorizer = TfidfVectorizer(min_df=2.0).fit(train_texts)
    names = vectorizer.get_feature_names_out()
    keys = [entry[0] for entry in json.loads(vectorizer.native_.to_json())["count_vectorizer"]["vocab"]]
    assert len(set(names.tolist())) == len(names) == len(keys) > 1000
    assert [parse_name(name) for name in names] == [expected_tokens(encoding, key) for key in keys]
    assert names.tolist() == TfidfVectorizer(min_df=2.0).fit(train_texts).get_feature_names_out().tolist()
    assert engine_log == []
