"""The ``min_df`` / ``max_df`` bounds: their checks and the document counts they stand for.

The engine stores both bounds as float32 and turns them into document counts in float32: a
``min_df`` below 1.0 and a ``max_df`` up to 1.0 are shares of the documents (rounded up),
larger values are counts (truncated). The same arithmetic here lets a fit compare the two
bounds as the counts the engine will use, as scikit-learn compares its own.
"""

from __future__ import annotations

import math
import numbers

import numpy as np


def check_bound(value: object, name: str) -> float:
    """Return ``value`` as a float if it is a usable ``min_df`` or ``max_df``.

    Parameters
    ----------
    value : object
        The parameter's value.
    name : {"min_df", "max_df"}
        The parameter's name, for the error message.

    Returns
    -------
    float
        The bound.

    Raises
    ------
    TypeError
        If the value is not a real number (a bool is not one).
    ValueError
        If the value is not finite and above 0.
    """
    share = "(0.0, 1.0)" if name == "min_df" else "(0.0, 1.0]"
    count = "from 1.0 up" if name == "min_df" else "above 1.0"
    expected = f"a share of the documents in {share} or a document count {count}"
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, {expected}; got {type(value).__name__} {value!r}")
    bound = float(value)
    with np.errstate(over="ignore"):
        stored = np.float32(bound)  # the engine keeps float32: 1e-50 becomes 0, 1e50 infinite
    if not (math.isfinite(bound) and bound > 0.0 and 0.0 < stored < np.inf):
        raise ValueError(f"{name} must be {expected}; got {value!r}")
    return bound


def min_df_count(min_df: float, num_docs: int) -> int:
    """The fewest documents an n-gram must occur in to be kept.

    Parameters
    ----------
    min_df : float
        The bound.
    num_docs : int
        The number of documents fitted.

    Returns
    -------
    int
        The document count.
    """
    return _document_count(min_df, num_docs, is_share=bool(np.float32(min_df) < 1.0))


def max_df_count(max_df: float, num_docs: int) -> int:
    """The most documents an n-gram may occur in to be kept.

    Parameters
    ----------
    max_df : float
        The bound.
    num_docs : int
        The number of documents fitted.

    Returns
    -------
    int
        The document count.
    """
    if np.float32(max_df) == 1.0:
        # All the documents, however many: past 2**24 their count rounds in float32.
        return num_docs
    return _document_count(max_df, num_docs, is_share=bool(np.float32(max_df) <= 1.0))


def _document_count(bound: float, num_docs: int, *, is_share: bool) -> int:
    value = np.float32(bound)
    if is_share:
        value = np.ceil(np.float32(num_docs) * value)
    return int(value)


def check_bounds_order(min_df: float, max_df: float, num_docs: int) -> None:
    """Refuse bounds that, as document counts for this corpus, keep no document frequency.

    Parameters
    ----------
    min_df, max_df : float
        The bounds.
    num_docs : int
        The number of documents fitted.

    Raises
    ------
    ValueError
        If ``min_df`` stands for more documents than ``max_df``.
    """
    low, high = min_df_count(min_df, num_docs), max_df_count(max_df, num_docs)
    if low > high:
        raise ValueError(
            f"max_df corresponds to fewer documents than min_df: with {num_docs} documents, "
            f"min_df={min_df!r} keeps n-grams in at least {low} documents and max_df={max_df!r} "
            f"in at most {high}")
