# Sourced by the other scripts: where the project's virtual environment lives, and settings
# that keep pip and the tools it runs from writing outside the checkout.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv"
PYTHON="$VENV/bin/python"

export PIP_CACHE_DIR="$ROOT/.cache/pip"
export XDG_CACHE_HOME="$ROOT/.cache"
export PIP_DISABLE_PIP_VERSION_CHECK=1
export PIP_ROOT_USER_ACTION=ignore
export PIP_NO_INPUT=1
# Temporary files (compilers, pip's build folders, pytest's tmp_path) stay in the checkout too.
export TMPDIR="$ROOT/build/tmp"
mkdir -p "$TMPDIR"

step() { printf '==> %s\n' "$*"; }
