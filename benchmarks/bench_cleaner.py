"""clean_batch in Training mode against the same 50 rules in Python's `re`, and hostile inputs.

- speed: native clean_batch on one core vs Python `re` (single-threaded on both sides),
  and native clean_batch on all cores vs one core; the rounds interleave the three, each
  in a fresh child process, and the min and median of the rounds are printed. Each native
  child times two calls on the whole corpus: the first is also the one in which each pool
  thread's own compilation of the rules builds its search automata, which a later call
  finds built;
- hostile 1 MB inputs: cost per byte relative to ordinary text, native and `re`.

    python3 bench_cleaner.py [--rounds 5]
"""
import argparse
import re
import subprocess
import sys
import time
from pathlib import Path

from common import load_corpus, load_line, min_median, ratio_line, run_child

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))
from cleaning_reference import ReferenceCleaner, rule_tables  # noqa: E402

NATIVE = """
import json, sys, time
from common import load_corpus
import _ordwen_preprocessing_native_bindings as native
texts = load_corpus()
cleaner = native.NativeTextCleaner(native.NativeCleaningMode.Training)
cleaner.clean_batch(texts[:100])
for call in range(2):
    start = time.perf_counter()
    cleaner.clean_batch(texts)
    print(time.perf_counter() - start)
"""

PEER = """
import re, sys, time
from bench_cleaner import peer_cleaner
from common import load_corpus
texts = load_corpus()
cleaner = peer_cleaner()
for text in texts[:100]:
    cleaner.clean(text)
start = time.perf_counter()
for text in texts:
    cleaner.clean(text)
print(time.perf_counter() - start)
"""

HOSTILE = {
    "white space": " \t\n" * 349_526,
    "capitals": "ABCDEFGHIJKLMNOPQRSTUVWXYZ" * 40_330,
    "'[1' repeated": "[1" * 524_288,
    "digits": "0123456789" * 104_858,
}


PEER_ON_INPUT = """
import re, sys, time
sys.path.insert(0, sys.argv[1])
from bench_cleaner import HOSTILE, ordinary_text, peer_cleaner
text = ordinary_text() if sys.argv[2] == "ordinary" else HOSTILE[sys.argv[2]]
cleaner = peer_cleaner()
start = time.perf_counter()
cleaner.clean(text)
print((time.perf_counter() - start) / len(text.encode()))
"""


def per_byte(function, text):
    start = time.perf_counter()
    function(text)
    return (time.perf_counter() - start) / len(text.encode())


def peer_cleaner():
    return ReferenceCleaner(True, engine=re, tables=rule_tables(r"\d", r"\s", r"\s", r"\b"))


def ordinary_text():
    return "\n".join(load_corpus())[:1_048_576]


def peer_per_byte(name, budget):
    """Python re on one input, in a child process that is stopped after `budget` seconds."""
    try:
        result = subprocess.run([sys.executable, "-c", PEER_ON_INPUT, str(Path(__file__).parent), name],
                                capture_output=True, text=True, timeout=budget)
    except subprocess.TimeoutExpired:
        return None
    return float(result.stdout)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--no-hostile", action="store_true", help="only the corpus rounds")
    args = parser.parse_args()
    texts = load_corpus()
    size = sum(len(t.encode()) for t in texts)
    print(f"corpus: {len(texts)} texts, {size / 1e6:.1f} MB, Training mode; {args.rounds} rounds; {load_line()}")
    one_core, all_cores, one_core_later, all_cores_later, peer = [], [], [], [], []
    for round_number in range(args.rounds):
        for first, later, single_cpu in ((one_core, one_core_later, True), (all_cores, all_cores_later, False)):
            first_call, later_call = map(float, run_child(NATIVE, single_cpu=single_cpu)[2].split())
            first.append(first_call)
            later.append(later_call)
        peer.append(float(run_child(PEER, single_cpu=True)[2]))
        print(f"round {round_number + 1} done, {load_line()}", flush=True)
    for name, samples in (("native clean_batch, 1 core", one_core), ("native clean_batch, 2 cores", all_cores),
                          ("  the same, second call, 1 core", one_core_later),
                          ("  the same, second call, 2 cores", all_cores_later),
                          ("Python re, same rules, 1 core", peer)):
        best, median = min_median(samples)
        print(f"{name:<32} best {best:7.3f} s  median {median:7.3f} s")
    print(ratio_line("native 1 core vs Python re", peer, one_core, target=12))
    print(ratio_line("clean_batch 2 cores vs 1 core, first call", one_core, all_cores, target=1.8))
    print(ratio_line("clean_batch 2 cores vs 1 core, second call", one_core_later, all_cores_later, target=1.8))
    if args.no_hostile:
        return

    import _ordwen_preprocessing_native_bindings as native

    cleaner = native.NativeTextCleaner(native.NativeCleaningMode.Training)
    base = per_byte(cleaner.clean, ordinary_text())
    peer_base = peer_per_byte("ordinary", 600)
    print(f"ordinary 1 MB: native {base * 1e9:.1f} ns/B, re {peer_base * 1e9:.1f} ns/B")
    for name, text in HOSTILE.items():
        native_cost = per_byte(cleaner.clean, text)
        line = f"{name:>14}: native {native_cost * 1e9:7.1f} ns/B ({native_cost / base:4.1f}x ordinary)"
        peer_cost = peer_per_byte(name, 60)
        if peer_cost is None:
            line += "; re did not finish within 60 s (over 57,000 ns/B)"
        else:
            line += f"; re {peer_cost * 1e9:9.1f} ns/B ({peer_cost / peer_base:7.1f}x ordinary)"
        print(line, flush=True)


if __name__ == "__main__":
    main()
