"""One document at a time: Inference clean + transform of a 1 KB text with the fitted dev-corpus model.

A served classifier sees one document per request, so the fixed costs of a call (argument
conversion, the lock, the pool, creating the NumPy arrays) count as much as the work. Ours:
`NativeTextCleaner(Inference).clean(text)` then `transform([cleaned])` on the calling thread.
The peer: tiktoken's `encode_ordinary` then `TfidfVectorizer.transform` on the one token list,
with a TfidfVectorizer fitted on the same corpus with the same settings (see bench_vectorizer).

Each round times every call separately, ours and the peer's alternating round by round, and
prints the median and the 99th percentile of the calls; the summary gives min and median of
the rounds' medians and p99s.

The calls cycle through 200 corpus texts cut to 1 KB, which hold from about 150 to over 400
tokens, so the p99 of all calls over their median measures mostly how the texts differ, not how
a call varies. The tail is therefore also taken per text: each call's time over the median of
the calls on the same text in that round, whose 99th percentile says how much slower than
usual the slowest calls on a given text run (allocator growth, a pool wake-up, the collector,
the other processes on the machine). Both are printed; the target is judged on the second.

How much of that tail is the machine's own is printed beside it: how often the process is
interrupted for 20 us or more (a loop that only reads the clock, for 2 s), and the p99 over the
median of a fixed amount of interpreter work (a bare loop, no allocation, no memory beyond the
core's first cache) as long as our median call, timed the same way. A call of length L is hit
by an interruption with a probability of L times their rate; once that passes 1 %, the p99 is
a call that was interrupted. An interruption costs a call more than its own length when the
caches it evicted must be filled again: our median call right after 16 MiB of other memory was
rewritten is printed too (a look-up in the tokenizer's and the vocabulary's tables then misses
where it usually hits), beside the fixed work's, which needs no cache to speak of.

The minor page faults per call (getrusage before and after each round's calls) say, whatever
the load, whether calls give memory back to the system and take it again: a steady call
should fault no page at all.

    python3 bench_latency.py [--rounds 5] [--calls 10000]
"""
import argparse
import resource
import statistics
import time

from common import load_corpus, load_line, reference_encoding

TEXT_BYTES = 1024
DISTINCT_TEXTS = 200  # the calls cycle through these, so no single text stays cached
INTERRUPTION_US = 20  # a jump of the clock this long counts as an interruption of the process
CENSUS_SECONDS = 2.0  # how long the interruptions are counted
EVICTED_MIB = 16  # other memory rewritten before each call of the cold medians


def one_kilobyte_texts(texts: list[str]) -> list[str]:
    """Corpus texts cut to at most 1 KB of UTF-8 (at a character boundary), the longer ones first."""
    chosen = []
    for text in sorted(texts, key=len, reverse=True)[:DISTINCT_TEXTS]:
        chosen.append(text.encode()[:TEXT_BYTES].decode(errors="ignore"))
    return chosen


def percentile(samples: list[float], fraction: float) -> float:
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def jitter_tail(times: list[float], texts: int) -> float:
    """The 99th percentile of each call's time over the median time of the calls on its own text."""
    per_text = [statistics.median(times[start::texts]) for start in range(texts)]
    return percentile([time / per_text[i % texts] for i, time in enumerate(times)], 0.99)


def minor_faults() -> int:
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt


def time_calls(call, texts: list[str], calls: int) -> list[float]:
    clock = time.perf_counter_ns
    times = []
    for i in range(calls):
        text = texts[i % len(texts)]
        start = clock()
        call(text)
        times.append((clock() - start) / 1e3)
    return times


def fixed_work(microseconds: float):
    """A call that does the same interpreter work every time, about `microseconds` long."""
    def loop(iterations: int) -> None:
        for _ in range(iterations):
            pass

    iterations = 1000
    while True:
        start = time.perf_counter_ns()
        loop(iterations)
        elapsed = (time.perf_counter_ns() - start) / 1e3
        if elapsed > 1000:
            break
        iterations *= 2
    calibrated = max(1, round(iterations * microseconds / elapsed))
    # Once more, from the calls as they are timed (a call and two clock reads each).
    timed = statistics.median(time_calls(lambda _text: loop(calibrated), [""], 201))
    calibrated = max(1, round(calibrated * microseconds / timed))
    return lambda _text: loop(calibrated)


def interruptions_per_second(seconds: float = CENSUS_SECONDS, gap_us: float = INTERRUPTION_US) -> float:
    """How often a loop that only reads the clock sees it jump by `gap_us` or more."""
    clock = time.perf_counter_ns
    gap_ns = gap_us * 1e3
    start = previous = clock()
    end = start + seconds * 1e9
    gaps = 0
    while previous < end:
        now = clock()
        gaps += now - previous >= gap_ns
        previous = now
    return gaps / seconds


def cold_median(call, texts: list[str], calls: int = 600, evicted_mib: int = EVICTED_MIB) -> float:
    """The median time of `call` right after `evicted_mib` MiB of other memory was rewritten."""
    import numpy as np

    other = np.zeros(evicted_mib << 17, dtype=np.float64)
    clock = time.perf_counter_ns
    times = []
    for i in range(calls):
        other += 1.0
        start = clock()
        call(texts[i % len(texts)])
        times.append((clock() - start) / 1e3)
    return statistics.median(times)


def native_call(corpus: list[str]):
    import _ordwen_preprocessing_native_bindings as native

    vectorizer, _ = native.NativeTfidfVectorizer.fit_transform(corpus, native.NativeVectorizerParams(2.0, 0.95, True))
    cleaner = native.NativeTextCleaner(native.NativeCleaningMode.Inference)
    return lambda text: vectorizer.transform([cleaner.clean(text)])


def peer_call(corpus: list[str]):
    import numpy as np
    from sklearn.feature_extraction.text import TfidfVectorizer

    from bench_vectorizer import ngram_keys

    encoding = reference_encoding()
    model = TfidfVectorizer(analyzer=ngram_keys, min_df=2, max_df=0.95, sublinear_tf=True, dtype=np.float32)
    model.fit(encoding.encode_ordinary_batch(corpus, num_threads=2))
    return lambda text: model.transform([encoding.encode_ordinary(text)])


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--calls", type=int, default=10_000)
    args = parser.parse_args()
    corpus = load_corpus()
    texts = one_kilobyte_texts(corpus)
    print(f"{len(texts)} texts of {statistics.mean(len(t.encode()) for t in texts):.0f} bytes on average, "
          f"{args.calls} calls per round, {args.rounds} rounds; fitting both models on {len(corpus)} texts; "
          f"{load_line()}", flush=True)
    contenders = {"ours": native_call(corpus), "tiktoken + scikit-learn": peer_call(corpus)}
    for call in contenders.values():
        time_calls(call, texts, len(texts))  # warm-up: first-use costs are not latency
    floor = fixed_work(statistics.median(time_calls(contenders["ours"], texts, 10 * len(texts))))
    floor_tails = []
    medians = {name: [] for name in contenders}
    p99s = {name: [] for name in contenders}
    tails = {name: [] for name in contenders}
    faults = {name: [] for name in contenders}
    for round_number in range(args.rounds):
        for name, call in contenders.items():
            faults_before = minor_faults()
            times = time_calls(call, texts, args.calls)
            faults[name].append((minor_faults() - faults_before) / args.calls)
            medians[name].append(statistics.median(times))
            p99s[name].append(percentile(times, 0.99))
            tails[name].append(jitter_tail(times, len(texts)))
        floor_times = time_calls(floor, texts, args.calls)
        floor_tails.append(percentile(floor_times, 0.99) / statistics.median(floor_times))
        print(f"round {round_number + 1}: " + "; ".join(
            f"{name} median {medians[name][-1]:.1f} us, p99 {p99s[name][-1]:.1f} us, "
            f"p99 per text {tails[name][-1]:.2f}x, {faults[name][-1]:.3f} faults/call" for name in contenders) +
              f"; fixed work median {statistics.median(floor_times):.1f} us, p99 {floor_tails[-1]:.2f}x; {load_line()}",
              flush=True)
    for name in contenders:
        print(f"{name:<24} median of a call: best round {min(medians[name]):8.1f} us, median round "
              f"{statistics.median(medians[name]):8.1f} us; p99: best {min(p99s[name]):8.1f} us, "
              f"median {statistics.median(p99s[name]):8.1f} us; p99 per text: best {min(tails[name]):.2f}x, "
              f"median {statistics.median(tails[name]):.2f}x; minor faults per call: median "
              f"{statistics.median(faults[name]):.3f}")
    ours, peer = medians["ours"], medians["tiktoken + scikit-learn"]
    speedup = statistics.median(peer) / statistics.median(ours)
    print(f"median latency, peer / ours: {min(peer) / min(ours):.1f}x (best rounds), {speedup:.1f}x (median rounds); "
          f"target 20x: {'met' if speedup >= 20 else 'NOT met'}")
    spread = statistics.median(p99s["ours"]) / statistics.median(ours)
    print(f"our p99 / our median over all calls (the texts' spread included): {spread:.2f} (median rounds)")
    tail = statistics.median(tails["ours"])
    print(f"our p99 per text (each call over its text's median): {tail:.2f} (median rounds); "
          f"target at most 2: {'met' if tail <= 2 else 'NOT met'}")
    print(f"after {EVICTED_MIB} MiB of other memory was rewritten: our median call {cold_median(contenders['ours'], texts):.1f} us, "
          f"the fixed work's {cold_median(floor, texts):.1f} us (warm: {statistics.median(ours):.1f} us)")
    rate = interruptions_per_second()
    print(f"the machine's own tail: fixed work as long as our median call, p99 / median "
          f"{statistics.median(floor_tails):.2f} (median rounds), best {min(floor_tails):.2f}; "
          f"interruptions of {INTERRUPTION_US} us or more: {rate:.0f} per second, so {rate * statistics.median(ours) / 1e4:.2f} % "
          f"of calls as long as our median are interrupted")


if __name__ == "__main__":
    main()
