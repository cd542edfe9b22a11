"""Tests of the Python package ordwen_preprocessing (a package, so that its conftest does not
shadow tests/python/conftest.py under the module name conftest)."""
