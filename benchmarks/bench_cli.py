"""`ordwen-preprocess fit` on the dev corpus against the same fit through the Python API.

Both sides read the JSON-lines corpus line by line in batches of the same size, clean each
batch in the Training mode, feed it to NativeTfidfVectorizerBuilder, finalize and save the
model as .qarch; the API side does it in one Python process of its own. Each run is a fresh
child process, so that its wall time includes starting the interpreter and its peak resident
memory (ru_maxrss from wait4) belongs to that run alone. Rounds alternate which side runs
first. Prints min and median of both, the ratios against the targets, and the machine's load.

Targets: command line time <= 1.15x the API's, peak memory <= 1.2x the API's.
Not part of the test suite. Usage: python benchmarks/bench_cli.py [--rounds N] [--batch-size N]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import common

ALSO_DEV_CORPUS = Path("/work/shared/data/corpus-dev.jsonl")
FIT_OPTIONS = ("--min-df", "2", "--max-df", "0.95", "--sublinear-tf")
TIME_RATIO_TARGET = 1.15
MEMORY_RATIO_TARGET = 1.2

API_FIT = """
import json, sys
from itertools import islice
import _ordwen_preprocessing_native_bindings as native

corpus, model, batch_size = sys.argv[1], sys.argv[2], int(sys.argv[3])
cleaner = native.NativeTextCleaner(native.NativeCleaningMode.Training)
builder = native.NativeTfidfVectorizerBuilder(native.NativeVectorizerParams(2.0, 0.95, True))
with open(corpus, "rb") as lines:
    while batch := [json.loads(line) for line in islice(lines, batch_size) if not line.isspace()]:
        builder.partial_fit(cleaner.clean_batch(batch))
builder.finalize().save(model)
"""


def corpus_path() -> Path:
    return next((path for path in (common.DEV_CORPUS, ALSO_DEV_CORPUS) if path.exists()), common.SAMPLE_CORPUS)


def cli_command() -> list[str]:
    script = Path(sys.executable).parent / "ordwen-preprocess"
    return [str(script)] if script.exists() else [sys.executable, "-m", "ordwen_preprocessing"]


def measure(command: list[str]) -> tuple[float, float]:
    """(wall seconds, peak RSS in MiB) of one child process."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    errors = process.stderr.read().decode() if process.stderr else ""
    if process.returncode != 0:
        raise RuntimeError(f"{command[:3]} failed: {errors}")
    return seconds, usage.ru_maxrss / 1024


def load() -> str:
    return " ".join(f"{value:.2f}" for value in os.getloadavg())


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--batch-size", type=int, default=5000, help="documents per batch, both sides")
    options = parser.parse_args()

    corpus = corpus_path()
    with corpus.open("rb") as lines:
        documents = sum(1 for line in lines if not line.isspace())
    print(f"corpus: {corpus} ({documents:,} documents, {corpus.stat().st_size / 1e6:.1f} MB); "
          f"batches of {options.batch_size}; {options.rounds} rounds; CPUs {len(os.sched_getaffinity(0))}")
    print(f"load average before: {load()}")

    with tempfile.TemporaryDirectory() as folder:
        api_model, cli_model = Path(folder) / "api.qarch", Path(folder) / "cli.qarch"
        sides = {
            "api": [sys.executable, "-c", API_FIT, str(corpus), str(api_model), str(options.batch_size)],
            "cli": [*cli_command(), "fit", str(corpus), "-o", str(cli_model), *FIT_OPTIONS, "-q",
                    "--batch-size", str(options.batch_size)],
        }
        runs: dict[str, list[tuple[float, float]]] = {"api": [], "cli": []}
        for round_number in range(options.rounds):
            order = ["api", "cli"] if round_number % 2 == 0 else ["cli", "api"]
            for side in order:
                runs[side].append(measure(sides[side]))
            print(f"round {round_number + 1}: " + ", ".join(
                f"{side} {runs[side][-1][0]:.2f} s {runs[side][-1][1]:.0f} MiB" for side in ("api", "cli")))

        import _ordwen_preprocessing_native_bindings as native
        same = (native.NativeTfidfVectorizer.load(str(api_model)).to_json()
                == native.NativeTfidfVectorizer.load(str(cli_model)).to_json())

    print(f"load average after: {load()}")
    print(f"same model from both sides: {same}")
    print(f"\n{'':10}{'min s':>9}{'median s':>10}{'min MiB':>9}{'median MiB':>12}")
    for side, label in (("api", "Python API"), ("cli", "command line")):
        seconds = [run[0] for run in runs[side]]
        peaks = [run[1] for run in runs[side]]
        print(f"{label:12}{min(seconds):7.2f}{statistics.median(seconds):10.2f}"
              f"{min(peaks):9.0f}{statistics.median(peaks):12.0f}")

    def ratio(index: int, pick) -> float:
        return pick([run[index] for run in runs["cli"]]) / pick([run[index] for run in runs["api"]])

    time_min, time_median = ratio(0, min), ratio(0, statistics.median)
    memory_min, memory_median = ratio(1, min), ratio(1, statistics.median)
    print(f"\ntime ratio command line / API: min {time_min:.3f}x, median {time_median:.3f}x "
          f"(target <= {TIME_RATIO_TARGET}x: {'met' if time_median <= TIME_RATIO_TARGET else 'NOT met'})")
    print(f"peak memory ratio command line / API: min {memory_min:.3f}x, median {memory_median:.3f}x "
          f"(target <= {MEMORY_RATIO_TARGET}x: {'met' if memory_median <= MEMORY_RATIO_TARGET else 'NOT met'})")


if __name__ == "__main__":
    main()
