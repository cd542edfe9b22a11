"""Checking raw documents: any iterable of ``str`` in, a list of ``str`` out."""

from __future__ import annotations

from collections.abc import Iterable


def as_document_list(raw_documents: Iterable[str], argument: str = "raw_documents") -> list[str]:
    """Return the documents as a list of str, refusing anything that is not an iterable of str.

    Parameters
    ----------
    raw_documents : iterable of str
        A list, tuple, generator, NumPy array of objects, pandas Series, ...
    argument : str, default="raw_documents"
        The argument's name, for error messages.

    Returns
    -------
    list of str
        The documents in order (``str`` subclasses such as ``numpy.str_`` become plain str).

    Raises
    ------
    ValueError
        If a single str is passed instead of an iterable of them.
    TypeError
        If the argument is not iterable, is bytes-like, or one of its items is not a str.
    """
    if isinstance(raw_documents, str):
        raise ValueError("Iterable over raw text documents expected, string object received.")
    # Bytes iterate as ints: the content of a file read in binary mode would otherwise be
    # refused as "[0] is int", which names neither the mistake nor the argument's type.
    if not isinstance(raw_documents, Iterable) or isinstance(raw_documents, (bytes, bytearray, memoryview)):
        raise TypeError(f"{argument} must be an iterable of str, got {type(raw_documents).__name__}")
    documents = list(raw_documents)
    # The types' set is made in C, without a Python-level step per document.
    if set(map(type, documents)) <= {str}:
        return documents
    for position, document in enumerate(documents):
        if not isinstance(document, str):
            raise TypeError(f"{argument}[{position}] is {type(document).__name__}, expected str")
    return [str(document) for document in documents]
