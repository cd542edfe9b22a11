"""Fixtures of the package tests: the bundled sample corpus (from tests/python/conftest.py),
a small training / new split of it, and labels to train a classifier on."""
import pytest


@pytest.fixture(scope="session")
def train_texts(corpus):
    return corpus[:600]


@pytest.fixture(scope="session")
def new_texts(corpus):
    return corpus[600:800]


@pytest.fixture(scope="session")
def labels(train_texts):
    """A learnable binary label: whether the text mentions a year-like number."""
    import re

    return [int(bool(re.search(r"\b(19|20)\d\d\b", text))) for text in train_texts]
