"""A fitting state that can be counted anywhere, shipped, merged and finalized."""

from __future__ import annotations

from collections.abc import Iterable, Sequence
from typing import TYPE_CHECKING, Any

from . import _engine
from ._document_frequency import check_bound, check_bounds_order
from ._documents import as_document_list
from .cleaning import CleaningMode, check_mode, cleaner

if TYPE_CHECKING:
    from .tfidf_vectorizer import TfidfVectorizer


NO_DOCUMENTS = "finalize needs at least one document; this state has counted none."


class DocumentFrequencies:
    """Document frequencies of token 2-, 3- and 4-grams, mergeable across processes and machines.

    A fit of :class:`TfidfVectorizer` depends only on how many documents were counted and in
    how many of them each n-gram occurs. This object holds exactly that, so documents can be
    counted in separate states (one per partition, worker or machine), the states shipped as
    bytes and merged in any order and grouping, and the merged state finalized into the model
    that ``TfidfVectorizer().fit`` gives on all the documents at once: its
    ``native_.to_bytes()`` is the same byte for byte.

    Its memory grows with the number of distinct n-grams (``raw_vocab_size``), never with the
    number of documents.

    Attributes
    ----------
    total_docs : int
        The number of documents counted (merged states included).
    raw_vocab_size : int
        The number of distinct n-grams counted, before any document-frequency bound.

    See Also
    --------
    ordwen_preprocessing.dask.fit : counts one state per partition of a Dask collection.

    Notes
    -----
    The binary form (``to_bytes``) is deterministic: equal states give equal bytes, whatever
    the order in which their documents were counted and merged. Pickling goes through it.

    Examples
    --------
    >>> from ordwen_preprocessing import DocumentFrequencies
    >>> left, right = DocumentFrequencies(), DocumentFrequencies()
    >>> left.add_texts(["The cat sat.", "The cat ran."])
    >>> right.add_texts(["A dog sat."])
    >>> left.merge(DocumentFrequencies.from_bytes(right.to_bytes()))
    >>> left.total_docs
    3
    >>> left.finalize().get_feature_names_out().shape
    (16,)
    """

    __slots__ = ("_state",)

    def __init__(self) -> None:
        self._state = _engine.DocumentFrequencies()

    def add_texts(self, texts: Iterable[str], *, cleaning: CleaningMode | None = None) -> None:
        """Count each text as one document.

        Parameters
        ----------
        texts : iterable of str
            The documents; each counts once, also an empty one.
        cleaning : {None, "training", "inference"}, default=None
            Clean the texts with the engine's cleaner first, as ``TfidfVectorizer(cleaning=...)``
            does.

        Raises
        ------
        TypeError
            If ``texts`` is not an iterable of str.
        """
        documents = as_document_list(texts, "texts")
        if cleaning is not None:
            documents = cleaner(check_mode(cleaning)).clean_batch(documents)
        self._state.add_texts(documents)

    def add_tokens(self, sequences: Sequence[Sequence[int]]) -> None:
        """Count each token sequence as one document.

        Parameters
        ----------
        sequences : sequence of sequence of int
            ``o200k_base`` token ids per document.

        Raises
        ------
        TypeError
            If ``sequences`` is not a sequence of sequences of int.
        OverflowError
            If an id is outside 0 to 4294967295.
        """
        self._state.add_tokens(sequences)

    def merge(self, other: DocumentFrequencies) -> None:
        """Add another state's documents and n-gram counts to this one.

        Parameters
        ----------
        other : DocumentFrequencies
            The state to add; it is not changed. Merging a state into itself doubles it.

        Raises
        ------
        TypeError
            If ``other`` is not a DocumentFrequencies.
        """
        if not isinstance(other, DocumentFrequencies):
            raise TypeError(f"other must be a DocumentFrequencies, got {type(other).__name__}")
        self._state.merge(other._state)

    @property
    def total_docs(self) -> int:
        """The number of documents counted."""
        return self._state.total_docs

    @property
    def raw_vocab_size(self) -> int:
        """The number of distinct n-grams counted, before any document-frequency bound."""
        return self._state.raw_vocab_size

    def to_bytes(self) -> bytes:
        """Return the state in its compact, versioned binary form.

        Returns
        -------
        bytes
            The magic bytes ``ODFS``, the format version, the document count, the number of
            n-grams, then each n-gram's key (as the difference from the previous one) and
            document count, in ascending key order, as LEB128 varints.
        """
        return self._state.to_bytes()

    @classmethod
    def from_bytes(cls, data: bytes | bytearray | memoryview) -> DocumentFrequencies:
        """Read a state written by :meth:`to_bytes`.

        Parameters
        ----------
        data : bytes-like
            The binary form.

        Returns
        -------
        DocumentFrequencies
            The state.

        Raises
        ------
        TypeError
            If ``data`` is not bytes-like.
        ValueError
            If ``data`` is not a valid state (wrong magic bytes or version, truncated, keys
            out of order, counts of zero or above the number of documents, trailing bytes).
        """
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError(f"data must be bytes, got {type(data).__name__}")
        state = cls.__new__(cls)
        state._state = _engine.DocumentFrequencies.from_bytes(bytes(data))
        return state

    def finalize(
        self,
        min_df: float = 1.0,
        max_df: float = 1.0,
        sublinear_tf: bool = False,
        *,
        cleaning: CleaningMode | None = None,
    ) -> TfidfVectorizer:
        """Return the fitted TF-IDF vectorizer of all the documents counted.

        The state is not changed: it can be finalized again, with other bounds, or merged
        further.

        Parameters
        ----------
        min_df, max_df, sublinear_tf
            As for :class:`TfidfVectorizer`.
        cleaning : {None, "training", "inference"}, default=None
            The ``cleaning`` parameter of the returned estimator, for its ``transform``; it
            does not change the counts.

        Returns
        -------
        TfidfVectorizer
            A fitted estimator whose ``native_.to_bytes()`` equals that of
            ``TfidfVectorizer(min_df=..., max_df=..., sublinear_tf=...).fit`` on the documents.

        Raises
        ------
        ValueError
            If no document was counted, a bound is not usable, ``min_df`` stands for more
            documents than ``max_df``, or no n-gram is left within the bounds.
        """
        min_df, max_df = check_bound(min_df, "min_df"), check_bound(max_df, "max_df")
        if self.total_docs == 0:
            raise ValueError(NO_DOCUMENTS)
        check_bounds_order(min_df, max_df, self.total_docs)
        archive = self._state.finalize_to_archive(min_df, max_df, bool(sublinear_tf))
        return _adopted(archive, min_df, max_df, bool(sublinear_tf), cleaning, self.raw_vocab_size > 0)

    def __reduce__(self) -> tuple[Any, ...]:
        return (DocumentFrequencies.from_bytes, (self.to_bytes(),))

    def __repr__(self) -> str:
        return f"DocumentFrequencies(total_docs={self.total_docs}, raw_vocab_size={self.raw_vocab_size})"


def finalize_stored(data: bytes, min_df: float = 1.0, max_df: float = 1.0, sublinear_tf: bool = False, *,
                    cleaning: CleaningMode | None = None) -> TfidfVectorizer:
    """Return ``DocumentFrequencies.from_bytes(data).finalize(...)``, read straight from the bytes.

    The stored form lists its keys in order, so no hash table is built and nothing is sorted.

    Parameters
    ----------
    data : bytes
        What ``DocumentFrequencies.to_bytes`` returned (or :func:`merge_stored`).
    min_df, max_df, sublinear_tf, cleaning
        As for :meth:`DocumentFrequencies.finalize`.

    Returns
    -------
    TfidfVectorizer
        The fitted estimator.

    Raises
    ------
    ValueError
        As :meth:`DocumentFrequencies.from_bytes` and :meth:`DocumentFrequencies.finalize` raise it.
    """
    min_df, max_df = check_bound(min_df, "min_df"), check_bound(max_df, "max_df")
    try:
        archive, total_docs, raw_vocab_size = _engine.finalize_stored_state(data, min_df, max_df, bool(sublinear_tf))
    except RuntimeError as refusal:  # the engine's refusal of a state without documents
        raise ValueError(NO_DOCUMENTS) from refusal
    check_bounds_order(min_df, max_df, total_docs)
    return _adopted(archive, min_df, max_df, bool(sublinear_tf), cleaning, raw_vocab_size > 0)


def merge_stored(states: Sequence[bytes]) -> bytes:
    """Return the stored form of the merge of stored states, merged as sorted lists.

    Parameters
    ----------
    states : sequence of bytes
        At least one state as ``DocumentFrequencies.to_bytes`` returns it.

    Returns
    -------
    bytes
        The bytes of the merged state: the same as merging the states and calling ``to_bytes``.

    Raises
    ------
    ValueError
        If no state is given or one is not valid (as ``from_bytes`` refuses it).
    """
    return _engine.merge_stored_states(states)


def _adopted(archive: bytes, min_df: float, max_df: float, sublinear_tf: bool, cleaning: CleaningMode | None,
             had_ngrams: bool) -> TfidfVectorizer:
    from .tfidf_vectorizer import TfidfVectorizer

    return TfidfVectorizer._from_handoff_archive(archive, min_df=min_df, max_df=max_df, sublinear_tf=sublinear_tf,
                                                 cleaning=cleaning, had_ngrams=had_ngrams)
