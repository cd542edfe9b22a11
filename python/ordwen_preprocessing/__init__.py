"""Text preprocessing of the Ordwen document classifier, for Python and scikit-learn users.

The native engine (``_ordwen_preprocessing_native_bindings``) does the work; this package
gives it the shapes a Python user expects:

- :class:`TfidfVectorizer`, a scikit-learn estimator over token 2-, 3- and 4-grams that returns
  ``scipy.sparse.csr_matrix`` and pickles;
- :func:`clean`, :func:`tokenize` / :func:`detokenize` and :func:`chunk`, thin helpers over
  the engine's cleaner, ``o200k_base`` tokenizer and chunker;
- :func:`to_scipy`, for the engine's own ``(shape, data, indices, indptr)`` tuples;
- :class:`DocumentFrequencies`, a fitting state to count anywhere, ship, merge and finalize,
  and :mod:`ordwen_preprocessing.dask`, the fit and transform on a Dask cluster built on it;
- :func:`tokenize_arrays` and :func:`chunk_arrays`, the tokenizer and the chunker on flat
  NumPy arrays.

Importing the package also makes the engine's classes picklable and copyable (see
``ordwen_preprocessing._native_pickling``). ``TfidfVectorizer`` and ``to_scipy`` need
scikit-learn and SciPy, which are imported on first use of those names.
"""

from __future__ import annotations

from importlib import metadata
from typing import TYPE_CHECKING

import _ordwen_preprocessing_native_bindings as native

from . import _native_pickling
from .chunking import chunk, chunk_arrays
from .document_frequencies import DocumentFrequencies
from .cleaning import CleaningMode, clean
from .tokenization import detokenize, tokenize, tokenize_arrays

if TYPE_CHECKING:
    from .sparse import to_scipy
    from .tfidf_vectorizer import TfidfVectorizer

__all__ = ["CleaningMode", "DocumentFrequencies", "TfidfVectorizer", "chunk", "chunk_arrays", "clean", "detokenize",
           "to_scipy", "tokenize", "tokenize_arrays"]

DISTRIBUTION = "ordwen-preprocessing-native"
try:
    __version__ = metadata.version(DISTRIBUTION)
except metadata.PackageNotFoundError:  # imported from a source tree
    __version__ = native.__version__

_native_pickling.register()


def __getattr__(name: str) -> object:
    if name == "TfidfVectorizer":
        from .tfidf_vectorizer import TfidfVectorizer

        return TfidfVectorizer
    if name == "to_scipy":
        from .sparse import to_scipy

        return to_scipy
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
