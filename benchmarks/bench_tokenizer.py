"""o200k_base tokenization: ours against tiktoken and every installable exact peer.

Peers (install them in the benchmark's environment, not as project dependencies):
fastokens, quicktok-v1, splintr-rs, rs-bpe, bpe-openai; tiktoken reads the project's
vocabulary file offline. A peer that is missing or cannot load offline is reported and left
out. Each peer gets its fastest batch call, with its output as it gives it (flat buffers for
fastokens and quicktok, lists of ids for the others). Ours runs twice on the corpus: "ours",
the native module's tokenize, returns lists of ids; "ours-arrays", the package's
tokenize_arrays, returns flat NumPy arrays (ids and offsets), as fastokens and quicktok do.
Ours's one-text call is the package's tokenize(text), as the peers' is their encode(text); the
native module's tokenize([text]), whose argument is always a list, is timed beside it.

Every measurement runs in a fresh child process; the rounds interleave the contenders, and
each row prints the min and the median over the rounds, and the ratio of ours to the best peer.
Rows on one CPU pin the child to one CPU with os.sched_setaffinity.

    python3 bench_tokenizer.py [--rounds 5]
"""
import argparse
import os
import statistics
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
PEERS = ["tiktoken", "fastokens", "quicktok", "splintr", "rs-bpe", "bpe-openai"]
OURS = ["ours", "ours-arrays"]
CONTENDERS = OURS + PEERS
ONE_TEXT_WORD = "hello"
ONE_TEXT_CALLS = 50_000
ONE_WORD_TEXTS = 100_000
DOUBLING_BYTES = [64 * 1024 << k for k in range(7)]  # 64 KB .. 4 MB
PASSES = 2

CHILD = """
import sys
sys.path.insert(0, {here!r})
import bench_tokenizer
bench_tokenizer.child_main(sys.argv[1:])
"""


def base64_text(size=1_000_000):
    import random

    alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
    return "".join(random.Random(17).choices(alphabet, k=size))


def ids_digest(lists):
    import hashlib

    digest = hashlib.sha1()
    for ids in lists:
        digest.update(len(ids).to_bytes(4, "little"))
        digest.update(b"".join(int(i).to_bytes(4, "little") for i in ids))
    return digest.hexdigest()[:12]


def split_flat(tokens, offsets):
    return [list(tokens[offsets[i]:offsets[i + 1]]) for i in range(len(offsets) - 1)]


def make_contender(name):
    """(batch, one, as_lists): batch(texts) is the peer's fastest batch call, one(text) its
    one-text call, as_lists(result) turns a batch result into lists of ids (not timed)."""
    import numpy as np

    from common import VOCABULARY, reference_encoding

    identity = lambda result: result  # noqa: E731
    if name == "ours":
        import _ordwen_preprocessing_native_bindings as native

        from ordwen_preprocessing import tokenize

        return native.tokenize, tokenize, identity
    if name == "ours-arrays":
        from ordwen_preprocessing import tokenize_arrays

        return tokenize_arrays, lambda text: tokenize_arrays([text]), lambda result: split_flat(*result)
    if name == "tiktoken":
        encoding = reference_encoding()
        return (lambda texts: encoding.encode_ordinary_batch(texts, num_threads=len(os.sched_getaffinity(0))),
                encoding.encode_ordinary, identity)
    if name == "fastokens":
        import fastokens

        tokenizer = fastokens.Tokenizer.from_tiktoken(str(VOCABULARY), encoding="o200k_base")

        def flat_lists(result):
            ids, offsets = result
            return split_flat(np.frombuffer(ids, np.uint32), np.frombuffer(offsets, np.uint64).astype(np.int64))

        return tokenizer.encode_batch_flat, tokenizer.encode_ordinary, flat_lists
    if name == "quicktok":
        import quicktok

        tokenizer = quicktok.get_encoding("o200k_base")
        return (lambda texts: tokenizer.encode_batch(texts, threads=len(os.sched_getaffinity(0))),
                tokenizer.encode_ordinary, lambda result: split_flat(*result))
    if name == "splintr":
        import splintr

        tokenizer = splintr.Tokenizer.from_pretrained("o200k_base")
        return (lambda texts: [tokenizer.encode_ordinary(t) for t in texts]
                if len(os.sched_getaffinity(0)) == 1 else tokenizer.encode_batch(texts),
                tokenizer.encode_ordinary, identity)
    if name == "rs-bpe":
        from rs_bpe.bpe import openai

        tokenizer = openai.o200k_base()
        return lambda texts: tokenizer.encode_batch(texts)[0], tokenizer.encode, identity
    if name == "bpe-openai":
        import bpe_openai

        encoding = bpe_openai.get_encoding("o200k_base")
        return encoding.encode_ordinary_batch, encoding.encode_ordinary, identity
    raise ValueError(f"unknown contender {name!r}")


def timed(function, *args):
    import time

    start = time.perf_counter()
    result = function(*args)
    return time.perf_counter() - start, result


def child_main(argv):
    """Runs one contender's measurements in this fresh process; prints `key value` lines."""
    import time

    from common import load_corpus

    name, task = argv
    texts = load_corpus()
    batch, one, as_lists = make_contender(name)
    one("warm up")
    if task == "corpus":
        seconds, result = timed(batch, texts)
        print("fresh", seconds)
        print("digest", ids_digest(as_lists(result)))
        print("repeated", min(timed(batch, texts)[0] for _ in range(PASSES)))
    elif task == "pieces":
        # Each input is new to the process when timed (a cache of earlier calls would
        # measure itself); one long piece first builds whatever a peer builds lazily.
        one("b" * 4096)
        for label, text in (("a_1m", "a" * 1_000_000), ("dash_1m", "-" * 1_000_000), ("base64_1m", base64_text())):
            try:
                print(label, timed(one, text)[0])
            except ValueError as error:  # a peer that refuses inputs this long: no figure
                print(f"{name} refuses {label}: {error}", file=sys.stderr)
        if name == "ours":
            for size in DOUBLING_BYTES:
                print(f"piece_{size}", timed(one, "c" * size)[0])
    elif task == "calls":
        for _ in range(1000):
            one(ONE_TEXT_WORD)
        start = time.perf_counter()
        for _ in range(ONE_TEXT_CALLS):
            one(ONE_TEXT_WORD)
        print("one_call", (time.perf_counter() - start) / ONE_TEXT_CALLS)
        if name == "ours":
            import _ordwen_preprocessing_native_bindings as native

            tokenize, word = native.tokenize, ONE_TEXT_WORD
            for _ in range(1000):  # the module's first call loads its own copy of the vocabulary
                tokenize([word])
            start = time.perf_counter()
            for _ in range(ONE_TEXT_CALLS):
                tokenize([word])
            print("list_call", (time.perf_counter() - start) / ONE_TEXT_CALLS)
        words = [f"w{i % 5000}" for i in range(ONE_WORD_TEXTS)]
        print("word_batch", min(timed(batch, words)[0] for _ in range(3)) / ONE_WORD_TEXTS)
    elif task == "decode":
        import _ordwen_preprocessing_native_bindings as native

        from common import reference_encoding

        ids = native.tokenize(texts)
        encoding = reference_encoding()
        decode = native.reverse_tokenize if name == "ours" else encoding.decode
        print("decode", min(timed(lambda: [decode(i) for i in ids])[0] for _ in range(3)))


# No contender calls BLAS, but NumPy's OpenBLAS starts a thread per CPU when imported, and on
# 2 CPUs that thread spins for about 0.1 s: inside the first timed call, where it takes a CPU
# from whichever contender runs (ours-arrays, 2 CPUs, fresh: 0.250 s median of 5 with it,
# 0.207 s without). One CPU gets no such thread.
CHILD_ENV = {**os.environ, "OPENBLAS_NUM_THREADS": "1"}


def run(name, task, single_cpu):
    preexec = (lambda: os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})) if single_cpu else None
    result = subprocess.run([sys.executable, "-c", CHILD.format(here=str(HERE)), name, task],
                            capture_output=True, text=True, preexec_fn=preexec, cwd=str(HERE), env=CHILD_ENV)
    if result.returncode != 0:
        return None, result.stderr.strip().splitlines()[-1] if result.stderr.strip() else "failed"
    values = {}
    for line in result.stdout.splitlines():
        key, value = line.split()
        values[key] = value
    return values, None


def main() -> None:
    from common import ratios

    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    print(f"load average before: {os.getloadavg()[0]:.2f} on {os.cpu_count()} CPUs, {args.rounds} rounds")

    samples = {}  # (contender, key) -> list of floats
    digests = {}
    broken = {}  # (contender, task) -> the error that left it out
    jobs = [(name, task, True) for task in ("corpus", "pieces", "calls") for name in CONTENDERS
            if name != "ours-arrays" or task == "corpus"]
    jobs += [(name, "corpus-2cpu", False) for name in OURS]
    jobs += [("ours", "decode", True), ("tiktoken", "decode", True)]
    for round_number in range(args.rounds):
        for name, task, single in jobs:
            if (name, task) in broken:
                continue
            values, error = run(name, task.replace("-2cpu", ""), single)
            if values is None:
                broken[(name, task)] = error
                continue
            for key, value in values.items():
                if key == "digest":
                    digests[name] = value
                else:
                    label = key + ("_2cpu" if task.endswith("-2cpu") else "")
                    samples.setdefault((name, label), []).append(float(value))
        print(f"round {round_number + 1} done, load {os.getloadavg()[0]:.2f}", flush=True)

    for (name, task), error in broken.items():
        print(f"{name}, {task}: left out ({error})")
    reference = digests.get("tiktoken")
    for name, digest in digests.items():
        print(f"ids of {name:<10} {'identical to tiktoken' if digest == reference else 'DIFFER from tiktoken'}")

    size = sum(len(t.encode()) for t in __import__("common").load_corpus())
    report(samples, "fresh", "corpus, fresh process, 1 CPU (MB/s)", size, higher=True)
    report(samples, "repeated", f"corpus, best of {PASSES} later passes, 1 CPU (MB/s)", size, higher=True)
    report(samples, "a_1m", '"a" * 1_000_000, one call (ms)', None, higher=False)
    report(samples, "dash_1m", '"-" * 1_000_000 (a separator run; not a target row), one call (ms)', None, higher=False)
    report(samples, "base64_1m", "1 MB random base64 letters and digits, one call (ms)", None, higher=False)
    report(samples, "one_call", f"one-text call {ONE_TEXT_WORD!r} (us)", None, higher=False, scale=1e6)
    if ("ours", "list_call") in samples:
        calls = samples[("ours", "list_call")]
        print(f"  native tokenize([{ONE_TEXT_WORD!r}]) best {min(calls) * 1e6:.2f}  "
              f"median {statistics.median(calls) * 1e6:.2f}")
    report(samples, "word_batch", f"{ONE_WORD_TEXTS:,} one-word texts in one batch, per text (us)", None,
           higher=False, scale=1e6)

    for name in OURS:
        ours_1 = samples.get((name, "fresh"))
        ours_2 = samples.get((name, "fresh_2cpu"))
        if ours_1 and ours_2:
            by_min, by_median = ratios(ours_1, ours_2)
            print(f"\ncorpus batch, 2 CPUs vs 1 CPU ({name}, fresh process): "
                  f"{by_median:.2f}x by medians, {by_min:.2f}x by mins")
    pieces = [statistics.median(samples[("ours", f"piece_{s}")]) for s in DOUBLING_BYTES
              if ("ours", f"piece_{s}") in samples]
    if pieces:
        steps = ", ".join(f"{b / a:.2f}x" for a, b in zip(pieces, pieces[1:]))
        print(f'one piece of "a", 64 KB to 4 MB (ours, medians): '
              f"{', '.join(f'{p * 1e3:.2f}' for p in pieces)} ms; each doubling {steps}")
    ours_decode = samples.get(("ours", "decode"))
    peer_decode = samples.get(("tiktoken", "decode"))
    if ours_decode and peer_decode:
        print(f"reverse_tokenize of the corpus's ids: {statistics.median(ours_decode) * 1e3:.0f} ms, "
              f"tiktoken decode {statistics.median(peer_decode) * 1e3:.0f} ms -> "
              f"{statistics.median(peer_decode) / statistics.median(ours_decode):.1f}x (medians)")
    print(f"load average after: {os.getloadavg()[0]:.2f}")


def report(samples, key, title, size, higher, scale=1e3):
    rows = {name: samples[(name, key)] for name in CONTENDERS if (name, key) in samples}
    if "ours" not in rows:
        return
    print(f"\n{title}")

    def shown(seconds):
        return size / seconds / 1e6 if size else seconds * scale

    best_peer = None
    for name, values in rows.items():
        low, mid = shown(min(values)), shown(statistics.median(values))
        best, typical = (max(low, mid), min(low, mid)) if size else (low, mid)
        print(f"  {name:<11} best {best:10.2f}  median {typical:10.2f}")
        if name not in OURS and (best_peer is None or statistics.median(values) < statistics.median(rows[best_peer])):
            best_peer = name
    if best_peer:
        for name in OURS:
            if name not in rows:
                continue
            ours, peer = statistics.median(rows[name]), statistics.median(rows[best_peer])
            verdict = f"{peer / ours:.2f}x the speed of" if higher else f"{ours / peer:.2f}x the time of"
            print(f"  {name} is {verdict} the best peer ({best_peer}), by medians")


if __name__ == "__main__":
    main()
