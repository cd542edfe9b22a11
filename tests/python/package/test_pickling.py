"""Estimators and the engine's classes survive pickle (protocols 2 to 5), copy, joblib and the
worker processes of a grid search, and come back doing exactly what they did."""
import copy
import pickle
import subprocess
import sys

import joblib
import numpy as np
import pytest
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import GridSearchCV
from sklearn.pipeline import Pipeline

import _ordwen_preprocessing_native_bindings as native
from ordwen_preprocessing import TfidfVectorizer

PROTOCOLS = range(2, pickle.HIGHEST_PROTOCOL + 1)
ROUND_TRIPS = {
    **{f"pickle protocol {p}": (lambda obj, p=p: pickle.loads(pickle.dumps(obj, protocol=p))) for p in PROTOCOLS},
    "deepcopy": copy.deepcopy,
    "copy": copy.copy,
}


@pytest.fixture(scope="module")
def fitted(train_texts):
    return TfidfVectorizer(min_df=2.0, sublinear_tf=True, cleaning="inference").fit(train_texts)


@pytest.mark.parametrize("round_trip", ROUND_TRIPS, ids=str)
def test_estimator_round_trips(round_trip, fitted, new_texts):
    restored = ROUND_TRIPS[round_trip](fitted)
    assert restored is not fitted and restored.get_params() == fitted.get_params()
    assert (restored.transform(new_texts) != fitted.transform(new_texts)).nnz == 0
    assert restored.native_.to_json() == fitted.native_.to_json()
    assert restored.get_feature_names_out().tolist() == fitted.get_feature_names_out().tolist()
    unfitted = ROUND_TRIPS[round_trip](TfidfVectorizer(max_df=0.5))
    assert unfitted.get_params()["max_df"] == 0.5 and not hasattr(unfitted, "native_")


def test_joblib_round_trip(fitted, new_texts, tmp_path):
    joblib.dump(fitted, tmp_path / "vectorizer.joblib")
    restored = joblib.load(tmp_path / "vectorizer.joblib")
    assert (restored.transform(new_texts) != fitted.transform(new_texts)).nnz == 0


def test_pickle_holds_the_archive_not_the_derived_views(fitted):
    fitted.get_feature_names_out()
    state = fitted.__getstate__()
    assert set(state) - {"_sklearn_version"} == {"min_df", "max_df", "sublinear_tf", "cleaning", "_model_archive"}
    assert native.NativeTfidfVectorizer.from_bytes(state["_model_archive"]).to_json() == fitted.native_.to_json()


@pytest.fixture(scope="module")
def native_objects(train_texts):
    return {
        "vectorizer": native.NativeTfidfVectorizer(train_texts[:100], native.NativeVectorizerParams(1.0, 1.0, False)),
        "params": native.NativeVectorizerParams(0.1, 0.9, True),
        "chunker": native.NativeTokenChunker(120, 10, 20),
        "training cleaner": native.NativeTextCleaner(native.NativeCleaningMode.Training),
        "inference cleaner": native.NativeTextCleaner(native.NativeCleaningMode.Inference),
    }


def same_behaviour(name, original, restored, texts):
    if name == "vectorizer":
        assert restored.to_json() == original.to_json()
        assert all((a == b).all() for a, b in zip(restored.transform(texts)[1:], original.transform(texts)[1:]))
    elif name == "params":
        assert repr(restored) == repr(original)
        assert (restored.min_df, restored.max_df, restored.sublinear_tf) == (original.min_df, original.max_df, True)
    elif name == "chunker":
        assert restored.to_dict() == original.to_dict()
    else:
        assert restored.is_training_mode() == original.is_training_mode()
        assert restored.clean_batch(texts) == original.clean_batch(texts)


@pytest.mark.parametrize("name", ["vectorizer", "params", "chunker", "training cleaner", "inference cleaner"])
@pytest.mark.parametrize("round_trip", ROUND_TRIPS, ids=str)
def test_engine_classes_round_trip(name, round_trip, native_objects, new_texts):
    original = native_objects[name]
    restored = ROUND_TRIPS[round_trip](original)
    assert type(restored) is type(original) and restored is not original
    same_behaviour(name, original, restored, new_texts[:20])


@pytest.mark.parametrize("round_trip", ROUND_TRIPS, ids=str)
def test_cleaning_modes_keep_their_identity(round_trip):
    for mode in (native.NativeCleaningMode.Training, native.NativeCleaningMode.Inference):
        assert ROUND_TRIPS[round_trip](mode) is mode


def test_what_cannot_be_rebuilt_is_refused(train_texts):
    builder = native.NativeTfidfVectorizerBuilder(native.NativeVectorizerParams(1.0, 1.0, False))
    builder.partial_fit(train_texts[:10])
    for attempt in (pickle.dumps, copy.deepcopy, copy.copy):
        with pytest.raises(TypeError, match="cannot pickle or copy a NativeTfidfVectorizerBuilder: it holds the "
                                            "counts of a fit in progress.*Call finalize()"):
            attempt(builder)
    assert builder.total_docs == 10  # refusing changed nothing
    loaded = native.NativeTfidfVectorizer.from_json(
        '{"count_vectorizer":{"params":{"ngram_range":[1,2,3],"min_df":1.0,"max_df":1.0,"sublinear_tf":false},'
        '"vocab":[]},"idf":[]}')
    with pytest.raises(TypeError, match=r"only an ngram_range of \(2, 4\) can be rebuilt"):
        pickle.dumps(loaded.params)
    assert pickle.loads(pickle.dumps(loaded)).params.ngram_range == (1, 3)


def test_a_fresh_interpreter_unpickles_an_engine_model(native_objects):
    """The pickle names its own loader, so the receiving process needs no import of ours."""
    vectorizer = native_objects["vectorizer"]
    child = "import pickle, sys; print(pickle.loads(sys.stdin.buffer.read()).to_json(), end='')"
    result = subprocess.run([sys.executable, "-c", child], input=pickle.dumps(vectorizer), capture_output=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr.decode()
    assert result.stdout.decode() == vectorizer.to_json()


def pipeline(**vectorizer_params):
    return Pipeline([("tfidf", TfidfVectorizer(**vectorizer_params)),
                     ("classifier", LogisticRegression(max_iter=200))])


def test_pipeline_predicts_the_same_after_joblib(train_texts, labels, new_texts, tmp_path):
    model = pipeline(min_df=2.0, sublinear_tf=True).fit(train_texts, labels)
    joblib.dump(model, tmp_path / "pipeline.joblib")
    restored = joblib.load(tmp_path / "pipeline.joblib")
    np.testing.assert_array_equal(restored.predict_proba(new_texts), model.predict_proba(new_texts))


def test_grid_search_in_worker_processes_matches_one_process(train_texts, labels, new_texts):
    grid = {"tfidf__min_df": [1.0, 3.0], "tfidf__sublinear_tf": [False, True]}
    searches = [GridSearchCV(pipeline(), grid, cv=2, n_jobs=n_jobs).fit(train_texts, labels) for n_jobs in (2, 1)]
    in_workers, in_process = searches
    np.testing.assert_array_equal(in_workers.cv_results_["mean_test_score"], in_process.cv_results_["mean_test_score"])
    assert in_workers.best_params_ == in_process.best_params_
    refit = pipeline(**{k.split("__")[1]: v for k, v in in_workers.best_params_.items()}).fit(train_texts, labels)
    np.testing.assert_array_equal(in_workers.predict(new_texts), refit.predict(new_texts))
    assert in_workers.best_score_ > 0.6  # the label is learnable, so the search compared real models
