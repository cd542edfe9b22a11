#!/usr/bin/env bash
# Sets up, builds, and runs every test: the C++ unit tests (plain, then under
# AddressSanitizer + UndefinedBehaviorSanitizer) and the Python tests, in .venv.
set -euo pipefail
source "$(dirname "$0")/environment.sh"
cd "$ROOT"
scripts/setup.sh
scripts/build.sh dev

jobs=$(nproc)
for variant in release asan; do
  sanitize=OFF
  [ "$variant" = asan ] && sanitize=ON
  step "C++ unit tests ($variant)"
  # The environment's interpreter, not the first on PATH: the build takes mimalloc from the
  # cmeel-mimalloc wheel that setup.sh installs into .venv.
  cmake -S . -B "build/tests-$variant" -G Ninja -DPP_BUILD_MODULE=OFF -DPP_BUILD_TESTS=ON \
        -DPython_EXECUTABLE="$PYTHON" -DPP_SANITIZE=$sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "build/tests-$variant" -j "$jobs"
  (cd "build/tests-$variant" && ctest --output-on-failure)
done

step "Python tests"
"$PYTHON" -m pytest -q tests/python
