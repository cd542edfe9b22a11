"""The fit on a 2-worker Dask LocalCluster against the one-process fit.

The dev corpus is repeated to at least 250,000 documents. Both sides start from the JSON-lines
file: the one-process side reads and parses it and fits with TfidfVectorizer; the cluster side
has its workers read and parse their blocks of the file (dask.bag.read_text, the file listed
once per repetition) and runs ordwen_preprocessing.dask.fit, which counts one state per block,
merges the states by a tree reduction on the workers and finalizes on the client. Rounds
alternate which side goes first (the cluster is started once, outside the timings). Prints
min and median per side and their ratio (target: the cluster fit at most 1.5x the one-process
fit on this machine), after checking the two models are byte for byte the same; then the peak
memory of each worker and of a one-process fit, the serialized state sizes and the bytes the
workers moved between themselves and to the client.
"""
import json
import resource
import sys
import time

from common import corpus_path, print_load, print_times, ratios, run_child

import dask
import dask.bag
import distributed

import ordwen_preprocessing.dask as ordwen_dask
from ordwen_preprocessing import DocumentFrequencies, TfidfVectorizer
from ordwen_preprocessing.dask import _count_partition, _partitions

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 3
MIN_DOCS = 250_000
BLOCK_BYTES = 8_000_000
SETTINGS = dict(min_df=2.0, max_df=0.95, sublinear_tf=True)
TARGET = 1.5

ONE_PROCESS_FIT = """
import json, sys
from ordwen_preprocessing import TfidfVectorizer
texts = [json.loads(line) for path in sys.argv[2:] for line in open(path, encoding="utf-8") if line.strip()]
TfidfVectorizer(**json.loads(sys.argv[1])).fit(texts)
"""


def seconds(function):
    start = time.perf_counter()
    result = function()
    return time.perf_counter() - start, result


def repeated_paths() -> list[str]:
    with corpus_path().open(encoding="utf-8") as lines:
        documents = sum(1 for line in lines if line.strip())
    return [str(corpus_path())] * -(-MIN_DOCS // documents)


def one_process_fit(paths: list[str]) -> TfidfVectorizer:
    texts = [json.loads(line) for path in paths for line in open(path, encoding="utf-8") if line.strip()]
    return TfidfVectorizer(**SETTINGS).fit(texts)


def documents_bag(paths: list[str]) -> dask.bag.Bag:
    return dask.bag.read_text(paths, blocksize=BLOCK_BYTES).filter(str.strip).map(json.loads)


def worker_peak_mib() -> float:
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def incoming_bytes(dask_worker: distributed.Worker) -> int:
    log = getattr(dask_worker, "transfer_incoming_log", None) or getattr(dask_worker, "incoming_transfer_log", [])
    return sum(entry.get("total", 0) for entry in log)


def main() -> None:
    paths = repeated_paths()
    # Peak memory of a one-process fit, in a fresh interpreter before any worker exists.
    _, one_process_peak, _ = run_child(ONE_PROCESS_FIT, json.dumps(SETTINGS), *paths)

    with distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        bag = documents_bag(paths)
        documents = bag.count().compute()
        local_times, cluster_times = [], []
        local_model = cluster_model = None
        for round_number in range(ROUNDS):
            sides = ["local", "cluster"] if round_number % 2 == 0 else ["cluster", "local"]
            for side in sides:
                if side == "local":
                    elapsed, local_model = seconds(lambda: one_process_fit(paths))
                    local_times.append(elapsed)
                else:
                    elapsed, cluster_model = seconds(lambda: ordwen_dask.fit(documents_bag(paths), **SETTINGS))
                    cluster_times.append(elapsed)
        assert cluster_model.native_.to_bytes() == local_model.native_.to_bytes()
        peaks = client.run(worker_peak_mib)
        moved_during_fits = sum(client.run(incoming_bytes).values())

        # Sizes, measured apart from the timings: every partition's state, then the merged one.
        partition_states = dask.compute(*[dask.delayed(_count_partition)(part, i, None)
                                          for i, part in enumerate(_partitions(documents_bag(paths)))])
        merged = DocumentFrequencies.from_bytes(partition_states[0])
        for state in partition_states[1:]:
            merged.merge(DocumentFrequencies.from_bytes(state))
        merged_bytes = merged.to_bytes()

    print(f"corpus: {corpus_path().name} x {len(paths)} = {documents} documents, "
          f"{len(partition_states)} partitions of up to {BLOCK_BYTES / 1e6:.0f} MB; "
          f"model: {local_model.native_.num_features} features")
    print_load(ROUNDS)
    print_times([("one process", local_times), ("2-worker cluster", cluster_times)], digits=2)
    ratio_min, ratio_median = ratios(cluster_times, local_times)
    verdict = "within" if ratio_min <= TARGET else "above"
    print(f"ratio (cluster / one process): min {ratio_min:.2f}x  median {ratio_median:.2f}x "
          f"({verdict} the {TARGET:.1f}x target); the fitted archives are identical")
    print(f"peak memory: one-process fit {one_process_peak} MiB; workers "
          + ", ".join(f"{peak:.0f} MiB" for peak in peaks.values()))
    sizes = [len(state) for state in partition_states]
    print(f"serialized states: per partition {min(sizes) / 1e6:.1f} to {max(sizes) / 1e6:.1f} MB "
          f"({sum(sizes) / 1e6:.1f} MB in all); merged {len(merged_bytes) / 1e6:.1f} MB for "
          f"{merged.raw_vocab_size} distinct n-grams ({len(merged_bytes) / merged.raw_vocab_size:.2f} bytes each)")
    print(f"bytes moved between workers over {ROUNDS} cluster fits: {moved_during_fits / 1e6:.1f} MB "
          f"({moved_during_fits / ROUNDS / 1e6:.1f} MB per fit); to the client: the merged state per fit")


if __name__ == "__main__":
    main()
