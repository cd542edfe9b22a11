#!/usr/bin/env bash
# Prepares the checkout for building and testing: the Debian build prerequisites that are
# missing, then the project's virtual environment .venv with the build requirements of
# pyproject.toml. Nothing goes into the system's Python; safe to run again.
set -euo pipefail
source "$(dirname "$0")/environment.sh"
cd "$ROOT"

APT_PACKAGES=(build-essential cmake ninja-build pkg-config
              libre2-dev libtbb-dev libabsl-dev libxxhash-dev libgtest-dev)
# A Debian python3 makes virtual environments only with python3-venv.
python3 -c 'import ensurepip, venv' 2>/dev/null || APT_PACKAGES+=(python3-venv)

ensure_debian_packages "Debian build prerequisites" "${APT_PACKAGES[@]}"

if [ ! -x "$PYTHON" ]; then
  python3 -c 'import sys; sys.exit(sys.version_info < (3, 10))' ||
    { echo "$(python3 --version) is too old: the package needs Python 3.10 or newer as python3" >&2; exit 1; }
  step "Virtual environment: creating .venv with $(python3 --version)"
  python3 -m venv "$VENV"
else
  step "Virtual environment: .venv ($("$PYTHON" --version))"
fi

# The build requirements, read from pyproject.toml so that they are written in one place.
mapfile -t build_requirements < <("$PYTHON" - <<'PY'
try:
    import tomllib
except ImportError:  # Python 3.10
    from pip._vendor import tomli as tomllib
with open("pyproject.toml", "rb") as file:
    print("\n".join(tomllib.load(file)["build-system"]["requires"]))
PY
)
step "Build requirements in .venv: ${build_requirements[*]}"
"$PYTHON" -m pip install -q "${build_requirements[@]}"
