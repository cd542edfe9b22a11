"""Fitting and transforming on a Dask cluster.

A fit is a map-reduce: every partition of the collection is counted into a
:class:`~ordwen_preprocessing.DocumentFrequencies` state on the worker that holds it, the
states travel as their compact bytes and are merged by a tree reduction, and the client
finalizes the one merged state. Because a model depends only on the merged counts, the result
equals the one-process fit of all the documents byte for byte, however the collection is
partitioned and whichever worker counts what (also when Dask reruns tasks of a lost worker).

A transform ships the fitted model to each worker once (scattered to every worker of a
``distributed`` client, or as one key of the graph on the other schedulers); each worker
loads it once and turns each of its partitions into a ``scipy.sparse.csr_matrix`` block.

Both work with a ``dask.bag.Bag`` of ``str`` and a ``dask.dataframe.Series`` of ``str``, on
whatever scheduler is active (a ``distributed.Client``, or Dask's local schedulers).
"""

from __future__ import annotations

import threading
from collections import OrderedDict
from collections.abc import Iterable, Sequence
from typing import TYPE_CHECKING, Any

import dask.bag
from dask.base import compute, tokenize
from dask.delayed import Delayed, delayed

import _ordwen_preprocessing_native_bindings as native

from .cleaning import CleaningMode, check_mode, cleaner
from .document_frequencies import DocumentFrequencies, finalize_stored, merge_stored

if TYPE_CHECKING:
    import scipy.sparse

    from .tfidf_vectorizer import TfidfVectorizer

__all__ = ["fit", "transform"]

# States merged per task of the reduction: a few merges of large states per task keep the
# tree shallow without making one task hold many states at once.
MERGE_FAN_IN = 8
# Models a worker keeps loaded, most recently used first; a pipeline rarely uses more.
MODELS_PER_WORKER = 2

_loaded_models: OrderedDict[str, native.NativeTfidfVectorizer] = OrderedDict()
_loaded_models_lock = threading.Lock()


def fit(
    collection: Any,
    *,
    min_df: float = 1.0,
    max_df: float = 1.0,
    sublinear_tf: bool = False,
    cleaning: CleaningMode | None = None,
) -> TfidfVectorizer:
    """Fit a TF-IDF vectorizer on a Dask collection of texts.

    One :class:`~ordwen_preprocessing.DocumentFrequencies` state is counted per partition
    (empty partitions are fine), the states are merged by a tree reduction on the workers, and
    the merged state is finalized on the client.

    Parameters
    ----------
    collection : dask.bag.Bag or dask.dataframe.Series
        The documents, each a ``str``.
    min_df, max_df, sublinear_tf, cleaning
        As for :class:`~ordwen_preprocessing.TfidfVectorizer`; ``cleaning`` cleans each
        partition on its worker before it is counted, and becomes the estimator's parameter.

    Returns
    -------
    TfidfVectorizer
        A fitted estimator; its ``native_.to_bytes()`` equals that of
        ``TfidfVectorizer(...).fit`` on all the documents in one process.

    Raises
    ------
    TypeError
        If ``collection`` is neither a Bag nor a Series, or one of its items is not a str
        (raised when the collection is computed).
    ValueError
        If the collection holds no document, a bound is not usable, or no n-gram is left.

    Examples
    --------
    >>> import dask.bag
    >>> from ordwen_preprocessing import dask as ordwen_dask
    >>> texts = dask.bag.from_sequence(["The cat sat.", "The cat ran.", "A dog sat."], npartitions=2)
    >>> ordwen_dask.fit(texts, sublinear_tf=True).native_.num_features
    16
    """
    if cleaning is not None:
        cleaning = check_mode(cleaning, "cleaning")
    partitions = _partitions(collection)
    states = [delayed(_count_partition, pure=True)(partition, index, cleaning)
              for index, partition in enumerate(partitions)]
    (merged,) = compute(_merged_by_tree(states))  # type: ignore[no-untyped-call]
    return finalize_stored(merged, min_df, max_df, sublinear_tf, cleaning=cleaning)


def transform(collection: Any, vectorizer: TfidfVectorizer) -> dask.bag.Bag:
    """Turn a Dask collection of texts into TF-IDF blocks, one ``csr_matrix`` per partition.

    Parameters
    ----------
    collection : dask.bag.Bag or dask.dataframe.Series
        The documents, each a ``str``.
    vectorizer : TfidfVectorizer
        A fitted estimator (from :func:`fit` or any other fit); its ``cleaning`` parameter
        applies.

    Returns
    -------
    dask.bag.Bag
        One item per partition of ``collection``, in order: the ``scipy.sparse.csr_matrix``
        (float32, one row per document) of that partition. Gather them into one matrix with
        ``scipy.sparse.vstack(blocks.compute(), format="csr")``.

    Raises
    ------
    TypeError
        If ``collection`` is neither a Bag nor a Series, ``vectorizer`` is not a
        TfidfVectorizer, or an item is not a str (raised when the blocks are computed).
    sklearn.exceptions.NotFittedError
        If ``vectorizer`` is not fitted.

    Examples
    --------
    >>> import dask.bag, scipy.sparse
    >>> from ordwen_preprocessing import dask as ordwen_dask
    >>> texts = dask.bag.from_sequence(["The cat sat.", "The cat ran.", "A dog sat."], npartitions=2)
    >>> blocks = ordwen_dask.transform(texts, ordwen_dask.fit(texts))
    >>> scipy.sparse.vstack(blocks.compute(), format="csr").shape
    (3, 16)
    """
    from .tfidf_vectorizer import TfidfVectorizer

    if not isinstance(vectorizer, TfidfVectorizer):
        raise TypeError(f"vectorizer must be a fitted ordwen_preprocessing.TfidfVectorizer, "
                        f"got {type(vectorizer).__name__}")
    partitions = _partitions(collection)
    archive = vectorizer.native_.to_bytes()
    model_name = tokenize(archive)
    cleaning = None if vectorizer.cleaning is None else check_mode(vectorizer.cleaning, "cleaning")
    shipped = _shipped_once(archive, model_name)
    blocks = [delayed(_transform_partition, pure=True)(partition, index, shipped, model_name, cleaning)
              for index, partition in enumerate(partitions)]
    bag: dask.bag.Bag = dask.bag.from_delayed(blocks)  # type: ignore[no-untyped-call]
    return bag


# ---- the collection ----

def _partitions(collection: Any) -> list[Delayed]:
    """The collection's partitions as delayed objects, after checking its type."""
    if isinstance(collection, dask.bag.Bag):
        return list(collection.to_delayed(optimize_graph=True))  # type: ignore[no-untyped-call]
    if _is_dask_series(collection):
        return list(collection.to_delayed(optimize_graph=True))
    raise TypeError(
        "collection must be a dask.bag.Bag of str or a dask.dataframe.Series of str, "
        f"got {type(collection).__module__}.{type(collection).__name__}")


def _is_dask_series(collection: object) -> bool:
    try:
        import dask.dataframe
    except ImportError:  # dask installed without its dataframe extra
        return False
    return isinstance(collection, dask.dataframe.Series)


def _documents(partition: Iterable[object], index: int, cleaning: CleaningMode | None) -> list[str]:
    """The partition's texts as a list of str, cleaned if asked; names any item that is not one."""
    items = list(partition)
    for position, item in enumerate(items):
        if not isinstance(item, str):
            raise TypeError(f"collection: item {position} of partition {index} is "
                            f"{type(item).__name__}, expected str")
    documents = [str(item) for item in items]
    if cleaning is not None:
        documents = cleaner(cleaning).clean_batch(documents)
    return documents


# ---- fit ----

def _count_partition(partition: Iterable[object], index: int, cleaning: CleaningMode | None) -> bytes:
    state = DocumentFrequencies()
    state.add_texts(_documents(partition, index, cleaning))
    return state.to_bytes()


def _merge_states(*states: bytes) -> bytes:
    # Stored states list their keys in order: merging them as sorted lists needs no hash table.
    return merge_stored(states)


def _merged_by_tree(states: Sequence[Delayed]) -> Delayed:
    """One delayed merged state: groups of MERGE_FAN_IN merged level by level."""
    level = list(states)
    while len(level) > 1:
        level = [delayed(_merge_states, pure=True)(*level[start:start + MERGE_FAN_IN])
                 for start in range(0, len(level), MERGE_FAN_IN)]
    return level[0]


# ---- transform ----

def _shipped_once(archive: bytes, model_name: str) -> Any:
    """The archive as one piece of data per worker: scattered to every worker of an active
    distributed client, else one delayed key that the scheduler computes once."""
    try:
        from distributed import get_client
        client = get_client()
    except (ImportError, ValueError):
        return delayed(archive, name=f"ordwen-model-{model_name}")
    return client.scatter(archive, broadcast=True, hash=True)  # type: ignore[no-untyped-call]


def _loaded_model(archive: bytes, model_name: str) -> native.NativeTfidfVectorizer:
    """The worker's loaded copy of the model, read from its archive on first use."""
    with _loaded_models_lock:
        model = _loaded_models.get(model_name)
        if model is not None:
            _loaded_models.move_to_end(model_name, last=False)
            return model
    model = native.NativeTfidfVectorizer.from_bytes(archive)
    with _loaded_models_lock:
        _loaded_models[model_name] = model
        _loaded_models.move_to_end(model_name, last=False)
        while len(_loaded_models) > MODELS_PER_WORKER:
            _loaded_models.popitem(last=True)
    return model


def _transform_partition(partition: Iterable[object], index: int, archive: bytes, model_name: str,
                         cleaning: CleaningMode | None) -> list[scipy.sparse.csr_matrix]:
    from .sparse import to_scipy

    model = _loaded_model(archive, model_name)
    return [to_scipy(model.transform(_documents(partition, index, cleaning)))]
