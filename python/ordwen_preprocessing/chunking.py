"""Cutting long token sequences into overlapping windows."""

from __future__ import annotations

import functools
from collections.abc import Iterable

import numpy as np
from numpy.typing import ArrayLike, NDArray

import _ordwen_preprocessing_native_bindings as native

from . import _engine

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


def chunk_arrays(
    tokens: ArrayLike,
    offsets: ArrayLike,
    chunk_size: int = DEFAULT_CHUNK_SIZE,
    overlap: int = DEFAULT_OVERLAP,
    min_chunk_size: int = DEFAULT_MIN_CHUNK_SIZE,
) -> tuple[NDArray[np.uint32], NDArray[np.int64], NDArray[np.int64]]:
    """Cut a batch of token sequences, given as flat arrays, into overlapping windows.

    The windows are those of :func:`chunk` (and of ``NativeTokenChunker.chunk_batch``), but
    input and output stay in NumPy arrays: no Python list or int is made per token, which is
    most of the time a large batch costs in lists.

    Parameters
    ----------
    tokens : array_like of uint32, shape (n_tokens,)
        The token ids of all sequences, one after the other. A contiguous uint32 array is read
        in place; other integer arrays and sequences are converted.
    offsets : array_like of int64, shape (n_sequences + 1,)
        Sequence j is ``tokens[offsets[j]:offsets[j + 1]]``: starts at 0, never decreases,
        ends at ``len(tokens)``.
    chunk_size, overlap, min_chunk_size : int
        As for :func:`chunk`.

    Returns
    -------
    chunk_tokens : ndarray of uint32
        The tokens of all windows, one after the other.
    chunk_offsets : ndarray of int64, shape (n_chunks + 1,)
        Window i is ``chunk_tokens[chunk_offsets[i]:chunk_offsets[i + 1]]``.
    sequence_offsets : ndarray of int64, shape (n_sequences + 1,)
        The windows of sequence j are those numbered ``sequence_offsets[j]`` to
        ``sequence_offsets[j + 1] - 1``.

    Raises
    ------
    ValueError
        If ``overlap`` is not below ``chunk_size``, or ``offsets`` do not mark out ``tokens``.
    TypeError
        If ``tokens`` or ``offsets`` is not one dimension of integers.
    OverflowError
        If a parameter is negative or an id is outside 0 to 4294967295.

    Examples
    --------
    >>> import numpy as np
    >>> chunk_tokens, chunk_offsets, sequence_offsets = chunk_arrays(
    ...     np.arange(410, dtype=np.uint32), np.array([0, 400, 410]))
    >>> chunk_offsets.tolist(), sequence_offsets.tolist()
    ([0, 152, 304, 456, 466], [0, 3, 4])
    """
    return _engine.chunk_arrays(tokens, offsets, chunk_size, overlap, min_chunk_size)
