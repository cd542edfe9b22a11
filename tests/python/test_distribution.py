"""What the installed distribution declares: its version, its command, its dependencies; and
what a source build says when the system libraries are missing."""
from __future__ import annotations

import ast
import importlib.metadata
import importlib.util
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import _ordwen_preprocessing_native_bindings as native

ROOT = Path(__file__).resolve().parents[2]
DISTRIBUTION = "ordwen-preprocessing-native"


def test_distribution_version_is_the_pep440_form_of_the_module_version():
    packaging_version = pytest.importorskip("packaging.version")
    installed = importlib.metadata.version(DISTRIBUTION)
    assert installed == str(packaging_version.Version(native.__version__))
    assert installed != native.__version__  # "0.6.0-alpha.1" is not itself a normal PEP 440 form


def test_console_script_runs_the_command_line():
    scripts = importlib.metadata.entry_points(group="console_scripts", name="ordwen-preprocess")
    assert [script.dist.name for script in scripts] == [DISTRIBUTION]
    from ordwen_preprocessing import cli
    assert next(iter(scripts)).load() is cli.main


def requirement_names(extra: str | None) -> set[str]:
    """Distributions required with no extra, or by ``extra``."""
    requirements = pytest.importorskip("packaging.requirements")
    names = set()
    for text in importlib.metadata.requires(DISTRIBUTION) or []:
        requirement = requirements.Requirement(text)
        if extra is None and requirement.marker is None or \
                extra is not None and requirement.marker is not None and requirement.marker.evaluate({"extra": extra}):
            names.add(requirement.name.lower())
    return names


@pytest.mark.parametrize("program, extra", [
    ("python/ordwen_preprocessing/cli.py", None),
    ("python/ordwen_preprocessing/_cli_progress.py", None),
    ("python/ordwen_preprocessing/_cli_features.py", None),
    ("examples/quickstart.py", "sklearn"),
    ("examples/fit_corpus_with_builder.py", None),
])
def test_imports_are_declared_dependencies(program, extra):
    """Every third-party module a program imports comes from the base requirements, or from
    the named extra."""
    tree = ast.parse((ROOT / program).read_text(encoding="utf-8"))
    imported = {alias.name.split(".")[0] for node in ast.walk(tree) if isinstance(node, ast.Import)
                for alias in node.names}
    imported |= {node.module.split(".")[0] for node in ast.walk(tree)
                 if isinstance(node, ast.ImportFrom) and node.module and node.level == 0}
    providers = importlib.metadata.packages_distributions()
    declared = requirement_names(None) | (requirement_names(extra) if extra else set())
    third_party = {name for name in imported
                   if name not in sys.stdlib_module_names and name != "ordwen_preprocessing"
                   and not name.startswith("_ordwen_preprocessing")}
    undeclared = {name for name in third_party
                  if not {d.lower() for d in providers.get(name, [name])} & declared}
    assert not undeclared, f"{program} imports {undeclared}, declared: {declared}"


# What is hidden from CMake, and the Debian packages the message must name.
MISSING_PREREQUISITES = {
    "oneTBB": (["-DCMAKE_DISABLE_FIND_PACKAGE_TBB=ON"], {}, ["libtbb-dev"]),
    "Abseil": (["-DCMAKE_DISABLE_FIND_PACKAGE_absl=ON"], {}, ["libabsl-dev"]),
    "pkg-config modules": ([], {"PKG_CONFIG_LIBDIR": "/nonexistent", "PKG_CONFIG_PATH": ""},
                           ["libre2-dev", "libxxhash-dev"]),
}


@pytest.mark.parametrize("missing", MISSING_PREREQUISITES)
def test_source_build_names_the_missing_debian_packages(tmp_path, missing):
    if shutil.which("cmake") is None:
        pytest.skip("cmake is not installed")
    definitions, environment, packages = MISSING_PREREQUISITES[missing]
    configured = subprocess.run(
        ["cmake", "-S", ROOT, "-B", tmp_path, "-DPP_BUILD_MODULE=OFF", "-DPP_USE_MIMALLOC=OFF", *definitions],
        capture_output=True, text=True, timeout=300, env={**os.environ, **environment})
    assert configured.returncode != 0
    message = " ".join(configured.stderr.split())
    assert "Missing build prerequisites" in message, configured.stderr
    assert f"apt-get install {' '.join(packages)}" in message, configured.stderr


def test_package_passes_mypy_strict():
    if importlib.util.find_spec("mypy") is None:
        pytest.skip("mypy is not installed")
    checked = subprocess.run([sys.executable, "-m", "mypy", "--strict", "python/ordwen_preprocessing/"],
                             cwd=ROOT, capture_output=True, text=True, timeout=600)
    assert checked.returncode == 0, checked.stdout + checked.stderr
