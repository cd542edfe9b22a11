"""mypy --strict over a folder of the repository, as the tests run it."""

import importlib.util
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


def assert_passes_mypy_strict(folder: str) -> None:
    """Skips where mypy is not installed. Run from the repository root, mypy reads the
    engine's stub there, the one the tests keep in step with the module."""
    if importlib.util.find_spec("mypy") is None:
        pytest.skip("mypy is not installed")
    result = subprocess.run([sys.executable, "-m", "mypy", "--strict", folder],
                            cwd=ROOT, capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr
