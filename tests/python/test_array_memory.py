"""The NumPy arrays that both modules make own their data, taken from the module's allocator.

Whoever made the data, NumPy must be able to free it, grow it and report it: the arrays own it,
resize keeps their values, tracemalloc counts it in NumPy's domain while the arrays live and not
after, and arrays made and dropped over and over give their memory back.
"""
import gc
import os
import tracemalloc

import numpy as np
import pytest

import _ordwen_preprocessing_native_bindings as native
from ordwen_preprocessing import _engine

TEXTS = [f"document {i} about ünïcödé {i % 7} and € {i * 13}" for i in range(3000)]
PARAMS = native.NativeVectorizerParams(1.0, 1.0, False)
MODEL = native.NativeTfidfVectorizer(TEXTS, PARAMS)


def chunked():
    tokens, offsets = _engine.tokenize_arrays(TEXTS)
    return _engine.chunk_arrays(tokens, offsets, 16, 4, 0)


MAKERS = {
    "fit_transform": lambda: native.NativeTfidfVectorizer.fit_transform(TEXTS, PARAMS)[1][1:],
    "transform": lambda: MODEL.transform(TEXTS)[1:],
    "transform of one text": lambda: MODEL.transform(TEXTS[:1])[1:],
    "tokenize_arrays": lambda: _engine.tokenize_arrays(TEXTS),
    "chunk_arrays": chunked,
}


def traced_numpy_bytes():
    snapshot = tracemalloc.take_snapshot().filter_traces([tracemalloc.DomainFilter(True, np.lib.tracemalloc_domain)])
    return sum(stat.size for stat in snapshot.statistics("filename"))


@pytest.mark.parametrize("make", MAKERS.values(), ids=MAKERS.keys())
def test_arrays_own_their_data_which_numpy_frees_grows_and_reports(make):
    expected = [array.copy() for array in make()]
    tracemalloc.start()
    try:
        before = traced_numpy_bytes()
        arrays = make()
        assert traced_numpy_bytes() - before >= sum(array.nbytes for array in arrays)
        for array, values in zip(arrays, expected):
            assert array.flags.owndata and array.flags.writeable and array.flags.c_contiguous
            np.testing.assert_array_equal(array, values)
            array.resize(2 * array.size + 1, refcheck=False)
            np.testing.assert_array_equal(array[: values.size], values.ravel())
            assert not array[values.size:].any()
        del arrays, array
        gc.collect()
        assert traced_numpy_bytes() - before < 4096
    finally:
        tracemalloc.stop()


def resident_mib():
    with open(f"/proc/{os.getpid()}/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="reads the resident size from /proc")
def test_arrays_made_and_dropped_give_their_memory_back():
    texts = TEXTS * 20  # arrays of about 4 MiB a call
    _engine.tokenize_arrays(texts)
    start = resident_mib()
    for _ in range(100):  # 400 MiB in all
        tokens, offsets = _engine.tokenize_arrays(texts)
        del tokens, offsets
    assert resident_mib() - start < 100
