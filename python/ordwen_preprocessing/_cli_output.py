"""Writing results: whole files replaced in one step, and JSON lines."""
from __future__ import annotations

import contextlib
import json
import os
import sys
import tempfile
from collections.abc import Iterable, Iterator
from pathlib import Path
from typing import IO, Any

from ordwen_preprocessing._cli_errors import CommandError

STDOUT = "-"


def _default_file_mode() -> int:
    # mkstemp creates files readable by their owner only; the result should get the mode an
    # ordinary open() would give it.
    umask = os.umask(0)
    os.umask(umask)
    return 0o666 & ~umask


@contextlib.contextmanager
def replaced_atomically(path: Path) -> Iterator[Path]:
    """A temporary path beside ``path``, with the same suffix, renamed to ``path`` on success.

    The temporary file is created on entry, so that an output folder that does not exist or
    cannot be written is reported before any work starts. On an error the temporary file is
    removed and ``path`` is left as it was.
    """
    if path.is_dir():
        raise CommandError(f"cannot write {path}: it is a directory")
    try:
        handle, name = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.", suffix=path.suffix)
    except OSError as error:
        raise CommandError(f"cannot write {path}: {error.strerror}") from None
    temporary = Path(name)
    try:
        os.fchmod(handle, _default_file_mode())
        os.close(handle)
        yield temporary
        try:
            os.replace(temporary, path)
        except OSError as error:
            raise CommandError(f"cannot write {path}: {error.strerror}") from None
    finally:
        temporary.unlink(missing_ok=True)


@contextlib.contextmanager
def json_lines_output(destination: str | None) -> Iterator[IO[bytes]]:
    """A binary stream for JSON lines: standard output for ``None`` or ``-``, else a file
    that appears at ``destination`` only once everything was written."""
    if destination is None or destination == STDOUT:
        yield sys.stdout.buffer
        sys.stdout.buffer.flush()
        return
    with replaced_atomically(Path(destination)) as temporary, temporary.open("wb") as stream:
        yield stream


def write_json_lines(stream: IO[bytes], values: Iterable[Any]) -> None:
    """One compact JSON document per value, each on its own line, UTF-8."""
    stream.write(b"".join(
        json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8") + b"\n"
        for value in values))
