"""fit_transform and transform of the dev corpus repeated to 60,000 documents, against peers.

Contenders, each in its own fresh child process (so that its peak memory reads on its own),
interleaved round by round:
- ours, on 2 cores and pinned to 1 core: `NativeTfidfVectorizer.fit_transform`, then
  `transform` of the same texts with the fitted model;
- tiktoken + scikit-learn: `encode_ordinary_batch`, then `TfidfVectorizer` over the packed
  2-, 3- and 4-gram keys (fit_transform, then tokens + transform);
- the fastest exact pipeline we could assemble from installable parts: fastokens' flat ids,
  the n-grams packed into 64-bit integers (token ids replaced by their order-keeping ranks;
  the first three ranks packed and ranked again, since four take 68 bits on the dev corpus),
  `np.unique` passes for the keys, the vocabulary and the counts, and scikit-learn's
  `TfidfTransformer`. Its matrix is checked against ours before the rounds.

Every contender imports its libraries and loads its vocabulary (a warm-up encode) before the
clock starts and before the memory baseline is read, so that neither the time nor the peak
memory holds a one-off start-up cost of one side only.

    python3 bench_vectorizer.py [--docs 60000] [--rounds 5]
"""
import argparse
import statistics
import sys

from common import load_line, min_median, ratio_line, run_child

MIN_DF, MAX_DF, SUBLINEAR_TF = 2.0, 0.95, True
NGRAM_SIZES = (2, 3, 4)
# How far the fast pipeline's double-precision weights may sit from our single-precision ones.
MAX_RELATIVE_DIFFERENCE = 1e-4


def ngram_keys(tokens):
    """The keys of the native vectorizer, as Python ints: token i in bits 32i to 32i+31."""
    keys = []
    for n in NGRAM_SIZES:
        for s in range(len(tokens) - n + 1):
            window = tokens[s:s + n]
            key = window[0] | window[1] << 32
            if n > 2:
                key |= window[2] << 64
            if n > 3:
                key |= window[3] << 96
            keys.append(key)
    return keys


def df_threshold(value: float, docs: int, proportion: bool) -> int:
    import math

    import numpy as np

    return int(math.ceil(np.float32(docs) * np.float32(value))) if proportion else int(value)


def fast_exact_pipeline(texts, tokenizer):
    """fastokens + NumPy + TfidfTransformer: the same matrix as ours, as a scipy CSR matrix."""
    import numpy as np
    import scipy.sparse as sp
    from sklearn.feature_extraction.text import TfidfTransformer

    flat, offsets = tokenizer.encode_batch_flat(texts)
    ids = np.frombuffer(flat, np.uint32)
    offsets = np.frombuffer(offsets, np.uint64).astype(np.int64)
    docs = len(offsets) - 1
    # Ranks keep the order of the ids and map id 0 to 0, so packed ranks sort and collide
    # exactly like the packed ids (a trailing id 0 vanishes into the shorter n-gram).
    distinct = np.union1d(np.zeros(1, np.uint32), ids)
    bits = max(1, int(len(distinct) - 1).bit_length())
    ranks = np.searchsorted(distinct, ids).astype(np.uint64)
    doc_of = np.repeat(np.arange(docs, dtype=np.int64), np.diff(offsets))
    ends = offsets[1:][doc_of]
    # Four ranks of the dev corpus's 66,000 ids take 68 bits: the first three are packed and
    # replaced by their own order-keeping rank, then the fourth goes above that rank.
    firsts, lasts, key_docs = [], [], []
    for n in NGRAM_SIZES:
        starts = np.flatnonzero(np.arange(len(ids) - n + 1) + n <= ends[:len(ids) - n + 1])
        first = ranks[starts].copy()
        for k in range(1, min(n, 3)):
            first |= ranks[starts + k] << np.uint64(bits * k)
        firsts.append(first)
        lasts.append(ranks[starts + 3] if n == 4 else np.zeros(len(starts), np.uint64))
        key_docs.append(doc_of[starts])
    triples, triple_rank = np.unique(np.concatenate(firsts), return_inverse=True)
    triple_bits = max(1, int(len(triples) - 1).bit_length())
    if triple_bits + bits > 64:
        raise RuntimeError(f"{len(triples)} distinct first-three-token prefixes do not pack into 64 bits")
    keys = triple_rank.astype(np.uint64) | np.concatenate(lasts) << np.uint64(triple_bits)
    key_docs = np.concatenate(key_docs)
    vocabulary, column = np.unique(keys, return_inverse=True)
    cells, counts = np.unique(key_docs * len(vocabulary) + column, return_counts=True)
    rows, columns = np.divmod(cells, len(vocabulary))
    frequency = np.bincount(columns, minlength=len(vocabulary))
    kept = (frequency >= df_threshold(MIN_DF, docs, MIN_DF < 1.0)) & \
           (frequency <= df_threshold(MAX_DF, docs, MAX_DF <= 1.0))
    new_column = np.cumsum(kept) - 1
    stored = kept[columns]
    indptr = np.zeros(docs + 1, np.int64)
    np.cumsum(np.bincount(rows[stored], minlength=docs), out=indptr[1:])
    counts_matrix = sp.csr_matrix((counts[stored].astype(np.float32), new_column[columns[stored]], indptr),
                                  shape=(docs, int(kept.sum())))
    return TfidfTransformer(sublinear_tf=SUBLINEAR_TF).fit_transform(counts_matrix)


OURS = """
import sys, time
import numpy
from common import load_corpus, peak_rss_mib
import _ordwen_preprocessing_native_bindings as native
texts = load_corpus(int(sys.argv[1]))[: int(sys.argv[1])]
native.tokenize(["warm up"])  # as the peers: libraries imported and the vocabulary loaded before the clock
base = peak_rss_mib()
start = time.perf_counter()
vectorizer, (shape, data, indices, indptr) = native.NativeTfidfVectorizer.fit_transform(
    texts, native.NativeVectorizerParams(2.0, 0.95, True))
fit_seconds = time.perf_counter() - start
peak = peak_rss_mib() - base
del data, indices, indptr
start = time.perf_counter()
vectorizer.transform(texts)
print(fit_seconds, peak, time.perf_counter() - start)
"""

SCIKIT_LEARN = """
import sys, time
import numpy as np
from sklearn.feature_extraction.text import TfidfVectorizer
from bench_vectorizer import ngram_keys
from common import load_corpus, peak_rss_mib, reference_encoding
texts = load_corpus(int(sys.argv[1]))[: int(sys.argv[1])]
encoding = reference_encoding()
encoding.encode_ordinary("warm up")
base = peak_rss_mib()
start = time.perf_counter()
tokens = encoding.encode_ordinary_batch(texts, num_threads=2)
model = TfidfVectorizer(analyzer=ngram_keys, min_df=2, max_df=0.95, sublinear_tf=True, dtype=np.float32)
matrix = model.fit_transform(tokens)
fit_seconds = time.perf_counter() - start
peak = peak_rss_mib() - base
del tokens, matrix
start = time.perf_counter()
model.transform(encoding.encode_ordinary_batch(texts, num_threads=2))
print(fit_seconds, peak, time.perf_counter() - start)
"""

FAST = """
import sys, time
import fastokens
from bench_vectorizer import fast_exact_pipeline
from common import VOCABULARY, load_corpus, peak_rss_mib
texts = load_corpus(int(sys.argv[1]))[: int(sys.argv[1])]
tokenizer = fastokens.Tokenizer.from_tiktoken(str(VOCABULARY), encoding="o200k_base")
tokenizer.encode_batch_flat(["warm up"])
base = peak_rss_mib()
start = time.perf_counter()
fast_exact_pipeline(texts, tokenizer)
print(time.perf_counter() - start, peak_rss_mib() - base, 0)
"""


def check_fast_pipeline(docs: int) -> str:
    """Ours and the fast pipeline on the same texts: same structure, same values to float32 rounding."""
    import fastokens
    import numpy as np

    import _ordwen_preprocessing_native_bindings as native
    from common import VOCABULARY, load_corpus

    texts = load_corpus(docs)[:docs]
    _, (shape, data, indices, indptr) = native.NativeTfidfVectorizer.fit_transform(
        texts, native.NativeVectorizerParams(MIN_DF, MAX_DF, SUBLINEAR_TF))
    tokenizer = fastokens.Tokenizer.from_tiktoken(str(VOCABULARY), encoding="o200k_base")
    theirs = fast_exact_pipeline(texts, tokenizer)
    theirs.sort_indices()
    assert tuple(shape) == theirs.shape, (shape, theirs.shape)
    assert np.array_equal(indptr, theirs.indptr) and np.array_equal(indices, theirs.indices), "structure differs"
    # TfidfTransformer weighs and normalises in double precision, ours in single, which sums a
    # long row's squares with a relative error of up to about its length times 6e-8: the values
    # agree to that, not bit for bit.
    theirs_data = theirs.data.astype(np.float32)
    relative = np.abs(data - theirs_data) / np.maximum(np.abs(theirs_data), np.finfo(np.float32).tiny)
    largest = float(np.max(relative)) if len(data) else 0.0
    assert largest <= MAX_RELATIVE_DIFFERENCE, f"values differ by up to {largest:.1e} (relative)"
    return (f"{shape[0]} x {shape[1]}, {len(data)} entries, same structure, values within {largest:.1e} "
            f"relative (median {float(np.median(relative)):.1e})")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--docs", type=int, default=60_000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    print(f"documents: {args.docs}, {args.rounds} rounds; {load_line()}", flush=True)
    samples = {name: ([], [], []) for name in ("ours, 2 cores", "ours, 1 core", "tiktoken + scikit-learn",
                                                "fastokens + NumPy + TfidfTransformer")}
    for round_number in range(args.rounds):
        for name, code, single_cpu in (("ours, 2 cores", OURS, False), ("ours, 1 core", OURS, True),
                                       ("fastokens + NumPy + TfidfTransformer", FAST, False),
                                       ("tiktoken + scikit-learn", SCIKIT_LEARN, False)):
            fit_seconds, peak, transform_seconds = (float(x) for x in run_child(code, str(args.docs),
                                                                                 single_cpu=single_cpu)[2].split())
            for series, value in zip(samples[name], (fit_seconds, peak, transform_seconds)):
                series.append(value)
        print(f"round {round_number + 1} done, {load_line()}", flush=True)
    print(f"{'':<38} {'fit_transform best / median':>28} {'peak +MiB median':>17} {'transform best / median':>24}")
    for name, (fits, peaks, transforms) in samples.items():
        fit_best, fit_median = min_median(fits)
        line = f"{name:<38} {fit_best:12.2f} / {fit_median:6.2f} s {statistics.median(peaks):14.0f}"
        if any(transforms):
            transform_best, transform_median = min_median(transforms)
            line += f" {transform_best:14.2f} / {transform_median:6.2f} s"
        print(line)
    ours, one_core = samples["ours, 2 cores"], samples["ours, 1 core"]
    sklearn, fast = samples["tiktoken + scikit-learn"], samples["fastokens + NumPy + TfidfTransformer"]
    print(ratio_line("fit_transform vs tiktoken + scikit-learn", sklearn[0], ours[0], target=25))
    print(ratio_line("fit_transform vs fastokens + NumPy + TfidfTransformer", fast[0], ours[0], target=4))
    memory = statistics.median(ours[1]) / statistics.median(sklearn[1])
    print(f"peak memory vs scikit-learn (medians): {memory:.2f}x; target at most 0.5x: "
          f"{'met' if memory <= 0.5 else 'NOT met'}")
    print(ratio_line("fit_transform 2 cores vs 1 core", one_core[0], ours[0], target=1.8))
    print(ratio_line("transform vs tiktoken + scikit-learn", sklearn[2], ours[2], target=25))
    print(ratio_line("transform 2 cores vs 1 core", one_core[2], ours[2], target=1.8))
    print(load_line())
    # Last: a child inherits its parent's peak RSS as its own starting peak, so the rounds must
    # not follow a large computation in this process.
    print(f"fast exact pipeline vs ours: {check_fast_pipeline(args.docs)}", flush=True)


if __name__ == "__main__":
    sys.exit(main())
