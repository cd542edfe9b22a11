"""``o200k_base`` token ids from texts, and texts from token ids."""

from __future__ import annotations

from collections.abc import Iterable

import numpy as np
from numpy.typing import NDArray

import _ordwen_preprocessing_native_bindings as native

from . import _engine
from ._documents import as_document_list


# Native, with its docstring there: a one-text call is what a service makes for every request.
tokenize = _engine.tokenize


def tokenize_arrays(texts: Iterable[str]) -> tuple[NDArray[np.uint32], NDArray[np.int64]]:
    """Encode many texts into ``o200k_base`` token ids held in two flat NumPy arrays.

    The ids are those of :func:`tokenize`, but no Python list or int is made per text or per
    id: for a large batch that is most of the time the lists cost, and it is spent on the
    calling thread after the parallel work. The arrays are the input of :func:`chunk_arrays`.

    Parameters
    ----------
    texts : iterable of str
        Any iterable of texts (a list, a tuple, a generator, a NumPy array of objects, ...).

    Returns
    -------
    tokens : ndarray of uint32, shape (n_tokens,)
        The ids of all texts, one text after the other.
    offsets : ndarray of int64, shape (n_texts + 1,)
        Text i's ids are ``tokens[offsets[i]:offsets[i + 1]]``; ``offsets[0]`` is 0 and
        ``offsets[-1]`` is ``len(tokens)``.

    Raises
    ------
    TypeError
        If ``texts`` is a single str or not iterable, or one of its items is not a str.

    Examples
    --------
    >>> tokens, offsets = tokenize_arrays(["Hello world", "", "Hello"])
    >>> tokens.tolist(), offsets.tolist()
    ([13225, 2375, 13225], [0, 2, 2, 3])
    """
    if isinstance(texts, str):
        raise TypeError("texts must be an iterable of str, got str")
    return _engine.tokenize_arrays(as_document_list(texts, "texts"))


def detokenize(ids: Iterable[int]) -> str:
    """Decode token ids back to text.

    Parameters
    ----------
    ids : iterable of int
        Token ids, each from 0 to 4294967295.

    Returns
    -------
    str
        The text. Ids whose bytes are not valid UTF-8 together (a sequence cut inside a
        multi-byte character) give the engine's marker ``"[DECODE_ERROR: [...]]"``, and the
        engine logs a WARNING on ``ordwen_preprocessing.pre_processor.tokenizer``.

    Raises
    ------
    TypeError
        If ``ids`` is a str or holds something other than int.
    OverflowError
        If an id is outside 0 to 4294967295.

    Examples
    --------
    >>> detokenize([13225, 2375])
    'Hello world'
    """
    if isinstance(ids, str):
        raise TypeError("ids must be an iterable of int, got str")
    return native.reverse_tokenize(list(ids))
