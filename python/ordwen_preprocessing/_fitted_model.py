"""A fitted engine model and what scikit-learn users read from it, each computed on first use."""

from __future__ import annotations

import functools

import numpy as np
from numpy.typing import NDArray

import _ordwen_preprocessing_native_bindings as native

from ._feature_names import feature_names
from ._model_archive import ModelColumns, read_model_columns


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
        return read_model_columns(self.vectorizer.to_bytes())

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
