#!/usr/bin/env bash
# Builds the extension module and the package and installs them into .venv, with the
# run-time dependencies, or with an extra's too: scripts/build.sh [EXTRA] (e.g. dev).
set -euo pipefail
source "$(dirname "$0")/environment.sh"
cd "$ROOT"

target="."
[ $# -gt 0 ] && target=".[$1]"
step "Building and installing $target into .venv"
"$PYTHON" -m pip install -q --no-build-isolation "$target"
