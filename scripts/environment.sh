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

# ensure_debian_packages WHAT PACKAGE...: installs the packages that are missing, with sudo when
# not root; says in one line what it does (WHAT names them) and keeps apt's output in
# build/apt.log, shown only on failure.
ensure_debian_packages() {
  local what="$1"
  shift
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    step "$what: all present"
    return
  fi
  step "$what: installing ${missing[*]}"
  local sudo="" log="$ROOT/build/apt.log"
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  if ! { $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq \
           --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
  fi
}
