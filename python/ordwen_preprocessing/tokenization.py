"""``o200k_base`` token ids from texts, and texts from token ids."""

from __future__ import annotations

from collections.abc import Iterable
from typing import overload

import _ordwen_preprocessing_native_bindings as native

from ._documents import as_document_list


@overload
def tokenize(texts: str) -> list[int]: ...  # type: ignore[overload-overlap]  # a str is one text
@overload
def tokenize(texts: Iterable[str]) -> list[list[int]]: ...
def tokenize(texts: str | Iterable[str]) -> list[int] | list[list[int]]:
    """Encode one text or many into ``o200k_base`` token ids (the ids of ``tiktoken``).

    Parameters
    ----------
    texts : str or iterable of str
        One text, or any iterable of texts.

    Returns
    -------
    list of int, or list of list of int
        The ids of the text, or one list of ids per text, in order.

    Raises
    ------
    TypeError
        If an item of ``texts`` is not a str.

    Examples
    --------
    >>> tokenize("Hello world")
    [13225, 2375]
    """
    if isinstance(texts, str):
        return native.tokenize([texts])[0]
    return native.tokenize(as_document_list(texts, "texts"))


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
