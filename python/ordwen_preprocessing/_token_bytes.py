"""The byte string of each ``o200k_base`` token, read through the native decoder.

The vocabulary file lives inside the native module, which decodes whole id sequences to text
but has no call that returns one token's bytes. A token whose bytes are valid UTF-8 on their
own decodes to exactly those bytes. The others hold part of a multi-byte character; their
bytes are recovered by decoding them between single-byte tokens whose bytes are known (a lead
byte before, continuation bytes after) until the whole sequence is valid UTF-8, then cutting
the known bytes off again. Every byte string returned here is therefore read from the engine,
never guessed. Results are cached for the life of the process.
"""

from __future__ import annotations

import logging
import threading
from collections.abc import Iterable

import _ordwen_preprocessing_native_bindings as native

TOKENIZER_LOGGER = "ordwen_preprocessing.pre_processor.tokenizer"
DECODE_FAILURE_MESSAGE = "Failed to decode token IDs"

# Byte-level BPE encodings number their 256 single-byte tokens first, printable bytes before
# the others: this is the byte of each id from 0 to 255. It is an assumption about the
# encoding, so every single-byte id used below is first confirmed by decoding.
_PRINTABLE_BYTES = [*range(0x21, 0x7F), *range(0xA1, 0xAD), *range(0xAE, 0x100)]
SINGLE_BYTE_ORDER = _PRINTABLE_BYTES + [b for b in range(0x100) if b not in set(_PRINTABLE_BYTES)]

# A token that starts with k continuation bytes becomes decodable after the lead byte of a
# (k + 1)-byte character; these leads accept any continuation byte after them.
_LEADS_BY_MISSING_LEAD = (b"", b"\xc2", b"\xe1", b"\xf1")
# A token that ends inside a character becomes decodable before the continuation bytes it
# lacks; the first one depends on the lead (E0 needs A0-BF, F0 needs 90-BF, ED and F4 need
# 80-9F and 80-8F).
_CONTINUATIONS = (b"", *(first + b"\x80" * more for more in range(3) for first in (b"\x80", b"\x90", b"\xa0")))

_cache: dict[int, bytes | None] = {}
_silenced = threading.local()


class _SilenceDecodeFailures(logging.Filter):
    """Drops the engine's decode-failure warnings raised by this thread while it probes tokens.

    Records from other threads, and every record outside a probe, pass unchanged.
    """

    def filter(self, record: logging.LogRecord) -> bool:
        if getattr(_silenced, "active", False) and record.getMessage().startswith(DECODE_FAILURE_MESSAGE):
            return False
        return True


logging.getLogger(TOKENIZER_LOGGER).addFilter(_SilenceDecodeFailures())


def _decode(ids: list[int]) -> bytes | None:
    text = native.reverse_tokenize(ids)
    if text == f"[DECODE_ERROR: {ids}]":
        return None
    return text.encode("utf-8")


def _confirmed_single_byte_ids() -> dict[int, int] | None:
    """Ids of the single-byte tokens used as context, each confirmed by a valid decoding."""
    ids = {byte: token for token, byte in enumerate(SINGLE_BYTE_ORDER)}
    checks = [b"\xc2\x80", b"\xc2\x90", b"\xc2\xa0", b"\xe1\x80\x80", b"\xf1\x80\x80\x80"]
    if all(_decode([ids[byte] for byte in check]) == check for check in checks):
        return ids
    return None


_context_ids: dict[int, int] | None = None
_context_ready = False


def _context() -> dict[int, int] | None:
    global _context_ids, _context_ready
    if not _context_ready:
        _context_ids = _confirmed_single_byte_ids()
        _context_ready = True
    return _context_ids


def _probe_partial_token(token: int) -> bytes | None:
    byte_ids = _context()
    if byte_ids is None:
        return None
    for lead in _LEADS_BY_MISSING_LEAD:
        for tail in _CONTINUATIONS:
            if not lead and not tail:
                continue
            decoded = _decode([*(byte_ids[b] for b in lead), token, *(byte_ids[b] for b in tail)])
            if decoded is not None:
                return decoded[len(lead):len(decoded) - len(tail)]
    return None


def _read_token(token: int) -> bytes | None:
    if not 0 <= token <= 0xFFFFFFFF:
        return None
    found = _decode([token])
    if found is None:
        found = _probe_partial_token(token)
    # Every token of the encoding has at least one byte: an empty result means the id is not
    # one of its tokens.
    return found or None


def token_bytes(tokens: Iterable[int]) -> dict[int, bytes | None]:
    """Return the byte string of each token id, where the engine can show it.

    Parameters
    ----------
    tokens : iterable of int
        Token ids; repeats are allowed.

    Returns
    -------
    dict of int to bytes or None
        One entry per distinct id. None for an id outside the encoding, and for the
        single-byte tokens of bytes that UTF-8 never uses (C0, C1, F5-FF), which no decoding
        can show.
    """
    result: dict[int, bytes | None] = {}
    missing = []
    for token in tokens:
        if token in _cache:
            result[token] = _cache[token]
        else:
            missing.append(token)
    if missing:
        _silenced.active = True
        try:
            for token in missing:
                if token not in result:
                    result[token] = _cache[token] = _read_token(token)
        finally:
            _silenced.active = False
    return result
