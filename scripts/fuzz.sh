#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang and libFuzzer, the core under AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs each for a while:
#
#     scripts/fuzz.sh [SECONDS] [TARGET...]      (60 seconds each, every target by default)
#
# Installs clang and its fuzzer runtime from Debian when they are missing. The inputs that
# reach new code stay in build/fuzz/corpus/TARGET, so that the next run starts from them. A
# crash, a leak or a check that aborts stops the run with libFuzzer's report, and the input
# that did it is left in build/fuzz/ as crash-*, leak-* or timeout-*; replay it with
# build/fuzz/TARGET FILE.
set -euo pipefail
source "$(dirname "$0")/environment.sh"
cd "$ROOT"

seconds="${1:-60}"
[ $# -gt 0 ] && shift
ensure_debian_packages "Fuzzing prerequisites" clang libclang-rt-dev

step "Configuring and building the fuzz targets (build/fuzz)"
python_executable="$PYTHON"
[ -x "$python_executable" ] || python_executable="$(command -v python3)"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPython_EXECUTABLE="$python_executable" \
  -DPP_BUILD_MODULE=OFF -DPP_BUILD_TESTS=OFF -DPP_BUILD_FUZZERS=ON >build/fuzz-configure.log 2>&1 ||
  { cat build/fuzz-configure.log >&2; exit 1; }

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzzer.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi
ninja -C build/fuzz "${targets[@]}"

for target in "${targets[@]}"; do
  step "$target for $seconds s"
  mkdir -p "build/fuzz/corpus/$target"
  (cd build/fuzz && "./$target" -max_total_time="$seconds" -print_final_stats=1 "corpus/$target" 2>"$target.log") ||
    { tail -n 60 "build/fuzz/$target.log" >&2; exit 1; }
  grep -E "^(Done|stat::number_of_executed_units)" "build/fuzz/$target.log" || true
done
