"""The byte string of each ``o200k_base`` token, read from the engine's embedded vocabulary.

The names of features spell their tokens' bytes. The 13 single-byte tokens of bytes that UTF-8
never uses (C0, C1, F5-FF) are reported as unknown, like an id outside the encoding: no text
tokenizes to them, and their names (``\\#`` and the id) stay as they have always been.
"""

from __future__ import annotations

import functools
from collections.abc import Iterable

from . import _engine

# Byte-level BPE encodings number their 256 single-byte tokens first, printable bytes before
# the others: this is the byte of each id from 0 to 255.
_PRINTABLE_BYTES = [*range(0x21, 0x7F), *range(0xA1, 0xAD), *range(0xAE, 0x100)]
SINGLE_BYTE_ORDER = _PRINTABLE_BYTES + [b for b in range(0x100) if b not in set(_PRINTABLE_BYTES)]

# Bytes that no UTF-8 text contains.
BYTES_NEVER_IN_UTF8 = frozenset([0xC0, 0xC1, *range(0xF5, 0x100)])


@functools.cache
def _byte_strings() -> tuple[bytes | None, ...]:
    """Every token's bytes by id, read once per process."""
    return tuple(None if data is None or (len(data) == 1 and data[0] in BYTES_NEVER_IN_UTF8) else data
                 for data in _engine.token_byte_strings())


def token_bytes(tokens: Iterable[int]) -> dict[int, bytes | None]:
    """Return the byte string of each token id.

    Parameters
    ----------
    tokens : iterable of int
        Token ids; repeats are allowed.

    Returns
    -------
    dict of int to bytes or None
        One entry per distinct id. None for an id outside the encoding, and for the
        single-byte tokens of bytes that UTF-8 never uses (C0, C1, F5-FF).
    """
    table = _byte_strings()
    return {token: table[token] if 0 <= token < len(table) else None for token in tokens}
