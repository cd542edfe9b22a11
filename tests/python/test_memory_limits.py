"""Running out of memory raises MemoryError and leaves the process and the
objects usable; a length hint is only a hint; room reserved by a bound is not
kept unless written. Each case runs in a child process, most under an
address-space limit, against the installed module with its own allocator."""

import textwrap

import pytest

import _ordwen_preprocessing_native_bindings as native
from child_process import run_child

# A sequence whose __len__ promises far more items than it yields.
LYING_SEQUENCE = """
class Lying:
    def __init__(self, items, claimed):
        self.items, self.claimed = items, claimed
    def __len__(self):
        return self.claimed
    def __getitem__(self, index):
        return self.items[index]
"""

OUT_OF_MEMORY_CASES = {
    "one huge text in a builder batch": """
        params = native.NativeVectorizerParams(1.0, 1.0, False)
        accepted = ["a first small batch of text", "and its second document"]
        builder = native.NativeTfidfVectorizerBuilder(params)
        builder.partial_fit(accepted)
        huge = "".join(f"w{i} " for i in range(40_000_000))[:200_000_000]
        limit_address_space(1000 << 20)
        try:
            builder.partial_fit([huge])
        except MemoryError:
            print("MemoryError")
        del huge
        lift_address_space_limit()
        assert builder.total_docs == len(accepted)
        assert builder.finalize().to_json() == native.NativeTfidfVectorizer(accepted, params).to_json()
    """,
    "a model file that never ends": """
        import os, tempfile
        link = os.path.join(tempfile.mkdtemp(), "endless.qarch")
        os.symlink("/dev/zero", link)
        limit_address_space(3 << 30)
        try:
            native.NativeTfidfVectorizer.load(link)
        except MemoryError:
            print("MemoryError")
    """,
    "the piece cache's growth refused": """
        import random
        native.tokenize(["warm up"])
        words = random.Random(3).choices("bcdfghjklmnpqrstvwxz", k=200_000)
        # Each made-up word twice: pieces that come back are what makes the cache grow.
        made_up = ["".join(words[i:i + 9]) for i in range(0, len(words), 10)]
        text = " ".join(word for word in made_up for _ in range(2))
        with open("/proc/self/status") as status:
            in_use = next(int(line.split()[1]) << 10 for line in status if line.startswith("VmSize"))
        limit_address_space(in_use + (4 << 20))  # less than the full cache needs
        try:
            native.tokenize([text])
        except MemoryError:
            print("MemoryError")
        lift_address_space_limit()
        assert native.reverse_tokenize(native.tokenize([text])[0]) == text
    """,
    "one huge text through the package's tokenize": """
        from ordwen_preprocessing import tokenize
        huge = "word " * 40_000_000
        tokenize("warm up")
        limit_address_space(1000 << 20)
        try:
            tokenize(huge)
        except MemoryError:
            print("MemoryError")
        del huge
        lift_address_space_limit()
        assert tokenize("still here") == native.tokenize(["still here"])[0]
    """,
    "a one-pass fit beyond memory": """
        import random
        rng = random.Random(5)
        words = ["".join(rng.choices("bcdfghjklmnpqrstvwxz", k=6)) for _ in range(5000)]
        texts = [" ".join(rng.choices(words, k=300)) for _ in range(20_000)]
        params = native.NativeVectorizerParams(1.0, 1.0, False)
        native.tokenize(["warm up"])
        with open("/proc/self/status") as status:
            in_use = next(int(line.split()[1]) << 10 for line in status if line.startswith("VmSize"))
        limit_address_space(in_use + (300 << 20))  # a fraction of what the documents' n-grams take
        try:
            native.NativeTfidfVectorizer.fit_transform(texts, params)
        except MemoryError:
            print("MemoryError")
        lift_address_space_limit()
        fitted, _ = native.NativeTfidfVectorizer.fit_transform(texts[:50], params)
        assert fitted.to_json() == native.NativeTfidfVectorizer(texts[:50], params).to_json()
    """,
    "a batch longer than memory": """
        limit_address_space(1000 << 20)
        try:
            native.NativeTextCleaner(native.NativeCleaningMode.Training).clean_batch(["x" * 1000] * 2_000_000)
        except MemoryError:
            print("MemoryError")
    """,
}

PRELUDE = """
import resource
import _ordwen_preprocessing_native_bindings as native

def limit_address_space(limit):
    resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))

def lift_address_space_limit():
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
"""


@pytest.mark.parametrize("case", OUT_OF_MEMORY_CASES)
def test_running_out_of_memory_raises_and_the_process_lives_on(case):
    child = run_child(PRELUDE + textwrap.dedent(OUT_OF_MEMORY_CASES[case]) + "\nprint(native.tokenize(['alive']))\n")
    assert child.returncode == 0, child.stderr
    assert child.stdout.splitlines() == ["MemoryError", str(native.tokenize(["alive"]))]


@pytest.mark.parametrize("claimed", [2**44, 2**62])
def test_a_length_hint_beyond_memory_reserves_no_more_than_the_items_need(claimed):
    # Under a 2 GiB limit, so that a reservation by the hint would fail.
    child = run_child(
        PRELUDE
        + LYING_SEQUENCE
        + """
import sys
limit_address_space(2 << 30)
claimed = int(sys.argv[1])
print(native.tokenize(Lying(["hello world", "two"], claimed)))
print(native.reverse_tokenize(Lying(native.tokenize(["hello world"])[0], claimed)))
""",
        str(claimed),
    )
    assert child.returncode == 0, child.stderr
    assert child.stdout.splitlines() == [str(native.tokenize(["hello world", "two"])), "hello world"]


def test_a_transform_keeps_only_the_rows_it_writes():
    # Rows are reserved by a bound (every window of a document in the vocabulary);
    # these documents fill a sliver of it, which is all they may keep: some 90 MiB
    # of growth in all, where committing the reserved room would take 400.
    child = run_child(
        PRELUDE
        + """
import random
model = native.NativeTfidfVectorizer(["qxz kvj zzq", "qxz kvj jjk", "kvj zzq qxz"], native.NativeVectorizerParams(1.0, 1.0, False))
rng = random.Random(1)
documents = [" ".join("".join(rng.choices("qxzjkv", k=7)) for _ in range(2000)) for _ in range(2000)]
native.tokenize(["warm up"])
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
model.transform(documents)
print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) >> 10)
"""
    )
    assert child.returncode == 0, child.stderr
    assert int(child.stdout) < 200
