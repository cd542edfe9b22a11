"""The estimator returns exactly the engine's matrices as canonical SciPy CSR matrices, takes any
iterable of str, and refuses bad parameters and inputs with messages that say what to change."""
import itertools
import json

import numpy as np
import pytest
import scipy.sparse
from sklearn.base import clone
from sklearn.exceptions import NotFittedError

import _ordwen_preprocessing_native_bindings as native
from ordwen_preprocessing import TfidfVectorizer, to_scipy

PARAMS = [
    dict(),
    dict(min_df=2.0, max_df=0.9, sublinear_tf=True),
    dict(min_df=0.01, max_df=50.0),
]


def native_params(min_df=1.0, max_df=1.0, sublinear_tf=False):
    return native.NativeVectorizerParams(min_df, max_df, sublinear_tf)


def assert_same_matrix(matrix, components):
    shape, data, indices, indptr = components
    assert isinstance(matrix, scipy.sparse.csr_matrix)
    assert matrix.shape == shape and matrix.dtype == np.float32
    assert matrix.indices.dtype == matrix.indptr.dtype == np.int32
    np.testing.assert_array_equal(matrix.data, data)
    np.testing.assert_array_equal(matrix.indices, indices.astype(np.int64))
    np.testing.assert_array_equal(matrix.indptr, indptr.astype(np.int64))
    assert matrix.has_canonical_format


def assert_canonical(matrix):
    """Columns strictly ascend within every row: what flagging the matrix canonical relies on."""
    starts = np.zeros(matrix.nnz, dtype=bool)
    starts[matrix.indptr[:-1][np.diff(matrix.indptr) > 0]] = True
    steps = np.diff(matrix.indices.astype(np.int64))
    assert np.all((steps > 0) | starts[1:])
    resorted = matrix.copy()
    resorted.has_canonical_format = False
    resorted.sum_duplicates()
    np.testing.assert_array_equal(resorted.indices, matrix.indices)
    np.testing.assert_array_equal(resorted.data, matrix.data)


@pytest.mark.parametrize("params", PARAMS, ids=str)
def test_matrices_are_the_engines_element_for_element(params, train_texts, new_texts):
    reference, train_components = native.NativeTfidfVectorizer.fit_transform(train_texts, native_params(**params))

    vectorizer = TfidfVectorizer(**params)
    assert_same_matrix(vectorizer.fit_transform(train_texts), train_components)
    assert vectorizer.native_.to_json() == reference.to_json()
    assert_same_matrix(vectorizer.transform(new_texts), reference.transform(new_texts))

    fitted = TfidfVectorizer(**params).fit(train_texts)
    assert fitted.native_.to_json() == reference.to_json()
    assert_same_matrix(fitted.transform(new_texts), reference.transform(new_texts))


def test_engine_rows_are_canonical(train_texts, new_texts):
    vectorizer = TfidfVectorizer(min_df=2.0)
    assert_canonical(vectorizer.fit_transform(train_texts))
    assert_canonical(vectorizer.transform(new_texts + ["", "x", new_texts[0] * 3]))


def test_to_scipy_uses_int64_indices_when_int32_cannot_hold_the_shape():
    data = np.array([0.5, 1.0], dtype=np.float32)
    indices = np.array([3, 2**31 + 5], dtype=np.uint64)
    indptr = np.array([0, 1, 2], dtype=np.uint64)
    matrix = to_scipy(((2, 2**31 + 10), data, indices, indptr))
    assert matrix.indices.dtype == matrix.indptr.dtype == np.int64
    assert matrix[1, 2**31 + 5] == 1.0 and matrix[0, 3] == 0.5
    assert to_scipy(((2, 10), data, indices[:1].repeat(2), indptr)).indices.dtype == np.int32


def test_cleaning_applies_the_engines_cleaner(train_texts, new_texts):
    training = native.NativeTextCleaner(native.NativeCleaningMode.Training)
    inference = native.NativeTextCleaner(native.NativeCleaningMode.Inference)
    reference = native.NativeTfidfVectorizer(training.clean_batch(train_texts), native_params(2.0))

    vectorizer = TfidfVectorizer(min_df=2.0, cleaning="training").fit(train_texts)
    assert vectorizer.native_.to_json() == reference.to_json()
    assert_same_matrix(vectorizer.transform(new_texts), reference.transform(training.clean_batch(new_texts)))
    vectorizer.set_params(cleaning="inference")
    assert_same_matrix(vectorizer.transform(new_texts), reference.transform(inference.clean_batch(new_texts)))


def document_forms(texts):
    forms = {
        "list": list(texts),
        "tuple": tuple(texts),
        "generator": (text for text in texts),
        "object array": np.array(texts, dtype=object),
        "str array": np.array(texts),
        "dict keys": dict.fromkeys(texts).keys(),
    }
    try:
        import pandas
    except ImportError:  # requirements-dev.txt installs it; without it the other forms still run
        return forms
    return {**forms, "pandas Series": pandas.Series(texts, index=range(10, 10 + len(texts)))}


def test_any_iterable_of_str_is_accepted(train_texts, new_texts):
    vectorizer = TfidfVectorizer(min_df=2.0).fit(train_texts)
    expected = vectorizer.transform(new_texts)
    unique_texts = list(dict.fromkeys(new_texts))
    assert len(unique_texts) == len(new_texts)
    for form, documents in document_forms(new_texts).items():
        assert (vectorizer.transform(documents) != expected).nnz == 0, form
    refit = TfidfVectorizer(min_df=2.0).fit(document_forms(train_texts)["object array"])
    assert refit.native_.to_json() == vectorizer.native_.to_json()


@pytest.mark.parametrize("method", ["fit", "fit_transform", "partial_fit", "transform"])
@pytest.mark.parametrize("documents, error, message", [
    ("one text", ValueError, "Iterable over raw text documents expected, string object received."),
    (["a text", b"bytes", "text"], TypeError, r"raw_documents\[1\] is bytes, expected str"),
    (["a", "b", None], TypeError, r"raw_documents\[2\] is NoneType, expected str"),
    (np.array(["a text", 3.5], dtype=object), TypeError, r"raw_documents\[1\] is float, expected str"),
    (42, TypeError, "raw_documents must be an iterable of str, got int"),
    (b"a text read in binary", TypeError, "raw_documents must be an iterable of str, got bytes"),
])
def test_raw_documents_are_checked(method, documents, error, message, train_texts):
    vectorizer = TfidfVectorizer().fit(train_texts[:20]) if method == "transform" else TfidfVectorizer()
    with pytest.raises(error, match=message):
        getattr(vectorizer, method)(documents)


@pytest.mark.parametrize("params, error, message", [
    (dict(cleaning="Training"), ValueError, "cleaning must be None, 'training' or 'inference', got 'Training'"),
    (dict(cleaning=native.NativeCleaningMode.Training), ValueError, "cleaning must be None"),
    (dict(min_df=0), ValueError, r"min_df must be a share of the documents in \(0.0, 1.0\) or a document count from 1.0 up; got 0"),
    (dict(min_df=-1.0), ValueError, "min_df must be"),
    (dict(min_df=float("nan")), ValueError, "min_df must be"),
    (dict(min_df=1e-50), ValueError, "min_df must be"),
    (dict(max_df=0.0), ValueError, r"max_df must be a share of the documents in \(0.0, 1.0\] or a document count above 1.0; got 0.0"),
    (dict(max_df=float("inf")), ValueError, "max_df must be"),
    (dict(max_df="0.5"), TypeError, "max_df must be a number"),
    (dict(min_df=True), TypeError, "min_df must be a number"),
    (dict(sublinear_tf="yes"), TypeError, "sublinear_tf must be a bool, got str 'yes'"),
])
def test_parameters_are_checked_when_fitting(params, error, message, train_texts):
    vectorizer = TfidfVectorizer(**params)  # scikit-learn checks nothing in __init__
    for method in ("fit", "fit_transform", "partial_fit"):
        with pytest.raises(error, match=message):
            getattr(vectorizer, method)(train_texts[:10])
    assert not hasattr(vectorizer, "native_")


@pytest.mark.parametrize("min_df, max_df, num_docs, refused", [
    (0.5, 0.4, 10, True),  # at least 5 documents, at most 4
    (3.0, 2.0, 10, True),
    (0.15, 15.0, 100, True),  # in float32, 100 * 0.15 rounds up to 16 documents
    (2.0, 1.0, 1, True),  # max_df 1.0 is all of 1 document
    (3.0, 0.3, 10, False),  # 3 documents both ways
    (0.1, 0.1, 100, False),  # 10 documents both ways: in float32, 100 * 0.1 is exactly 10
])
def test_min_df_above_max_df_is_refused_as_document_counts(min_df, max_df, num_docs, refused, corpus):
    documents = corpus[:num_docs]
    message = "max_df corresponds to fewer documents than min_df"
    if not refused:
        # One n-gram in exactly as many documents as both bounds allow; the rest has no n-gram.
        threshold = round(max_df * num_docs) if max_df <= 1.0 else int(max_df)
        documents = ["alpha beta"] * threshold + ["x"] * (num_docs - threshold)
        assert TfidfVectorizer(min_df=min_df, max_df=max_df).fit(documents).get_feature_names_out().tolist() == [
            "alpha| beta"]
        return
    with pytest.raises(ValueError, match=message):
        TfidfVectorizer(min_df=min_df, max_df=max_df).fit(documents)
    counted = TfidfVectorizer(min_df=min_df, max_df=max_df).partial_fit(documents)
    with pytest.raises(ValueError, match=message):
        counted.transform(documents[:1])


def test_fit_that_keeps_no_column_says_why(train_texts):
    with pytest.raises(ValueError, match=r"^After pruning, no terms remain\. Try a lower min_df or a higher max_df\.$"):
        TfidfVectorizer(min_df=len(train_texts) + 1.0, max_df=len(train_texts) + 5.0).fit(train_texts)
    for texts in (["a", "b", ""], ["x"] * 5):
        with pytest.raises(ValueError, match="Empty vocabulary: no document has the two tokens an n-gram needs"):
            TfidfVectorizer().fit_transform(texts)
    with pytest.raises(ValueError, match="fit needs at least one document"):
        TfidfVectorizer().fit([])
    vectorizer = TfidfVectorizer().fit(train_texts[:5])
    with pytest.raises(ValueError):
        vectorizer.fit(["x"])
    with pytest.raises(NotFittedError):  # a failed refit leaves no stale model behind
        vectorizer.transform(train_texts[:1])


UNFITTED_USES = {
    "transform": lambda v: v.transform(["some text"]),
    "get_feature_names_out": lambda v: v.get_feature_names_out(),
    "vocabulary_": lambda v: v.vocabulary_,
    "idf_": lambda v: v.idf_,
    "native_": lambda v: v.native_,
}


@pytest.mark.parametrize("use", UNFITTED_USES, ids=str)
def test_unfitted_use_raises_not_fitted_error(use):
    for vectorizer in (TfidfVectorizer(), TfidfVectorizer().partial_fit([])):
        with pytest.raises(NotFittedError, match="This TfidfVectorizer instance is not fitted yet"):
            UNFITTED_USES[use](vectorizer)
    assert not hasattr(TfidfVectorizer(), "vocabulary_")


def test_fitted_attributes_describe_the_columns(train_texts):
    vectorizer = TfidfVectorizer(min_df=2.0).fit(train_texts)
    document = json.loads(vectorizer.native_.to_json())
    names = vectorizer.get_feature_names_out()
    assert names.dtype == object and len(names) == vectorizer.native_.num_features
    assert vectorizer.vocabulary_ == {name: column for column, name in enumerate(names)}
    assert vectorizer.idf_.dtype == np.float32 and not vectorizer.idf_.flags.writeable
    np.testing.assert_array_equal(vectorizer.idf_, np.array(document["idf"], dtype=np.float32))
    names[0] = "changed"  # a copy: the estimator's names stay
    assert vectorizer.get_feature_names_out()[0] != "changed"


def test_parameters_round_trip_through_get_params_set_params_and_clone(train_texts):
    vectorizer = TfidfVectorizer(min_df=2.0, max_df=0.5, sublinear_tf=True, cleaning="inference")
    assert vectorizer.get_params() == dict(min_df=2.0, max_df=0.5, sublinear_tf=True, cleaning="inference")
    assert repr(vectorizer) == "TfidfVectorizer(cleaning='inference', max_df=0.5, min_df=2.0, sublinear_tf=True)"
    vectorizer.fit(train_texts)
    copy = clone(vectorizer)
    assert copy.get_params() == vectorizer.get_params() and not hasattr(copy, "native_")
    assert copy.set_params(min_df=3.0) is copy and copy.min_df == 3.0
    with pytest.raises(TypeError):
        TfidfVectorizer(2.0)  # parameters are keyword-only, like scikit-learn's


def test_transforms_from_threads_agree(train_texts, new_texts):
    from concurrent.futures import ThreadPoolExecutor

    vectorizer = TfidfVectorizer().fit(train_texts)
    parts = [new_texts[i::4] for i in range(4)]
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(vectorizer.transform, parts))
    for part, result in zip(parts, results):
        assert (result != vectorizer.transform(part)).nnz == 0
