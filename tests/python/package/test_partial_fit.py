"""partial_fit counts batches in the engine's builder until the model is first used; the result
is the one-pass model, and calls that cannot be honoured fail with a message that says why."""
import pickle

import pytest
from sklearn.exceptions import NotFittedError

from ordwen_preprocessing import TfidfVectorizer


def batches(texts, size):
    return [texts[i:i + size] for i in range(0, len(texts), size)]


@pytest.mark.parametrize("params", [dict(min_df=2.0, max_df=0.9, sublinear_tf=True), dict(cleaning="training")],
                         ids=str)
def test_batches_finalize_into_the_one_pass_model(params, train_texts, new_texts):
    incremental = TfidfVectorizer(**params)
    for batch in batches(train_texts, 128):
        assert incremental.partial_fit(batch) is incremental
    incremental.partial_fit([])  # an empty batch counts nothing
    one_pass = TfidfVectorizer(**params).fit(train_texts)
    assert (incremental.transform(new_texts) != one_pass.transform(new_texts)).nnz == 0
    assert incremental.native_.to_json() == one_pass.native_.to_json()


FIRST_USES = {
    "transform": lambda v, texts: v.transform(texts),
    "get_feature_names_out": lambda v, texts: v.get_feature_names_out(),
    "vocabulary_": lambda v, texts: v.vocabulary_,
    "idf_": lambda v, texts: v.idf_,
    "native_": lambda v, texts: v.native_,
    "pickling": lambda v, texts: pickle.dumps(v),
}


@pytest.mark.parametrize("use", FIRST_USES, ids=str)
def test_first_use_finalizes_and_ends_partial_fitting(use, train_texts):
    vectorizer = TfidfVectorizer().partial_fit(train_texts[:50])
    FIRST_USES[use](vectorizer, train_texts[:3])
    assert vectorizer.native_.to_json() == TfidfVectorizer().fit(train_texts[:50]).native_.to_json()
    with pytest.raises(RuntimeError, match="partial_fit cannot add documents: this TfidfVectorizer's model is final.*"
                                           "Call fit to fit it again on all the documents, or start a new"):
        vectorizer.partial_fit(train_texts[50:60])


def test_fit_starts_over(train_texts):
    fitted = TfidfVectorizer().fit(train_texts[:40])
    with pytest.raises(RuntimeError, match="model is final"):
        fitted.partial_fit(train_texts[:10])

    vectorizer = TfidfVectorizer().partial_fit(train_texts[:100])
    vectorizer.fit(train_texts[100:140])  # discards the counts of the first 100
    assert vectorizer.native_.to_json() == TfidfVectorizer().fit(train_texts[100:140]).native_.to_json()
    vectorizer.fit_transform(train_texts[:40])
    assert vectorizer.native_.to_json() == TfidfVectorizer().fit(train_texts[:40]).native_.to_json()


def test_parameters_may_not_change_under_a_partial_fit(train_texts, new_texts):
    vectorizer = TfidfVectorizer(cleaning="training").partial_fit(train_texts[:50])
    vectorizer.set_params(cleaning="inference")
    with pytest.raises(ValueError, match="parameters changed since the first partial_fit .cleaning from 'training' "
                                         "to 'inference'."):
        vectorizer.partial_fit(train_texts[50:100])
    vectorizer.set_params(min_df=2.0)
    with pytest.raises(ValueError, match=r"min_df from 1\.0 to 2\.0"):
        vectorizer.transform(new_texts)
    vectorizer.set_params(min_df=1.0)  # set back: the counts are still there
    vectorizer.transform(new_texts)  # cleaning may differ at transform time
    assert vectorizer.native_.to_json() == TfidfVectorizer(cleaning="training").fit(train_texts[:50]).native_.to_json()


def test_finalization_that_keeps_no_column_leaves_the_estimator_unfitted(train_texts):
    vectorizer = TfidfVectorizer(min_df=1000.0, max_df=2000.0).partial_fit(train_texts[:30])
    with pytest.raises(ValueError, match="After pruning, no terms remain"):
        vectorizer.transform(train_texts[:1])
    with pytest.raises(NotFittedError):
        vectorizer.transform(train_texts[:1])
    vectorizer = TfidfVectorizer().partial_fit(["x", "y"])
    with pytest.raises(ValueError, match="Empty vocabulary"):
        vectorizer.get_feature_names_out()
    assert vectorizer.partial_fit(train_texts[:5]) is vectorizer  # partial fitting may begin anew


def test_unpickled_partial_fit_is_the_finalized_model(train_texts, new_texts):
    vectorizer = TfidfVectorizer(min_df=2.0).partial_fit(train_texts[:300]).partial_fit(train_texts[300:])
    restored = pickle.loads(pickle.dumps(vectorizer))
    assert restored.native_.to_json() == TfidfVectorizer(min_df=2.0).fit(train_texts).native_.to_json()
    with pytest.raises(RuntimeError, match="model is final"):
        restored.partial_fit(new_texts)


def test_showing_the_estimator_does_not_end_a_partial_fit(train_texts):
    vectorizer = TfidfVectorizer().partial_fit(train_texts[:20])
    assert "TfidfVectorizer" in vectorizer._repr_html_() + repr(vectorizer)
    vectorizer.partial_fit(train_texts[20:40])
    assert "vocabulary_" not in vectorizer._repr_html_()
    vectorizer.transform(train_texts[:1])
    assert "vocabulary_" in vectorizer._repr_html_()  # shown once the model is final
    with pytest.raises(RuntimeError, match="model is final"):
        vectorizer.partial_fit(train_texts[40:60])
