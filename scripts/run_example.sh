#!/usr/bin/env bash
# The main job: set up, build, then run the command line on the bundled sample: fit a
# model, turn the texts into TF-IDF rows, inspect the model.
set -euo pipefail
source "$(dirname "$0")/environment.sh"
cd "$ROOT"
scripts/setup.sh
scripts/build.sh

out=build/example
mkdir -p "$out"
sample=tests/data/corpus-sample.jsonl
cli="$VENV/bin/ordwen-preprocess"
run() { printf '\n$ %s\n' "ordwen-preprocess $*"; "$cli" "$@"; }
run fit "$sample" -o "$out/model.qarch" --min-df 2 --max-df 0.9 --sublinear-tf
run transform "$sample" -m "$out/model.qarch" -o "$out/features.npz"
run inspect "$out/model.qarch" --top 5
