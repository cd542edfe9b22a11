"""One readable, unique name per column: the n-gram's tokens, each escaped, joined by ``|``.

Two different n-grams can decode to the same text (the same bytes split into tokens
differently), and a token can hold part of a multi-byte character, so a name spells every
token on its own:

- a token's bytes are decoded as UTF-8; a byte that is not part of a valid character is
  written ``\\xHH`` (two lowercase hex digits), and so are the control characters other than
  tab, line feed and carriage return, which are written ``\\t``, ``\\n`` and ``\\r``;
- the escape character and the separator are escaped too: ``\\\\`` and ``\\|``;
- a token whose bytes the engine cannot show is written ``\\#`` and its decimal id: an id
  outside the encoding, or one of the 13 single-byte tokens of bytes that UTF-8 never uses
  (C0, C1, F5-FF). Only a hand-made model can hold either, as no text tokenizes to them.

Read from the left, every ``\\`` starts exactly one escape and every bare ``|`` separates two
tokens, so a name gives back the byte string of each of its tokens, and different token
lists (hence different n-grams, as the tokens of an encoding have distinct bytes) never share
a name.

An n-gram key does not record its length: the key of (a, b, 0) is also that of (a, b), and a
column counts both. A name therefore lists the key's tokens up to its last non-zero one, and
at least two (the shortest n-gram).
"""

from __future__ import annotations

from typing import cast

import numpy as np
from numpy.typing import NDArray

from ._token_bytes import token_bytes

SEPARATOR = "|"
ESCAPE = "\\"
MIN_TOKENS = 2
# Ids below this (the encoding has about 200,000) are looked up in a table indexed by id;
# a hand-made model with larger ids falls back to sorting.
DENSE_TOKEN_LIMIT = 1 << 22

_NAMED_CONTROLS = {"\t": "\\t", "\n": "\\n", "\r": "\\r"}


def _escape_table() -> dict[int, str]:
    table = {code: f"\\x{code:02x}" for code in [*range(0x20), 0x7F]}
    table.update({ord(char): escaped for char, escaped in _NAMED_CONTROLS.items()})
    table[ord(ESCAPE)] = ESCAPE + ESCAPE
    table[ord(SEPARATOR)] = ESCAPE + SEPARATOR
    # surrogateescape decoding turns each byte 0x80-0xFF that is not part of a valid character
    # into the code point U+DC80-U+DCFF.
    table.update({0xDC00 + byte: f"\\x{byte:02x}" for byte in range(0x80, 0x100)})
    return table


_ESCAPES = _escape_table()


def token_label(token: int, data: bytes | None) -> str:
    """Return the escaped form of one token, as it appears in a feature name.

    Parameters
    ----------
    token : int
        The token id.
    data : bytes or None
        The token's bytes, or None when the id is not a token of the encoding.

    Returns
    -------
    str
        The escaped text.
    """
    if data is None:
        return f"{ESCAPE}#{token}"
    return data.decode("utf-8", "surrogateescape").translate(_ESCAPES)


def feature_names(keys: NDArray[np.uint32]) -> NDArray[np.object_]:
    """Return the name of each column from its n-gram key.

    Parameters
    ----------
    keys : ndarray of shape (n_columns, 4), dtype uint32
        The token lanes of each column's key, first token first (see ``FittedModel.columns``).

    Returns
    -------
    ndarray of shape (n_columns,), dtype object
        One str per column.
    """
    if len(keys) == 0:
        return np.empty(0, dtype=object)
    tokens = _distinct_tokens(keys)
    data = token_bytes(tokens.tolist())
    labels = np.array([token_label(token, data[token]) for token in tokens.tolist()], dtype=object)
    if tokens[-1] < DENSE_TOKEN_LIMIT:
        by_token = np.empty(int(tokens[-1]) + 1, dtype=object)
        by_token[tokens] = labels
        parts = by_token[keys]
    else:
        parts = labels[np.searchsorted(tokens, keys)]
    lengths = np.maximum(MIN_TOKENS, keys.shape[1] - np.argmax(keys[:, ::-1] != 0, axis=1))
    lengths[~keys.any(axis=1)] = MIN_TOKENS
    # Object arrays add element by element with str's own +; the stubs type the result as str_.
    names = cast("NDArray[np.object_]", parts[:, 0] + SEPARATOR + parts[:, 1])
    for position in (2, 3):
        longer = lengths > position
        names[longer] = names[longer] + SEPARATOR + parts[longer, position]
    return names


def _distinct_tokens(keys: NDArray[np.uint32]) -> NDArray[np.int64]:
    """The distinct ids among the keys' lanes, ascending."""
    largest = int(keys.max())
    if largest < DENSE_TOKEN_LIMIT:
        present = np.zeros(largest + 1, dtype=bool)
        present[keys.ravel()] = True
        return np.flatnonzero(present)
    return np.unique(keys).astype(np.int64)
