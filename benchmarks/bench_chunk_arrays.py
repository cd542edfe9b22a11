"""chunk_arrays on flat NumPy arrays against NativeTokenChunker.chunk_batch on lists.

100,000 sequences of 2,000 tokens (a few hundred distinct sequences of realistic ids, repeated,
as in bench_chunker.py), cut with the default parameters. Both sides get the batch in slices of
SLICE sequences, so that chunk_batch's lists of ints stay within the machine's memory; chunk_batch
gets lists of ints and returns them, chunk_arrays gets one uint32 array with int64 offsets and
returns three arrays. Rounds alternate which side goes first; prints min and median per side and
their ratio (target: chunk_arrays at least 5x faster), after checking that both cut the same
windows.
"""
import sys
import time

import numpy as np

import _ordwen_preprocessing_native_bindings as native
from common import print_load, print_times, ratios
from ordwen_preprocessing import chunk_arrays

COUNT = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
LENGTH = 2_000
SLICE = 10_000
DISTINCT = 256
TARGET = 5.0


def seconds(function):
    start = time.perf_counter()
    function()
    return time.perf_counter() - start


def main() -> None:
    rng = np.random.default_rng(3)
    distinct = rng.integers(0, 200_000, size=(DISTINCT, LENGTH), dtype=np.uint32)
    distinct_lists = distinct.tolist()
    slice_lists = [distinct_lists[i % DISTINCT] for i in range(SLICE)]
    slice_tokens = np.ascontiguousarray(distinct[np.arange(SLICE) % DISTINCT]).reshape(-1)
    slice_offsets = np.arange(SLICE + 1, dtype=np.int64) * LENGTH
    slices = COUNT // SLICE
    chunker = native.NativeTokenChunker()

    # The same windows on one slice.
    chunk_tokens, chunk_offsets, sequence_offsets = chunk_arrays(slice_tokens, slice_offsets)
    batched = chunker.chunk_batch(slice_lists[:50])
    for j in range(50):
        chunks = [chunk_tokens[chunk_offsets[i]:chunk_offsets[i + 1]].tolist()
                  for i in range(sequence_offsets[j], sequence_offsets[j + 1])]
        assert chunks == batched[j], j
    windows = int(sequence_offsets[-1]) * slices

    def run_batch() -> None:
        for _ in range(slices):
            chunker.chunk_batch(slice_lists)

    def run_arrays() -> None:
        for _ in range(slices):
            chunk_arrays(slice_tokens, slice_offsets)

    batch_times, array_times = [], []
    for round_number in range(ROUNDS):
        sides = [(batch_times, run_batch), (array_times, run_arrays)]
        for times, run in sides if round_number % 2 == 0 else sides[::-1]:
            times.append(seconds(run))

    print(f"{slices * SLICE} sequences of {LENGTH} tokens in slices of {SLICE}, {windows} chunks")
    print_load(ROUNDS)
    print_times([("chunk_batch (lists)", batch_times), ("chunk_arrays (NumPy)", array_times)])
    ratio_min, ratio_median = ratios(batch_times, array_times)
    verdict = "meets" if ratio_min >= TARGET else "misses"
    print(f"speed-up (chunk_batch / chunk_arrays): min {ratio_min:.1f}x  median {ratio_median:.1f}x "
          f"({verdict} the {TARGET:.0f}x target)")


if __name__ == "__main__":
    main()
