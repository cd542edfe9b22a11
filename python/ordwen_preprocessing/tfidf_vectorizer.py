"""The scikit-learn estimator around the engine's TF-IDF vectorizer."""

from __future__ import annotations

import threading
from collections.abc import Iterable
from typing import Any, NamedTuple, TypeVar

import numpy as np
import scipy.sparse
from numpy.typing import NDArray
from sklearn.base import BaseEstimator, TransformerMixin  # type: ignore[import-untyped]
from sklearn.utils.validation import check_is_fitted  # type: ignore[import-untyped]

import _ordwen_preprocessing_native_bindings as native

from ._document_frequency import check_bound, check_bounds_order
from ._documents import as_document_list
from ._fitted_model import FittedModel
from .cleaning import CleaningMode, check_mode, cleaner
from .sparse import to_scipy

NO_TERMS_LEFT = "After pruning, no terms remain. Try a lower min_df or a higher max_df."
NO_NGRAMS = ("Empty vocabulary: no document has the two tokens an n-gram needs, "
             "so there is nothing to count. Pass longer documents.")
NO_DOCUMENTS = "fit needs at least one document; raw_documents is empty."
MODEL_IS_FINAL = (
    "partial_fit cannot add documents: this TfidfVectorizer's model is final (it was fitted with "
    "fit or fit_transform, or partial fitting ended when the model was first used). Call fit to "
    "fit it again on all the documents, or start a new TfidfVectorizer for partial_fit.")
SHORTEST_NGRAM = 2
# What the model is fitted with; cleaning only decides what text reaches it, and may change
# between fitting and transforming.
MODEL_SETTINGS = ("min_df", "max_df", "sublinear_tf")

_Self = TypeVar("_Self", bound="TfidfVectorizer")
# One lock for every estimator: finalization is rare and short, and a lock held by the estimator
# itself would have to be left out of pickles and clones.
_FINALIZE_LOCK = threading.Lock()


class _Settings(NamedTuple):
    """The estimator's parameters, checked."""

    min_df: float
    max_df: float
    sublinear_tf: bool
    cleaning: CleaningMode | None

    def native_params(self) -> native.NativeVectorizerParams:
        return native.NativeVectorizerParams(self.min_df, self.max_df, self.sublinear_tf)


class _PartialFit(NamedTuple):
    """Counts of a partial fit in progress, with the settings it started with."""

    builder: native.NativeTfidfVectorizerBuilder
    settings: _Settings


class TfidfVectorizer(TransformerMixin, BaseEstimator, auto_wrap_output_keys=None):  # type: ignore[misc, call-arg]
    """Convert raw documents to a matrix of TF-IDF features over token 2-, 3- and 4-grams.

    Documents are split into ``o200k_base`` tokens (the ids of ``tiktoken``); every run of 2,
    3 or 4 consecutive tokens is an n-gram. N-grams kept by the document-frequency bounds become
    the columns; each row is the TF-IDF weighting of a document's n-gram counts, L2-normalised.
    The work is done by the native engine on all cores.

    Parameters
    ----------
    min_df : float, default=1.0
        Keep n-grams that occur in at least this many documents: below 1.0 a share of the
        documents (rounded up), from 1.0 up a document count (truncated). Inclusive.
    max_df : float, default=1.0
        Keep n-grams that occur in at most this many documents: up to 1.0 a share of the
        documents (rounded up), above 1.0 a document count (truncated). Inclusive.
    sublinear_tf : bool, default=False
        Replace each count c by 1 + ln(c).
    cleaning : {None, "training", "inference"}, default=None
        Clean documents with the engine's cleaner before they are tokenized. ``"training"``
        also strips corpus artefacts (citation markers, datelines, section labels, ...),
        ``"inference"`` only normalises. Fitting and transforming read the value current at
        the time, so a model fitted with ``"training"`` can be switched to ``"inference"`` with
        ``set_params`` before it transforms new documents.

    Attributes
    ----------
    vocabulary_ : dict of str to int
        Each feature name with its column.
    idf_ : ndarray of shape (n_features,), dtype float32
        The idf weight of each column (read-only).
    native_ : NativeTfidfVectorizer
        The fitted engine model, for its ``save``, ``to_json``, ``vectorize_from_tokens``, ...

    See Also
    --------
    sklearn.feature_extraction.text.TfidfVectorizer : the word and character n-gram vectorizer.

    Notes
    -----
    **Feature names.** Each column's name lists the tokens of its n-gram, separated by ``|``.
    Each token's bytes are written as UTF-8 text; a byte that is not part of a whole character
    (a token may hold part of one) is written ``\\xHH``, control characters as ``\\t``,
    ``\\n``, ``\\r`` or ``\\xHH``, and ``\\`` and ``|`` as ``\\\\`` and ``\\|``; a token whose
    bytes the engine cannot show (only hand-made models hold one) as ``\\#`` and its id. Names
    are thus unique even where two n-grams decode to the same text. The engine keys an n-gram by its
    tokens with trailing id 0 (the token ``!``) left out, so the n-grams ``(a, b)`` and
    ``(a, b, !)`` share one column, named ``a|b``.

    **Incremental fitting.** ``partial_fit`` counts each batch's document frequencies in the
    engine's builder, which keeps one count per distinct n-gram and no text. The counts
    accumulate until the model is first used: ``transform``, ``get_feature_names_out``,
    ``vocabulary_``, ``idf_``, ``native_``, pickling or copying finalize it into exactly the
    model a ``fit`` on all the batches gives. After that ``partial_fit`` raises
    ``RuntimeError``: call ``fit`` to start over on all the documents, or use a new estimator.
    Until then ``check_is_fitted`` reports the estimator as not fitted. ``fit`` and
    ``fit_transform`` always start over, discarding any counts. ``min_df``,
    ``max_df`` and ``sublinear_tf`` may not change between the first ``partial_fit`` and the
    finalization, nor ``cleaning`` between two ``partial_fit`` calls (``ValueError``). A
    finalization that keeps no column raises ``ValueError`` and leaves the estimator unfitted.

    **Pickling.** A fitted estimator pickles its model as the engine's binary archive, so it
    unpickles (protocols 2 to 5, ``copy.deepcopy``, ``joblib``, worker processes) to the same
    transform.

    Examples
    --------
    >>> from ordwen_preprocessing import TfidfVectorizer
    >>> vectorizer = TfidfVectorizer(sublinear_tf=True)
    >>> matrix = vectorizer.fit_transform(["The cat sat.", "The cat ran.", "A dog sat."])
    >>> matrix.shape  # 16 distinct 2-, 3- and 4-grams of tokens
    (3, 16)
    >>> vectorizer.get_feature_names_out()[:3].tolist()
    [' sat|.', ' ran|.', 'A| dog']
    """

    def __init__(
        self,
        *,
        min_df: float = 1.0,
        max_df: float = 1.0,
        sublinear_tf: bool = False,
        cleaning: CleaningMode | None = None,
    ) -> None:
        self.min_df = min_df
        self.max_df = max_df
        self.sublinear_tf = sublinear_tf
        self.cleaning = cleaning

    # ---- fitting ----

    def fit(self: _Self, raw_documents: Iterable[str], y: object = None) -> _Self:
        """Learn the n-gram vocabulary and idf weights from the documents.

        Parameters
        ----------
        raw_documents : iterable of str
            The training documents: a list, tuple, generator, NumPy array, pandas Series, ...
        y : None
            Ignored.

        Returns
        -------
        self : TfidfVectorizer
            The fitted estimator.

        Raises
        ------
        ValueError
            If a parameter is out of range, ``raw_documents`` is one str or empty, ``min_df``
            stands for more documents than ``max_df``, or no n-gram is left after filtering.
        TypeError
            If an item of ``raw_documents`` is not a str.
        """
        documents, params = self._start_fit(raw_documents)
        self._adopt(native.NativeTfidfVectorizer(documents, params), documents)
        return self

    def fit_transform(self, raw_documents: Iterable[str], y: object = None) -> scipy.sparse.csr_matrix:
        """Learn the vocabulary and idf weights, and return the documents' TF-IDF matrix.

        Equivalent to ``fit(raw_documents).transform(raw_documents)``, in one pass.

        Parameters
        ----------
        raw_documents : iterable of str
            The training documents.
        y : None
            Ignored.

        Returns
        -------
        scipy.sparse.csr_matrix of shape (n_documents, n_features), dtype float32
            One L2-normalised row per document, canonical (sorted indices, no duplicates).

        Raises
        ------
        ValueError, TypeError
            As ``fit``.
        """
        documents, params = self._start_fit(raw_documents)
        vectorizer, components = native.NativeTfidfVectorizer.fit_transform(documents, params)
        self._adopt(vectorizer, documents)
        return to_scipy(components)

    def partial_fit(self: _Self, raw_documents: Iterable[str], y: object = None) -> _Self:
        """Count one batch of documents towards a model finalized on first use.

        See the Notes of the class for when the model is finalized.

        Parameters
        ----------
        raw_documents : iterable of str
            One batch of training documents.
        y : None
            Ignored.

        Returns
        -------
        self : TfidfVectorizer
            The estimator.

        Raises
        ------
        RuntimeError
            If the model is already final (fitted by ``fit``, or first used after
            ``partial_fit``).
        ValueError
            If a parameter is out of range or changed since the first ``partial_fit``.
        TypeError
            If an item of ``raw_documents`` is not a str.
        """
        settings = self._checked_settings()
        if self.__dict__.get("_model") is not None:
            raise RuntimeError(MODEL_IS_FINAL)
        pending: _PartialFit | None = self.__dict__.get("_partial_fit")
        if pending is None:
            pending = _PartialFit(native.NativeTfidfVectorizerBuilder(settings.native_params()), settings)
        else:
            _check_unchanged(pending.settings, settings, _Settings._fields)
        documents = _prepared(raw_documents, settings.cleaning)
        pending.builder.partial_fit(documents)
        self._partial_fit = pending
        return self

    # ---- using the model ----

    def transform(self, raw_documents: Iterable[str]) -> scipy.sparse.csr_matrix:
        """Return the TF-IDF matrix of the documents.

        Parameters
        ----------
        raw_documents : iterable of str
            The documents.

        Returns
        -------
        scipy.sparse.csr_matrix of shape (n_documents, n_features), dtype float32
            One L2-normalised row per document (empty for a document without a known n-gram),
            canonical (sorted indices, no duplicates); element for element the engine's result.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            If the estimator is not fitted.
        TypeError, ValueError
            If ``raw_documents`` is not an iterable of str.
        """
        model = self._model_in_use()
        documents = _prepared(raw_documents, _checked_cleaning(self.cleaning))
        return to_scipy(model.vectorizer.transform(documents))

    def get_feature_names_out(self, input_features: object = None) -> NDArray[np.object_]:
        """Return one unique name per column, in column order.

        Parameters
        ----------
        input_features : None
            Ignored; there for the scikit-learn API.

        Returns
        -------
        ndarray of shape (n_features,), dtype object
            The names (see the Notes of the class for their form).

        Raises
        ------
        sklearn.exceptions.NotFittedError
            If the estimator is not fitted.
        """
        return self._model_in_use().feature_names.copy()

    @property
    def vocabulary_(self) -> dict[str, int]:
        """Each feature name with its column; the dict is built on first use."""
        return self._model_in_use().vocabulary

    @property
    def idf_(self) -> NDArray[np.float32]:
        """The idf weight of each column, float32, read-only."""
        return self._model_in_use().idf

    @property
    def native_(self) -> native.NativeTfidfVectorizer:
        """The fitted engine model."""
        return self._model_in_use().vectorizer

    # ---- scikit-learn protocol ----

    def __sklearn_is_fitted__(self) -> bool:
        """Whether the model is final: fitted, or finalized after ``partial_fit``.

        Counts of a partial fit in progress do not make the estimator fitted, so that what
        asks without using the model (``check_is_fitted``, the HTML representation, which
        then reads the fitted attributes) does not end the partial fit.
        """
        return self.__dict__.get("_model") is not None

    def __sklearn_tags__(self) -> Any:
        tags = super().__sklearn_tags__()
        tags.input_tags.two_d_array = False
        tags.input_tags.string = True
        tags.transformer_tags.preserves_dtype = []
        return tags

    def __getstate__(self) -> dict[str, Any]:
        self._finalize_partial_fit()
        state = dict(super().__getstate__())
        state.pop("_partial_fit", None)
        model: FittedModel | None = state.pop("_model", None)
        if model is not None:
            state["_model_archive"] = model.vectorizer.to_bytes()
        return state

    def __setstate__(self, state: dict[str, Any]) -> None:
        state = dict(state)
        archive: bytes | None = state.pop("_model_archive", None)
        super().__setstate__(state)
        if archive is not None:
            self._model = FittedModel(native.NativeTfidfVectorizer.from_bytes(archive))

    # ---- internals ----

    @classmethod
    def _from_handoff_archive(cls: type[_Self], archive: bytes, *, min_df: float, max_df: float,
                              sublinear_tf: bool, cleaning: CleaningMode | None, had_ngrams: bool) -> _Self:
        """A fitted estimator around a model finalized by the package's engine module.

        The archive holds the keys in column order, so the engine reads them in the order a
        one-pass fit inserts them and writes the same archive bytes as that fit.
        """
        estimator = cls(min_df=min_df, max_df=max_df, sublinear_tf=sublinear_tf, cleaning=cleaning)
        vectorizer = native.NativeTfidfVectorizer.from_bytes(archive)
        if vectorizer.num_features == 0:
            raise ValueError(NO_TERMS_LEFT if had_ngrams else NO_NGRAMS)
        estimator._model = FittedModel(vectorizer)
        return estimator

    def _checked_settings(self) -> _Settings:
        return _Settings(
            min_df=check_bound(self.min_df, "min_df"),
            max_df=check_bound(self.max_df, "max_df"),
            sublinear_tf=_checked_flag(self.sublinear_tf, "sublinear_tf"),
            cleaning=_checked_cleaning(self.cleaning),
        )

    def _start_fit(self, raw_documents: Iterable[str]) -> tuple[list[str], native.NativeVectorizerParams]:
        """Check everything a fit needs, then drop the current model and any partial fit."""
        settings = self._checked_settings()
        documents = _prepared(raw_documents, settings.cleaning)
        if not documents:
            raise ValueError(NO_DOCUMENTS)
        check_bounds_order(settings.min_df, settings.max_df, len(documents))
        self.__dict__.pop("_model", None)
        self.__dict__.pop("_partial_fit", None)
        return documents, settings.native_params()

    def _adopt(self, vectorizer: native.NativeTfidfVectorizer, documents: list[str]) -> None:
        if vectorizer.num_features == 0:
            raise ValueError(NO_TERMS_LEFT if _has_ngrams(documents) else NO_NGRAMS)
        self._model = FittedModel(vectorizer)

    def _model_in_use(self) -> FittedModel:
        self._finalize_partial_fit()
        check_is_fitted(self)
        model: FittedModel = self._model
        return model

    def _finalize_partial_fit(self) -> None:
        if "_partial_fit" not in self.__dict__:
            return
        with _FINALIZE_LOCK:
            pending: _PartialFit | None = self.__dict__.get("_partial_fit")
            if pending is None:
                return
            total_docs = pending.builder.total_docs
            if total_docs == 0:
                return
            _check_unchanged(pending.settings, self._checked_settings(), MODEL_SETTINGS)
            check_bounds_order(pending.settings.min_df, pending.settings.max_df, total_docs)
            has_ngrams = pending.builder.raw_vocab_size > 0
            del self._partial_fit
            vectorizer = pending.builder.finalize()
            if vectorizer.num_features == 0:
                raise ValueError(NO_TERMS_LEFT if has_ngrams else NO_NGRAMS)
            self._model = FittedModel(vectorizer)


def _prepared(raw_documents: Iterable[str], cleaning: CleaningMode | None) -> list[str]:
    documents = as_document_list(raw_documents)
    if cleaning is None:
        return documents
    return cleaner(cleaning).clean_batch(documents)


def _checked_cleaning(cleaning: object) -> CleaningMode | None:
    if cleaning is None:
        return None
    try:
        return check_mode(cleaning, "cleaning")
    except ValueError:
        raise ValueError(f"cleaning must be None, 'training' or 'inference', got {cleaning!r}") from None


def _checked_flag(value: object, name: str) -> bool:
    if isinstance(value, (bool, np.bool_)):
        return bool(value)
    raise TypeError(f"{name} must be a bool, got {type(value).__name__} {value!r}")


def _check_unchanged(started: _Settings, now: _Settings, fields: Iterable[str]) -> None:
    changed = ", ".join(f"{name} from {getattr(started, name)!r} to {getattr(now, name)!r}"
                        for name in fields if getattr(started, name) != getattr(now, name))
    if changed:
        raise ValueError(f"parameters changed since the first partial_fit ({changed}); set them back, "
                         "or call fit to start over with the new ones")


def _has_ngrams(documents: list[str]) -> bool:
    return any(len(tokens) >= SHORTEST_NGRAM for tokens in native.tokenize(documents))
