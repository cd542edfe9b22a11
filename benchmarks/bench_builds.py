"""Two builds of the native module side by side on the native work of every benchmark.

Each build is a folder holding a built `_ordwen_preprocessing_native_bindings*.so` (for example
`build/<tag>/` after `scripts/build.sh`, or a CMake build folder with other options, such as
`-DPP_USE_MIMALLOC=OFF`). Every round runs one fresh interpreter per build, in alternating order,
with that folder first on the module path; each times the same workloads on the same texts.
Prints min and median per workload, the peak RSS of each child, the machine's load, and B / A.

Not part of the test suite. Usage:

    python benchmarks/bench_builds.py BUILD_A BUILD_B [--rounds N] [--docs N]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
from pathlib import Path

from common import corpus_path

WORKLOADS = """
import json, resource, sys, time
import _ordwen_preprocessing_native_bindings as native
from common import load_corpus

texts = [text for text in load_corpus() if text.encode("utf-8", "surrogatepass").decode("utf-8", "ignore") == text]
texts = texts[:int(sys.argv[1])]

times = {}
def timed(name, function, *args):
    start = time.perf_counter()
    result = function(*args)
    times[name] = time.perf_counter() - start
    return result

params = native.NativeVectorizerParams(2.0, 0.95, True)
tokens = timed("tokenize", native.tokenize, texts)
timed("clean_batch Training", native.NativeTextCleaner(native.NativeCleaningMode.Training).clean_batch, texts)
model, _ = timed("fit_transform", native.NativeTfidfVectorizer.fit_transform, texts, params)
timed("transform", model.transform, texts)

def build_in_batches():
    builder = native.NativeTfidfVectorizerBuilder(params)
    batch = max(1, len(texts) // 20)
    for start in range(0, len(texts), batch):
        builder.partial_fit(texts[start:start + batch])
    return builder.finalize()
timed("builder: 20 batches + finalize", build_in_batches)
timed("chunk_batch", native.NativeTokenChunker().chunk_batch, tokens)
data = timed("to_bytes", model.to_bytes)
timed("from_bytes", native.NativeTfidfVectorizer.from_bytes, data)
text = timed("to_json", model.to_json)
timed("from_json", native.NativeTfidfVectorizer.from_json, text)
times["peak RSS (MiB)"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print(json.dumps(times))
"""


def run(build: Path, docs: int) -> dict[str, float]:
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join([str(build), os.environ.get("PYTHONPATH", "")]))
    result = subprocess.run([sys.executable, "-c", WORKLOADS, str(docs)], capture_output=True, text=True,
                            env=environment, check=True, cwd=Path(__file__).parent)
    return json.loads(result.stdout)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_a", type=Path)
    parser.add_argument("build_b", type=Path)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--docs", type=int, default=20000, help="texts of the corpus to use")
    options = parser.parse_args()
    for build in (options.build_a, options.build_b):
        if not list(build.glob("_ordwen_preprocessing_native_bindings*.so")):
            parser.error(f"{build} holds no built module")

    load = os.getloadavg()
    print(f"A: {options.build_a}\nB: {options.build_b}\n{options.docs} texts of {corpus_path().name}; "
          f"{options.rounds} rounds; CPUs {len(os.sched_getaffinity(0))}; "
          f"load average before: {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
    results: dict[str, list[dict[str, float]]] = {"A": [], "B": []}
    for round_number in range(options.rounds):
        order = ["A", "B"] if round_number % 2 == 0 else ["B", "A"]
        for name in order:
            build = options.build_a if name == "A" else options.build_b
            results[name].append(run(build, options.docs))
    load = os.getloadavg()
    print(f"load average after: {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}\n")
    print(f"{'workload':32} {'A min':>9} {'A median':>9} {'B min':>9} {'B median':>9} {'B/A min':>8} {'B/A med':>8}")
    for workload in results["A"][0]:
        a = [run_times[workload] for run_times in results["A"]]
        b = [run_times[workload] for run_times in results["B"]]
        print(f"{workload:32} {min(a):9.3f} {statistics.median(a):9.3f} {min(b):9.3f} "
              f"{statistics.median(b):9.3f} {min(b) / min(a):8.3f} {statistics.median(b) / statistics.median(a):8.3f}")


if __name__ == "__main__":
    main()
