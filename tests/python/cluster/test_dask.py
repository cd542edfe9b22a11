"""ordwen_preprocessing.dask on a LocalCluster of two worker processes: the fit equals the
one-process fit byte for byte however the documents are partitioned, also when a worker dies
in the middle; the transform equals the in-process transform row for row."""
import os
import random
import signal

import sys

import cloudpickle
import numpy as np
import pytest
import scipy.sparse

dask = pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")
import dask.bag as db  # noqa: E402

import _ordwen_preprocessing_native_bindings as native  # noqa: E402
import ordwen_preprocessing.dask as ordwen_dask  # noqa: E402
from ordwen_preprocessing import TfidfVectorizer  # noqa: E402

# The workers cannot import this test module: the functions it sends them travel by value.
cloudpickle.register_pickle_by_value(sys.modules[__name__])

BOUNDS = [dict(min_df=1.0, max_df=1.0, sublinear_tf=False), dict(min_df=2.0, max_df=0.9, sublinear_tf=True)]


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1, dashboard_address=None,
                                  worker_dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        yield client


@pytest.fixture(scope="module")
def texts(corpus):
    return corpus[:500]


def one_pass_archive(texts, min_df, max_df, sublinear_tf):
    return native.NativeTfidfVectorizer(texts, native.NativeVectorizerParams(min_df, max_df, sublinear_tf)).to_bytes()


def bag_of(texts, parts, seed):
    """A Bag of exactly `parts` partitions cut at random points, so some may be empty."""
    rng = random.Random(seed)
    cuts = sorted([0, len(texts)] + [rng.randrange(len(texts) + 1) for _ in range(parts - 1)])
    pieces = [texts[a:b] for a, b in zip(cuts[:-1], cuts[1:])]
    if parts > 2:
        pieces[1] = []  # at least one empty partition
        pieces[0] = texts[:cuts[2]]
    return db.from_delayed([dask.delayed(list)(piece) for piece in pieces])


@pytest.mark.parametrize("parts", [1, 2, 7, 50])
@pytest.mark.parametrize("bounds", BOUNDS, ids=["defaults", "bounded"])
def test_fit_equals_the_one_process_fit(client, texts, parts, bounds):
    bag = bag_of(texts, parts, seed=parts)
    assert bag.npartitions == parts
    fitted = ordwen_dask.fit(bag, **bounds)
    assert fitted.native_.to_bytes() == one_pass_archive(texts, **bounds)


def test_fit_on_a_dataframe_series_with_cleaning(client, texts):
    pd = pytest.importorskip("pandas")
    dd = pytest.importorskip("dask.dataframe")
    series = dd.from_pandas(pd.Series(texts, dtype=object), npartitions=7)
    fitted = ordwen_dask.fit(series, min_df=2.0, cleaning="training")
    expected = TfidfVectorizer(min_df=2.0, cleaning="training").fit(texts)
    assert fitted.native_.to_bytes() == expected.native_.to_bytes()
    assert fitted.cleaning == "training"


@pytest.mark.parametrize("cleaning", [None, "inference"])
def test_transform_equals_the_in_process_transform_row_for_row(client, texts, cleaning):
    vectorizer = TfidfVectorizer(min_df=2.0, sublinear_tf=True, cleaning=cleaning).fit(texts[:300])
    bag = bag_of(texts, 7, seed=1)
    blocks = ordwen_dask.transform(bag, vectorizer).compute()
    assert len(blocks) == 7
    assert all(isinstance(block, scipy.sparse.csr_matrix) for block in blocks)
    gathered = scipy.sparse.vstack(blocks, format="csr")
    expected = vectorizer.transform(texts)
    assert gathered.shape == expected.shape and gathered.dtype == np.float32
    for row in range(len(texts)):
        assert (gathered[row] != expected[row]).nnz == 0, row


class CountingModelLoads:
    """Stands in for the engine module inside ordwen_preprocessing.dask on a worker, counting
    how often a model is read from its archive."""

    def __init__(self, engine):
        self.engine = engine
        self.loads = 0

    def __getattr__(self, name):
        return getattr(self.engine, name)

    @property
    def NativeTfidfVectorizer(self):
        counter = self

        class Counting:
            @staticmethod
            def from_bytes(archive):
                counter.loads += 1
                return counter.engine.NativeTfidfVectorizer.from_bytes(archive)

        return Counting


def count_model_loads():
    import ordwen_preprocessing.dask as module

    module._loaded_models.clear()
    module.native = CountingModelLoads(native)


def model_loads():
    import ordwen_preprocessing.dask as module

    loads, module.native = module.native.loads, module.native.engine
    return loads


def test_the_model_is_loaded_once_per_worker(client, texts):
    vectorizer = TfidfVectorizer().fit(texts[:100])
    client.run(count_model_loads)
    blocks = ordwen_dask.transform(db.from_sequence(texts, npartitions=20), vectorizer).compute()
    assert sum(block.shape[0] for block in blocks) == len(texts)
    loads = client.run(model_loads)
    assert sorted(loads.values()) in ([0, 1], [1, 1])


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda texts: ordwen_dask.fit(texts), TypeError, "collection must be a dask.bag.Bag of str or a dask"),
        (lambda texts: ordwen_dask.fit(db.from_sequence(["a b c", 7], npartitions=1)), TypeError,
         "item 1 of partition 0 is int, expected str"),
        (lambda texts: ordwen_dask.fit(db.from_sequence([], npartitions=1)), ValueError, "at least one document"),
        (lambda texts: ordwen_dask.fit(db.from_sequence(texts), cleaning="clean"), ValueError, "cleaning"),
        (lambda texts: ordwen_dask.transform(db.from_sequence(texts), "model"), TypeError,
         "vectorizer must be a fitted ordwen_preprocessing.TfidfVectorizer"),
    ],
)
def test_refusals_name_the_argument(client, texts, call, error, message):
    with pytest.raises(error, match=message):
        call(texts)


def die_the_first_time(text, victim, marker):
    """Kills the worker process running it at the victim text, once: the marker file remembers."""
    if text == victim and not os.path.exists(marker):
        open(marker, "w").close()
        os.kill(os.getpid(), signal.SIGKILL)
    return text


def test_a_worker_killed_mid_fit_does_not_change_the_result(client, texts, tmp_path):
    marker = tmp_path / "killed"
    bag = db.from_sequence(texts, npartitions=12).map(die_the_first_time, texts[250], str(marker))
    fitted = ordwen_dask.fit(bag, min_df=2.0)
    assert marker.exists()
    assert fitted.native_.to_bytes() == one_pass_archive(texts, 2.0, 1.0, False)
    client.wait_for_workers(2, timeout=60)
