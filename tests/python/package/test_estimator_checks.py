"""scikit-learn's estimator checks that apply to a text vectorizer, and text versions of the
ones that do not run as written.

scikit-learn runs no check on an estimator whose tags say it takes no 2-D array
(``check_estimator`` only warns "Can't test estimator ... which requires input of type ..."),
as for its own text vectorizers. The checks below that build no data of their own run as
they are; those that feed numeric arrays are listed in SKIPPED with the reason, and the
behaviours they guard that matter for a text vectorizer are tested after them on text.
"""
import pickle
import warnings

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError
from sklearn.utils import estimator_checks
from sklearn.utils._testing import SkipTest

from ordwen_preprocessing import TfidfVectorizer

APPLICABLE = [
    "check_estimator_cloneable",
    "check_estimator_tags_renamed",
    "check_valid_tag_types",
    "check_estimator_repr",
    "check_no_attributes_set_in_init",
    "check_do_not_raise_errors_in_init_or_set_params",
    "check_mixin_order",
    "check_parameters_default_constructible",
    "check_get_params_invariance",
    "check_set_params",
    "check_estimators_unfitted",
]

NUMERIC_DATA = "feeds numeric arrays (make_blobs, iris, random data); the estimator takes an iterable of str"
SKIPPED = {
    **dict.fromkeys([
        "check_fit_score_takes_y", "check_estimators_overwrite_params", "check_dont_overwrite_parameters",
        "check_estimators_fit_returns_self", "check_readonly_memmap_input", "check_n_features_in_after_fitting",
        "check_positive_only_tag_during_fit", "check_estimators_dtypes", "check_dtype_object",
        "check_complex_data", "check_dict_unchanged", "check_fit2d_predict1d", "check_methods_subset_invariance",
        "check_methods_sample_order_invariance", "check_fit2d_1sample", "check_fit2d_1feature", "check_fit1d",
        "check_transformer_general", "check_transformer_data_not_an_array", "check_transformers_unfitted",
        "check_pipeline_consistency", "check_transformer_preserve_dtypes", "check_estimators_empty_data_messages",
        "check_estimators_nan_inf", "check_nonsquare_error", "check_estimators_pickle",
        "check_estimators_partial_fit_n_features", "check_estimators_data_not_an_array", "check_transformer_n_iter",
        "check_fit_idempotent", "check_fit_check_is_fitted", "check_n_features_in", "check_requires_y_none",
        "check_fit_non_negative", "check_get_feature_names_out_error", "check_transformer_get_feature_names_out",
        "check_f_contiguous_array_estimator", "check_inplace_ensure_writeable", "check_param_validation",
        "check_estimator_sparse_tag", "check_estimator_sparse_matrix", "check_estimator_sparse_array",
        "check_dataframe_column_names_consistency", "check_transformer_get_feature_names_out_pandas",
    ], NUMERIC_DATA),
    **dict.fromkeys([
        "check_set_output_transform", "check_set_output_transform_pandas", "check_global_output_transform_pandas",
        "check_set_output_transform_polars", "check_global_set_output_transform_polars",
    ], "set_output: the output is a sparse matrix, which pandas and polars containers cannot wrap "
       "(like scikit-learn's own TfidfVectorizer, the estimator has no set_output)"),
    **dict.fromkeys([
        "check_array_api_input", "check_array_api_input_and_values", "check_array_api_mixed_inputs",
        "check_array_api_same_namespace",
    ], "array API: documents are str, not numeric arrays of an array namespace"),
    **dict.fromkeys([
        "check_sample_weights_pandas_series", "check_sample_weights_not_an_array", "check_sample_weights_list",
        "check_all_zero_sample_weights_error", "check_sample_weights_shape",
        "check_sample_weight_equivalence_on_dense_data", "check_sample_weight_equivalence_on_sparse_data",
        "check_sample_weights_not_overwritten",
    ], "sample_weight: fit takes none"),
    **dict.fromkeys([
        "check_supervised_y_no_nan", "check_supervised_y_2d", "check_classifier_multioutput",
        "check_regressor_multioutput", "check_classifiers_one_label", "check_classifiers_one_label_sample_weights",
        "check_classifiers_train", "check_classifiers_multilabel_representation_invariance",
        "check_classifiers_multilabel_output_format_predict",
        "check_classifiers_multilabel_output_format_predict_proba",
        "check_classifiers_multilabel_output_format_decision_function", "check_classifiers_predictions",
        "check_classifiers_classes", "check_regressors_int", "check_regressors_train",
        "check_regressors_no_decision_function", "check_class_weight_classifiers",
        "check_class_weight_balanced_classifiers", "check_class_weight_balanced_linear_classifier",
        "check_sparsify_coefficients", "check_classifier_data_not_an_array", "check_regressor_data_not_an_array",
        "check_classifiers_regression_target", "check_decision_proba_consistency",
        "check_classifier_not_supporting_multiclass", "check_non_transformer_estimators_n_iter",
    ], "classifiers and regressors only"),
    **dict.fromkeys([
        "check_clustering", "check_clusterer_compute_labels_predict", "check_outlier_corruption",
        "check_outliers_train", "check_outlier_contamination", "check_outliers_fit_predict",
    ], "clusterers and outlier detectors only"),
    "check_transformers_unfitted_stateless": "transformers that need no fit only (requires_fit=False)",
}


@pytest.mark.parametrize("check", APPLICABLE)
def test_applicable_estimator_check(check):
    getattr(estimator_checks, check)(TfidfVectorizer.__name__, TfidfVectorizer())


def test_check_estimator_declines_text_input_as_for_scikit_learns_vectorizers():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        estimator_checks.check_estimator(TfidfVectorizer())
    assert any("Can't test estimator TfidfVectorizer" in str(w.message) for w in caught)


def test_every_check_of_this_scikit_learn_is_run_or_listed_as_skipped():
    checks = {name for name, value in vars(estimator_checks).items()
              if name.startswith("check_") and name != "check_estimator"
              and getattr(value, "__module__", None) == estimator_checks.__name__}
    unlisted = checks - set(APPLICABLE) - set(SKIPPED)
    if unlisted:
        raise SkipTest(f"checks new in this scikit-learn, neither run nor listed: {sorted(unlisted)}")
    assert not set(APPLICABLE) & set(SKIPPED)


# Text versions of the numeric checks that guard behaviour a text vectorizer has too.

def test_fit_returns_self_and_does_not_change_parameters_or_add_public_attributes(corpus):
    vectorizer = TfidfVectorizer(min_df=2.0, cleaning="training")
    params = vectorizer.get_params()
    before = set(vars(vectorizer))
    assert vectorizer.fit(corpus[:200]) is vectorizer
    assert vectorizer.get_params() == params
    added = set(vars(vectorizer)) - before
    assert added and all(name.startswith("_") for name in added)


def test_fit_is_idempotent_and_y_is_ignored(corpus):
    documents = corpus[:200]
    once = TfidfVectorizer().fit(documents, y=np.arange(200)).transform(documents)
    twice = TfidfVectorizer().fit(documents).fit(documents).transform(documents)
    assert (once != twice).nnz == 0
    assert (clone(TfidfVectorizer()).fit_transform(documents, None) != once).nnz == 0


def test_transform_does_not_depend_on_the_other_documents_or_their_order(corpus):
    vectorizer = TfidfVectorizer().fit(corpus[:200])
    documents = corpus[200:260]
    whole = vectorizer.transform(documents)
    reversed_rows = vectorizer.transform(documents[::-1])[::-1]
    assert (whole[10:20] != vectorizer.transform(documents[10:20])).nnz == 0
    assert (whole != reversed_rows).nnz == 0


def test_unfitted_transform_raises_not_fitted_error_and_pickling_keeps_the_model(corpus):
    with pytest.raises(NotFittedError):
        TfidfVectorizer().transform(corpus[:2])
    vectorizer = TfidfVectorizer().fit(corpus[:100])
    restored = pickle.loads(pickle.dumps(vectorizer))
    assert (restored.transform(corpus[100:150]) != vectorizer.transform(corpus[100:150])).nnz == 0
