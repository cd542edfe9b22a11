"""The package passes mypy --strict, every public name has a NumPy-style docstring, and the
docstrings' examples run."""
import doctest
import importlib
import inspect
import pkgutil
from pathlib import Path

import pytest

import ordwen_preprocessing
from type_checking import assert_passes_mypy_strict

ROOT = Path(__file__).resolve().parents[3]
PACKAGE = ROOT / "python" / "ordwen_preprocessing"
MODULES = [f"ordwen_preprocessing.{info.name}" for info in pkgutil.iter_modules(ordwen_preprocessing.__path__)]


def test_package_passes_mypy_strict():
    assert_passes_mypy_strict("python/ordwen_preprocessing")


def test_package_ships_its_type_marker():
    assert (Path(ordwen_preprocessing.__file__).parent / "py.typed").is_file()


@pytest.mark.parametrize("module", MODULES)
def test_docstring_examples_run(module):
    failures, attempted = doctest.testmod(importlib.import_module(module), optionflags=doctest.ELLIPSIS)
    assert failures == 0


def public_callables():
    for name in ordwen_preprocessing.__all__:
        value = getattr(ordwen_preprocessing, name)
        if inspect.isclass(value) and name != "CleaningMode":
            yield name, value
            for member, attribute in vars(value).items():
                if not member.startswith("_") and (callable(attribute) or isinstance(attribute, property)):
                    yield f"{name}.{member}", getattr(value, member)
        elif callable(value) and name != "CleaningMode":
            yield name, value


@pytest.mark.parametrize("name, value", list(public_callables()), ids=lambda v: v if isinstance(v, str) else "")
def test_public_names_have_numpy_style_docstrings(name, value):
    doc = inspect.getdoc(value)
    assert doc, f"{name} has no docstring"
    signature = inspect.signature(value) if callable(value) and not isinstance(value, property) else None
    takes_arguments = signature is not None and any(p for p in signature.parameters if p not in ("self", "cls"))
    if takes_arguments:
        assert "Parameters\n----------" in doc, name
    if inspect.isfunction(value) and signature.return_annotation not in (None, "None"):
        assert "Returns\n-------" in doc, name
