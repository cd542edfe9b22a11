"""Each failure the user can cause ends with one clear line on standard error and exit status 1
(2 for a usage error), never a traceback, and leaves the output path as it was."""
from __future__ import annotations

import fcntl
import json
import os
import pty
import re
import struct
import subprocess
import sys
import termios

import pytest

from cli_runner import SAMPLE, run_cli

TEXTS = ["Ein kurzer Text über Kirchen.", "A second short text about churches.", "Третий текст."]
OLD_OUTPUT = b"left from an earlier run"


def jsonl(*lines):
    return "".join(line + "\n" for line in lines)


GOOD = jsonl(*map(json.dumps, TEXTS))

# name: (files to create, arguments, output path the command would write, message pattern)
FAILURES = {
    "missing input": ({}, ["fit", "absent.jsonl", "-o", "model.qarch"], "model.qarch",
                      r"cannot read absent\.jsonl: No such file or directory"),
    "input is a directory": ({"folder.jsonl/": None}, ["tokenize", "folder.jsonl", "-o", "out.jsonl"], "out.jsonl",
                             r"cannot read folder\.jsonl: Is a directory"),
    "malformed JSON after good batches": (
        {"corpus.jsonl": GOOD + GOOD + '{"text": "no end\n' + GOOD},
        ["fit", "corpus.jsonl", "-o", "model.qarch", "--batch-size", "1"], "model.qarch",
        r"corpus\.jsonl:7: not valid JSON: "),
    "object without --field": ({"corpus.jsonl": GOOD + json.dumps({"text": "x"}) + "\n"},
                               ["clean", "corpus.jsonl", "-o", "out.jsonl"], "out.jsonl",
                               r"corpus\.jsonl:4: found a JSON object: name the field .* --field"),
    "object without that field": ({"corpus.jsonl": json.dumps({"body": "x"}) + "\n"},
                                  ["transform", "corpus.jsonl", "--field", "text", "-m", "model.json",
                                   "-o", "features.npz"], "features.npz",
                                  r"corpus\.jsonl:1: the object has no string field 'text'"),
    "a JSON number": ({"corpus.jsonl": GOOD + "42\n"}, ["chunk", "corpus.jsonl", "-o", "out.jsonl"], "out.jsonl",
                      r"corpus\.jsonl:4: expected a JSON string or object, found int"),
    "invalid UTF-8 in a text file": ({"corpus.txt": b"fine\n\xff\xfe broken\n"},
                                     ["fit", "corpus.txt", "-o", "model.json"], "model.json",
                                     r"corpus\.txt:2: not valid UTF-8"),
    "not a Parquet file": ({"corpus.parquet": "PAR1 but not really"}, ["fit", "corpus.parquet", "-o", "model.json"],
                           "model.json",
                           r"cannot read corpus\.parquet: (not a Parquet file|reading Parquet files needs pyarrow)"),
    "nothing but blank lines": ({"corpus.jsonl": "\n  \n"}, ["fit", "corpus.jsonl", "-o", "model.qarch"],
                                "model.qarch", r"no texts to fit on"),
    "output folder missing": ({"corpus.jsonl": GOOD}, ["fit", "corpus.jsonl", "-o", "absent/model.qarch"], None,
                              r"cannot write absent/model\.qarch: No such file or directory"),
    "model file missing": ({"corpus.jsonl": GOOD}, ["transform", "corpus.jsonl", "-m", "absent.qarch",
                                                    "-o", "features.npz"], "features.npz",
                           r"cannot read absent\.qarch: No such file or directory"),
    "model file not a model": ({"corpus.jsonl": GOOD, "fake.json": '{"not": "a model"}'},
                               ["transform", "corpus.jsonl", "-m", "fake.json", "-o", "features.npz"],
                               "features.npz", r"cannot load model fake\.json: Failed to deserialize"),
    "model archive truncated": ({"cut.qarch": "truncate"}, ["inspect", "cut.qarch"], None,
                                r"cannot load model cut\.qarch: "),
    "model of an unknown kind": ({"model.txt": "whatever"}, ["inspect", "model.txt"], None,
                                 r"cannot load model model\.txt: File extension must be"),
}


def create(folder, files):
    for name, content in files.items():
        if name.endswith("/"):
            (folder / name).mkdir()
        elif content == "truncate":
            fitted = run_cli("fit", SAMPLE, "-o", "whole.qarch", "-q", cwd=folder)
            assert fitted.returncode == 0, fitted.stderr
            whole = (folder / "whole.qarch").read_bytes()
            (folder / name).write_bytes(whole[: len(whole) // 2])
        else:
            data = content if isinstance(content, bytes) else content.encode("utf-8")
            (folder / name).write_bytes(data)


@pytest.fixture
def model_json(tmp_path):
    fitted = run_cli("fit", SAMPLE, "-o", "model.json", "-q", cwd=tmp_path)
    assert fitted.returncode == 0, fitted.stderr


@pytest.mark.parametrize("case", FAILURES)
def test_failure_is_one_line_and_leaves_the_output_alone(tmp_path, model_json, case):
    files, arguments, output, message = FAILURES[case]
    create(tmp_path, files)
    if output is not None:
        (tmp_path / output).write_bytes(OLD_OUTPUT)
    before = sorted(path.name for path in tmp_path.iterdir())

    failed = run_cli(*arguments, cwd=tmp_path)

    assert failed.returncode == 1, failed
    lines = failed.stderr.splitlines()
    assert len(lines) == 1, failed.stderr
    assert lines[0].startswith("ordwen-preprocess: error: ")
    assert re.search(message, lines[0]), lines[0]
    assert failed.stdout == ""
    if output is not None:
        assert (tmp_path / output).read_bytes() == OLD_OUTPUT
    assert sorted(path.name for path in tmp_path.iterdir()) == before, "no temporary file is left behind"


USAGE_ERRORS = {
    "no subcommand": [],
    "unknown subcommand": ["vectorize", "corpus.jsonl"],
    "fit without output": ["fit", "corpus.jsonl"],
    "model of an unknown format": ["fit", "corpus.jsonl", "-o", "model.pkl"],
    "features not .npz": ["transform", "corpus.jsonl", "-m", "model.json", "-o", "features.csv"],
    "min_df zero": ["fit", "corpus.jsonl", "-o", "model.qarch", "--min-df", "0"],
    "max_df not a number": ["fit", "corpus.jsonl", "-o", "model.qarch", "--max-df", "most"],
    "input of an unknown format": ["tokenize", "corpus.csv"],
    "overlap not below chunk size": ["chunk", "corpus.jsonl", "--chunk-size", "20", "--overlap", "20"],
    "negative overlap": ["chunk", "corpus.jsonl", "--overlap", "-1"],
    "standard input twice": ["clean", "-", "-"],
    "unknown cleaning mode": ["fit", "corpus.jsonl", "-o", "model.qarch", "--cleaning", "heavy"],
}


@pytest.mark.parametrize("case", USAGE_ERRORS)
def test_usage_errors_exit_2_without_writing(tmp_path, case):
    (tmp_path / "corpus.jsonl").write_text(GOOD, encoding="utf-8")
    (tmp_path / "corpus.csv").write_text("text\n", encoding="utf-8")
    failed = run_cli(*USAGE_ERRORS[case], cwd=tmp_path)
    assert failed.returncode == 2, failed
    assert failed.stderr.startswith("usage: ") and "error: " in failed.stderr.splitlines()[-1]
    assert "Traceback" not in failed.stderr
    assert sorted(path.name for path in tmp_path.iterdir()) == ["corpus.csv", "corpus.jsonl"]


def run_with_terminal_stderr(arguments, cwd):
    """Runs the command line with standard error on a pseudo-terminal; returns what it showed."""
    controller, terminal = pty.openpty()
    # A new pseudo-terminal is 0 columns wide, too narrow for any bar.
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 120, 0, 0))
    process = subprocess.Popen([sys.executable, "-m", "ordwen_preprocessing", *map(str, arguments)],
                               cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=terminal)
    os.close(terminal)
    shown = b""
    while True:
        try:
            chunk = os.read(controller, 65536)
        except OSError:  # the terminal closed with the process
            break
        if not chunk:
            break
        shown += chunk
    os.close(controller)
    assert process.wait(timeout=300) == 0, shown
    return shown.decode("utf-8", "replace")


@pytest.mark.parametrize("quiet", [False, True])
def test_progress_bar_on_a_terminal_unless_quiet(tmp_path, quiet):
    # Enough batches to outlast the bar's refresh interval on a fast machine; batches of 1000
    # texts are large enough for the engine to draw a bar of its own, unasked.
    corpus = tmp_path / "corpus.jsonl"
    corpus.write_bytes(SAMPLE.read_bytes() * 10)
    shown = run_with_terminal_stderr(["fit", corpus, "-o", "model.qarch", *(["-q"] if quiet else []),
                                      "--batch-size", "1000"], tmp_path)
    assert "Tokenizing texts in parallel" not in shown
    if quiet:
        assert shown == ""
    else:
        assert re.search(r"[\d.]+[kM]?B/s, [\d,]+ docs, [\d,]+ docs/s", shown), shown


@pytest.mark.parametrize("verbosity, expected", [([], False), (["-v"], True)])
def test_verbose_logs_through_logging(tmp_path, verbosity, expected):
    done = run_cli("fit", SAMPLE, "-o", "model.qarch", "--batch-size", "500", *verbosity, cwd=tmp_path)
    assert done.returncode == 0
    logged = [line for line in done.stderr.splitlines() if " INFO ordwen_preprocessing.cli: " in line]
    assert (len(logged) == 4) == expected and (logged == []) != expected, done.stderr
