"""The command line's results equal the Python API's on the bundled sample, in every input form."""
from __future__ import annotations

import json
import os
import re
import select
import subprocess
import sys
import time

import numpy as np
import pytest

import _ordwen_preprocessing_native_bindings as native
from cli_runner import SAMPLE, run_cli

scipy_sparse = pytest.importorskip("scipy.sparse")

PARAMS = native.NativeVectorizerParams(2.0, 0.9, True)
FIT_OPTIONS = ["--min-df", "2", "--max-df", "0.9", "--sublinear-tf"]


@pytest.fixture(scope="module")
def texts():
    with SAMPLE.open(encoding="utf-8") as lines:
        return [json.loads(line) for line in lines if line.strip()][:600]


def write_jsonl_strings(folder, texts):
    path = folder / "corpus.jsonl"
    path.write_text("".join(json.dumps(text) + "\n" for text in texts), encoding="utf-8")
    return [path], None, texts


def write_jsonl_objects(folder, texts):
    # Objects with other fields, a blank line and a CRLF line ending, which are all skipped or
    # tolerated; split over two files that are read in order.
    lines = [json.dumps({"id": i, "body": text, "lang": "x"}) for i, text in enumerate(texts)]
    first, second = folder / "part-1.jsonl", folder / "part-2.jsonl"
    first.write_text("\n".join(lines[:250]) + "\n\n", encoding="utf-8")
    second.write_bytes(("\r\n".join(lines[250:]) + "\r\n").encode("utf-8"))
    return [first, second, "--field", "body"], None, texts


def write_txt(folder, texts):
    single_line = [" ".join(text.split()) for text in texts]
    path = folder / "corpus.txt"
    path.write_text("".join(text + "\n" for text in single_line), encoding="utf-8")
    return [path], None, single_line


def write_stdin(folder, texts):
    return ["-"], "".join(json.dumps(text) + "\n" for text in texts), texts


def write_parquet(folder, texts):
    pa = pytest.importorskip("pyarrow")
    parquet = pytest.importorskip("pyarrow.parquet")
    path = folder / "corpus.parquet"
    parquet.write_table(pa.table({"id": list(range(len(texts))), "text": texts}), path, row_group_size=128)
    return [path, "--field", "text"], None, texts


INPUT_FORMS = {"jsonl": write_jsonl_strings, "jsonl-objects": write_jsonl_objects, "txt": write_txt,
               "stdin": write_stdin, "parquet": write_parquet}


def csr(components):
    shape, data, indices, indptr = components
    return scipy_sparse.csr_matrix((data, indices, indptr), shape=shape)


@pytest.mark.parametrize("form", INPUT_FORMS)
@pytest.mark.parametrize("model_name", ["model.qarch", "model.json"])
def test_fit_transform_inspect_equal_the_api(tmp_path, texts, form, model_name):
    inputs, stdin, read_texts = INPUT_FORMS[form](tmp_path, texts)
    fitted = run_cli("fit", *inputs, "-o", model_name, *FIT_OPTIONS, "--batch-size", "97",
                     cwd=tmp_path, stdin=stdin)
    assert fitted.returncode == 0 and fitted.stderr == "", fitted.stderr
    assert re.match(rf"fitted {len(read_texts)} documents .* saved to {model_name}$", fitted.stdout.strip())

    training = native.NativeTextCleaner(native.NativeCleaningMode.Training).clean_batch(read_texts)
    expected = native.NativeTfidfVectorizer(training, PARAMS)
    model = native.NativeTfidfVectorizer.load(str(tmp_path / model_name))
    assert model.to_json() == expected.to_json()

    transformed = run_cli("transform", *inputs, "-m", model_name, "-o", "features.npz", "--batch-size", "128",
                          cwd=tmp_path, stdin=stdin)
    assert transformed.returncode == 0 and transformed.stderr == "", transformed.stderr
    inference = native.NativeTextCleaner(native.NativeCleaningMode.Inference).clean_batch(read_texts)
    want = csr(expected.transform(inference))
    got = scipy_sparse.load_npz(tmp_path / "features.npz")
    assert got.shape == want.shape and got.dtype == np.float32
    assert (got.indptr == want.indptr).all() and (got.indices == want.indices).all()
    assert (got.data == want.data).all()

    assert sorted(path.name for path in tmp_path.iterdir() if path.name.startswith(".")) == []


def test_inspect_lists_parameters_and_extreme_idf_ngrams(tmp_path, texts):
    assert run_cli("fit", SAMPLE, "-o", "model.json", *FIT_OPTIONS, "-q", cwd=tmp_path).returncode == 0
    inspected = run_cli("inspect", "model.json", "--top", "4", cwd=tmp_path)
    assert inspected.returncode == 0 and inspected.stderr == "", inspected.stderr

    model = native.NativeTfidfVectorizer.load(str(tmp_path / "model.json"))
    stored = json.loads(model.to_json())
    idf = stored["idf"]
    out = inspected.stdout
    for line in ("ngram_range: 2..4", "min_df: 2", "max_df: 0.9", "sublinear_tf: true",
                 f"features: {model.num_features}"):
        assert f"\n{line}\n" in out, out
    highest, lowest = out.split("highest idf")[1].split("lowest idf")
    listed = [re.findall(r"^ +([\d.]+)  (\".*\")  \(column (\d+)\)$", part, re.MULTILINE) for part in (highest, lowest)]
    assert [len(entries) for entries in listed] == [4, 4]
    # The extremes of the stored weights, and each n-gram's text is the one the engine's own
    # vocabulary gives that column (or a text of the same weight, when several n-grams share it).
    assert float(listed[0][0][0]) == pytest.approx(max(idf), abs=1e-4)
    assert float(listed[1][0][0]) == pytest.approx(min(idf), abs=1e-4)
    assert min(float(weight) for weight, _, _ in listed[0]) >= max(float(weight) for weight, _, _ in listed[1])
    vocabulary = model.vocabulary
    for weight, quoted, column in listed[0] + listed[1]:
        assert float(weight) == pytest.approx(idf[int(column)], abs=1e-4)
        assert idf[vocabulary[json.loads(quoted)]] == pytest.approx(idf[int(column)], abs=1e-4)


def chunked(texts):
    return native.NativeTokenChunker(100, 10, 20).chunk_batch(native.tokenize(texts))


PER_TEXT = {
    "clean-training": (["clean", "--mode", "training"],
                       native.NativeTextCleaner(native.NativeCleaningMode.Training).clean_batch),
    "clean-default": (["clean"], native.NativeTextCleaner(native.NativeCleaningMode.Inference).clean_batch),
    "tokenize": (["tokenize"], native.tokenize),
    "chunk": (["chunk", "--chunk-size", "100", "--overlap", "10", "--min-chunk-size", "20"], chunked),
}


@pytest.mark.parametrize("command", PER_TEXT)
@pytest.mark.parametrize("to_file", [False, True], ids=["stdout", "file"])
def test_per_text_commands_write_one_json_line_per_text(tmp_path, texts, command, to_file):
    arguments, expected = PER_TEXT[command]
    subset = texts[:150]
    corpus = tmp_path / "corpus.jsonl"
    corpus.write_text("".join(json.dumps(text) + "\n" for text in subset), encoding="utf-8")
    output = ["-o", "out.jsonl"] if to_file else []
    done = run_cli(*arguments, corpus, "--batch-size", "64", *output, cwd=tmp_path)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    written = (tmp_path / "out.jsonl").read_text(encoding="utf-8") if to_file else done.stdout
    assert [json.loads(line) for line in written.splitlines()] == expected(subset)


def test_fit_counts_each_batch_before_the_input_ends(tmp_path, texts):
    """fit streams: a batch is counted while the rest of the input has not been written yet."""
    process = subprocess.Popen([sys.executable, "-m", "ordwen_preprocessing", "fit", "-", "-o", "model.json",
                                "--batch-size", "10", "-v"],
                               cwd=tmp_path, stdin=subprocess.PIPE, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL)
    assert process.stdin is not None and process.stderr is not None
    process.stdin.write("".join(json.dumps(text) + "\n" for text in texts[:10]).encode("utf-8"))
    process.stdin.flush()
    deadline = time.monotonic() + 60
    logged = b""
    while b"counted 10 documents" not in logged:
        ready, _, _ = select.select([process.stderr], [], [], max(deadline - time.monotonic(), 0))
        assert ready, f"the first batch was not counted while the input stayed open: {logged!r}"
        chunk = os.read(process.stderr.fileno(), 65536)
        assert chunk, logged
        logged += chunk
    process.stdin.write("".join(json.dumps(text) + "\n" for text in texts[10:30]).encode("utf-8"))
    process.stdin.close()
    assert process.wait(timeout=60) == 0
    assert native.NativeTfidfVectorizer.load(str(tmp_path / "model.json")).to_json() == native.NativeTfidfVectorizer(
        native.NativeTextCleaner(native.NativeCleaningMode.Training).clean_batch(texts[:30]),
        native.NativeVectorizerParams(1.0, 1.0, False)).to_json()
