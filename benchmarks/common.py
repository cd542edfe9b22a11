"""Shared helpers of the benchmarks: the corpus, timing, peak memory of a child process."""
import hashlib
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
# shared/ lies beside the repository; a git worktree nested inside a checkout finds it further up.
DEV_CORPUS = next((folder / "shared" / "data" / "corpus-dev.jsonl" for folder in ROOT.parents
                   if (folder / "shared" / "data" / "corpus-dev.jsonl").exists()),
                  ROOT.parent / "shared" / "data" / "corpus-dev.jsonl")
SAMPLE_CORPUS = ROOT / "tests" / "data" / "corpus-sample.jsonl"
VOCABULARY = ROOT / "data" / "o200k_base.tiktoken"
TIKTOKEN_URL = "https://openaipublic.blob.core.windows.net/encodings/o200k_base.tiktoken"


def corpus_path() -> Path:
    return DEV_CORPUS if DEV_CORPUS.exists() else SAMPLE_CORPUS


def load_corpus(min_docs: int = 0) -> list[str]:
    with corpus_path().open(encoding="utf-8") as lines:
        texts = [json.loads(line) for line in lines if line.strip()]
    result = list(texts)
    while len(result) < min_docs:
        result.extend(texts)
    return result


def reference_encoding():
    """tiktoken's o200k_base, read offline from the project's own vocabulary file."""
    import tiktoken

    cache = Path(tempfile.gettempdir()) / "ordwen-bench-tiktoken-cache"
    cache.mkdir(exist_ok=True)
    target = cache / hashlib.sha1(TIKTOKEN_URL.encode()).hexdigest()
    if not target.exists():
        shutil.copy(VOCABULARY, target)
    os.environ["TIKTOKEN_CACHE_DIR"] = str(cache)
    return tiktoken.get_encoding("o200k_base")


def timed(function, *args, repeat: int = 1):
    best = float("inf")
    result = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = function(*args)
        best = min(best, time.perf_counter() - start)
    return best, result


def run_child(code: str, *args: str, single_cpu: bool = False) -> tuple[float, int, str]:
    """Runs `code` in a fresh interpreter; returns (seconds, peak RSS in MiB, stdout)."""
    preexec = (lambda: os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})) if single_cpu else None
    start = time.perf_counter()
    result = subprocess.run([sys.executable, "-c", code, *args], capture_output=True, text=True,
                            preexec_fn=preexec, cwd=str(Path(__file__).parent))
    seconds = time.perf_counter() - start
    if result.returncode != 0:
        raise RuntimeError(result.stderr)
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024
    return seconds, peak, result.stdout


def peak_rss_mib() -> float:
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def print_load(rounds: int) -> None:
    """The machine's load averages, printed beside every figure: the machine is shared."""
    load = os.getloadavg()
    print(f"load average: {load[0]:.2f} {load[1]:.2f} {load[2]:.2f} on {os.cpu_count()} CPUs; {rounds} rounds")


def print_times(rows: list[tuple[str, list[float]]], digits: int = 3) -> None:
    """One line per contender: the minimum and the median of its rounds."""
    width = max(len(label) for label, _ in rows)
    for label, times in rows:
        print(f"{label:{width}s} min {min(times):.{digits}f} s  median {statistics.median(times):.{digits}f} s")


def ratios(numerator: list[float], denominator: list[float]) -> tuple[float, float]:
    """The ratio of the minima and the ratio of the medians of two lists of round times."""
    return min(numerator) / min(denominator), statistics.median(numerator) / statistics.median(denominator)


def load_line() -> str:
    """The machine's load average now, for the record next to the figures."""
    return f"load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} CPUs"


def min_median(samples: list[float]) -> tuple[float, float]:
    return min(samples), statistics.median(samples)


def ratio_line(label: str, slower: list[float], faster: list[float], target: float | None = None) -> str:
    """`slower` over `faster` by mins and by medians, and whether the medians meet `target`."""
    by_min, by_median = ratios(slower, faster)
    line = f"{label}: {by_min:.2f}x (mins), {by_median:.2f}x (medians)"
    if target is not None:
        line += f"; target {target:g}x: {'met' if by_median >= target else 'NOT met'}"
    return line
