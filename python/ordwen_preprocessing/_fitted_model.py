"""A fitted engine model and what scikit-learn users read from it, each computed on first use."""

from __future__ import annotations

import functools
from typing import NamedTuple

import numpy as np
from numpy.typing import NDArray

import _ordwen_preprocessing_native_bindings as native

from . import _engine
from ._feature_names import feature_names


class ModelColumns(NamedTuple):
    """What a fitted model holds per column, in column order."""

    keys: NDArray[np.uint32]
    """Shape (columns, 4): the four token lanes of each column's n-gram key, first token first."""
    idf: NDArray[np.float32]
    """Shape (columns,): the idf weight of each column."""


class FittedModel:
    """The engine's fitted vectorizer with its per-column views.

    The native model never changes, so the views are computed once, on first use: a model
    that is only used to transform never pays for names or a vocabulary dict.

    Parameters
    ----------
    vectorizer : NativeTfidfVectorizer
        The fitted engine model.
    """

    def __init__(self, vectorizer: native.NativeTfidfVectorizer) -> None:
        self.vectorizer = vectorizer

    @functools.cached_property
    def columns(self) -> ModelColumns:
        """The n-gram key and idf weight of each column."""
        keys, idf = _engine.model_columns(self.vectorizer.to_bytes())
        return ModelColumns(keys, idf)

    @functools.cached_property
    def feature_names(self) -> NDArray[np.object_]:
        """One unique name per column, in column order (read-only array)."""
        names = feature_names(self.columns.keys)
        names.flags.writeable = False
        return names

    @functools.cached_property
    def vocabulary(self) -> dict[str, int]:
        """Each feature name with its column."""
        return dict(zip(self.feature_names.tolist(), range(len(self.feature_names))))

    @functools.cached_property
    def idf(self) -> NDArray[np.float32]:
        """The idf weight of each column (read-only array)."""
        idf = self.columns.idf
        idf.flags.writeable = False
        return idf
