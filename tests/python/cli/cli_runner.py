"""Runs ``ordwen-preprocess`` as a user would: a separate process, its exit status, its streams."""
from __future__ import annotations

import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
SAMPLE = ROOT / "tests" / "data" / "corpus-sample.jsonl"


@dataclass(frozen=True)
class Completed:
    returncode: int
    stdout: str
    stderr: str


def run_cli(*args: object, cwd: Path, stdin: str | bytes | None = None) -> Completed:
    """``python -m ordwen_preprocessing ARGS`` in ``cwd``; standard error is not a terminal."""
    data = stdin.encode("utf-8") if isinstance(stdin, str) else stdin
    result = subprocess.run([sys.executable, "-m", "ordwen_preprocessing", *map(str, args)],
                            cwd=cwd, input=data, capture_output=True, timeout=300)
    return Completed(result.returncode, result.stdout.decode("utf-8"), result.stderr.decode("utf-8"))
