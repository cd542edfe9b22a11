"""A save replaces the model file as one step: a failure part-way leaves the
old file as it was, and a reader never sees half a model."""

import os
import stat

import pytest

import _ordwen_preprocessing_native_bindings as native
from child_process import run_child, start_child

PARAMS = native.NativeVectorizerParams(1.0, 1.0, False)


@pytest.fixture(scope="module")
def small_and_large(corpus):
    return native.NativeTfidfVectorizer(corpus[:5], PARAMS), native.NativeTfidfVectorizer(corpus, PARAMS)


@pytest.mark.parametrize("name", ["model.qarch", "model.json"])
def test_a_save_beyond_the_file_size_limit_keeps_the_old_file(tmp_path, corpus, name):
    target = tmp_path / name
    native.NativeTfidfVectorizer(corpus[:5], PARAMS).save(str(target))
    old = target.read_bytes()
    child = run_child(
        """
        import json, resource, sys
        import _ordwen_preprocessing_native_bindings as native
        texts = [json.loads(line) for line in open("tests/data/corpus-sample.jsonl")]
        model = native.NativeTfidfVectorizer(texts, native.NativeVectorizerParams(1.0, 1.0, False))
        resource.setrlimit(resource.RLIMIT_FSIZE, (len(model.to_bytes()) // 2, resource.RLIM_INFINITY))
        try:
            model.save(sys.argv[1])
        except RuntimeError as error:
            print(error)
        """,
        str(target),
    )
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == f"Failed to write vectorizer to {target}: File too large (os error 27)"
    assert target.read_bytes() == old
    assert os.listdir(tmp_path) == [name]


def test_saving_through_a_link_replaces_the_file_it_points_to(tmp_path, small_and_large):
    small, large = small_and_large
    real = tmp_path / "real.json"
    small.save(str(real))
    os.chmod(real, 0o640)
    link = tmp_path / "current.json"
    link.symlink_to(real.name)
    large.save(str(link))
    assert link.is_symlink()
    assert real.read_text(encoding="utf-8") == large.to_json()
    assert stat.S_IMODE(real.stat().st_mode) == 0o640
    assert sorted(os.listdir(tmp_path)) == ["current.json", "real.json"]


def test_a_reader_sees_only_whole_models_while_another_process_saves(tmp_path, small_and_large):
    small, large = small_and_large
    target = tmp_path / "model.qarch"
    small.save(str(target))
    writer = start_child(
        """
        import json, sys
        import _ordwen_preprocessing_native_bindings as native
        texts = [json.loads(line) for line in open("tests/data/corpus-sample.jsonl")]
        params = native.NativeVectorizerParams(1.0, 1.0, False)
        models = [native.NativeTfidfVectorizer(texts[:5], params), native.NativeTfidfVectorizer(texts, params)]
        print("ready", flush=True)
        for round in range(200):
            models[round % 2].save(sys.argv[1])
        """,
        str(target),
    )
    assert writer.stdout is not None
    assert writer.stdout.readline().strip() == "ready"
    expected = {small.to_json(): "small", large.to_json(): "large"}
    seen = set()
    while writer.poll() is None:
        seen.add(expected[native.NativeTfidfVectorizer.load(str(target)).to_json()])
    assert writer.returncode == 0, writer.stderr.read() if writer.stderr else ""
    assert seen == {"small", "large"}
    assert os.listdir(tmp_path) == ["model.qarch"]
