"""Pickling and copying of the engine's classes, registered with ``copyreg`` on import.

The engine's classes have no pickling of their own. Each one that can be rebuilt exactly from
what it exposes is registered here:

- ``NativeTfidfVectorizer``: through its binary archive (``to_bytes`` / ``from_bytes``), which
  gives back the same parameters, vocabulary, columns and idf weights;
- ``NativeVectorizerParams``, ``NativeTokenChunker``, ``NativeTextCleaner``: through their
  constructor arguments; ``NativeCleaningMode``: as the named member, so that identity holds;
- ``NativeTfidfVectorizerBuilder``: refused with ``TypeError``, as its counts cannot be read
  out.

The functions named in pickles (``restore_vectorizer``) are part of the pickle format: keep
their module and name.
"""

from __future__ import annotations

import copyreg
from collections.abc import Callable
from typing import Any, NoReturn, TypeVar

import _ordwen_preprocessing_native_bindings as native

CONSTRUCTIBLE_NGRAM_RANGE = (2, 4)
MODE_NAMES = {0: "Training", 1: "Inference"}
T = TypeVar("T")
Reduced = tuple[Callable[..., T], tuple[Any, ...]]


def restore_vectorizer(archive: bytes) -> native.NativeTfidfVectorizer:
    """Rebuild a pickled ``NativeTfidfVectorizer`` from its archive bytes.

    Parameters
    ----------
    archive : bytes
        What ``NativeTfidfVectorizer.to_bytes`` returned.

    Returns
    -------
    NativeTfidfVectorizer
        The same model.
    """
    return native.NativeTfidfVectorizer.from_bytes(archive)


def _reduce_vectorizer(vectorizer: native.NativeTfidfVectorizer) -> Reduced[native.NativeTfidfVectorizer]:
    return restore_vectorizer, (vectorizer.to_bytes(),)


def _reduce_params(params: native.NativeVectorizerParams) -> Reduced[native.NativeVectorizerParams]:
    if params.ngram_range != CONSTRUCTIBLE_NGRAM_RANGE:
        raise TypeError(f"cannot pickle {params!r}: only an ngram_range of {CONSTRUCTIBLE_NGRAM_RANGE} can be "
                        "rebuilt; pickle the NativeTfidfVectorizer it comes from instead")
    # The getters widen the stored float32 values exactly, so the constructor stores them back
    # unchanged.
    return native.NativeVectorizerParams, (params.min_df, params.max_df, params.sublinear_tf)


def _reduce_chunker(chunker: native.NativeTokenChunker) -> Reduced[native.NativeTokenChunker]:
    settings = chunker.to_dict()
    return native.NativeTokenChunker, (settings["chunk_size"], settings["overlap"], settings["min_chunk_size"])


def _reduce_mode(mode: native.NativeCleaningMode) -> Reduced[native.NativeCleaningMode]:
    return getattr, (native.NativeCleaningMode, MODE_NAMES[int(mode)])


def _reduce_cleaner(cleaner: native.NativeTextCleaner) -> Reduced[native.NativeTextCleaner]:
    mode = native.NativeCleaningMode.Training if cleaner.is_training_mode() else native.NativeCleaningMode.Inference
    return native.NativeTextCleaner, (mode,)


def _refuse_builder(builder: native.NativeTfidfVectorizerBuilder) -> NoReturn:
    raise TypeError(
        "cannot pickle or copy a NativeTfidfVectorizerBuilder: it holds the counts of a fit in "
        "progress, which cannot be read out. Call finalize() and pickle the NativeTfidfVectorizer it "
        "returns, or fit with ordwen_preprocessing.TfidfVectorizer.partial_fit, whose pickling "
        "finalizes the model first.")


def register() -> None:
    """Register the reducers above with ``copyreg`` (used by ``pickle`` and ``copy``)."""
    copyreg.pickle(native.NativeTfidfVectorizer, _reduce_vectorizer)
    copyreg.pickle(native.NativeVectorizerParams, _reduce_params)
    copyreg.pickle(native.NativeTokenChunker, _reduce_chunker)
    copyreg.pickle(native.NativeCleaningMode, _reduce_mode)
    copyreg.pickle(native.NativeTextCleaner, _reduce_cleaner)
    copyreg.pickle(native.NativeTfidfVectorizerBuilder, _refuse_builder)
