"""Running a piece of Python in a child process, for what a test must not do
to its own: lower resource limits, receive signals, run out of memory."""

import subprocess
import sys
import textwrap
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def run_child(source: str, *args: str, timeout: float = 300) -> subprocess.CompletedProcess[str]:
    """Runs `source` (dedented) with the test's interpreter; the child sees `args` as sys.argv[1:]."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(source), *args],
        capture_output=True,
        text=True,
        timeout=timeout,
        cwd=ROOT,
    )


# A process started as a background job of a shell script inherits SIGINT ignored,
# and an interpreter that starts so leaves it ignored. The children that are sent
# Ctrl-C take it as an interpreter at a terminal does, however the tests were started.
INTERRUPTIBLE = "import signal; signal.signal(signal.SIGINT, signal.default_int_handler)\n"


def start_child(source: str, *args: str) -> subprocess.Popen[str]:
    """Starts `source` with pipes for standard output and error, line-buffered, taking
    Ctrl-C (SIGINT) as KeyboardInterrupt."""
    return subprocess.Popen(
        [sys.executable, "-u", "-c", INTERRUPTIBLE + textwrap.dedent(source), *args],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        cwd=ROOT,
    )
