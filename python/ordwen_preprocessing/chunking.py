"""Cutting long token sequences into overlapping windows."""

from __future__ import annotations

import functools
from collections.abc import Iterable

import _ordwen_preprocessing_native_bindings as native

DEFAULT_CHUNK_SIZE = 150
DEFAULT_OVERLAP = 15
DEFAULT_MIN_CHUNK_SIZE = 30


@functools.lru_cache(maxsize=16)
def _chunker(chunk_size: int, overlap: int, min_chunk_size: int) -> native.NativeTokenChunker:
    return native.NativeTokenChunker(chunk_size, overlap, min_chunk_size)


def chunk(
    tokens: Iterable[int],
    chunk_size: int = DEFAULT_CHUNK_SIZE,
    overlap: int = DEFAULT_OVERLAP,
    min_chunk_size: int = DEFAULT_MIN_CHUNK_SIZE,
) -> list[list[int]]:
    """Cut one token sequence into overlapping windows that tile it evenly.

    The engine plans how many windows the sequence needs, then picks a window size (up to 50
    tokens above ``chunk_size``) and an overlap (up to twice ``overlap``) that cover the whole
    sequence. A sequence of at most ``chunk_size`` tokens, or a little more, stays whole.

    Parameters
    ----------
    tokens : iterable of int
        Token ids (any ids from 0 to 4294967295).
    chunk_size : int, default=150
        Target window size.
    overlap : int, default=15
        Target number of tokens shared by consecutive windows; below ``chunk_size``.
    min_chunk_size : int, default=30
        Windows shorter than this are dropped, except the first: the result is never empty.

    Returns
    -------
    list of list of int
        The windows, in order.

    Raises
    ------
    ValueError
        If ``overlap`` is not below ``chunk_size``.
    OverflowError
        If a parameter is negative or an id is outside 0 to 4294967295.

    Examples
    --------
    >>> [(window[0], window[-1] + 1) for window in chunk(range(400))]
    [(0, 152), (124, 276), (248, 400)]
    """
    if isinstance(tokens, str):
        raise TypeError("tokens must be an iterable of int, got str")
    return _chunker(chunk_size, overlap, min_chunk_size).chunk(list(tokens))
