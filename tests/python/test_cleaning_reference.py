"""The reference cleaner, the oracle of the differential test, on the documented
cleaning examples, so that an agreement with it means something."""

import re

import pytest

import cleaning_reference
import cleaning_samples

# (input, Training result, Inference result)
DOCUMENTED_CASES = cleaning_samples.cleaning_cases()


@pytest.mark.parametrize("engine", [cleaning_reference.regex, re], ids=["regex", "re"])
def test_reference_cleans_documented_cases(engine):
    assert DOCUMENTED_CASES
    training = cleaning_reference.ReferenceCleaner(training=True, engine=engine)
    inference = cleaning_reference.ReferenceCleaner(training=False, engine=engine)
    for text, training_result, inference_result in DOCUMENTED_CASES:
        assert training.clean(text) == training_result, text
        assert inference.clean(text) == inference_result, text
