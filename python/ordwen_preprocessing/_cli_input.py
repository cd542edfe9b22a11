"""Reading corpora from disk or standard input, batch by batch.

A corpus is one or more inputs, each a JSON-lines file (a JSON string per line, or an object
whose text is picked by ``field``), a plain-text file (a text per line), standard input
(``-``) or a Parquet file (one string column; needs pyarrow). Files are read line by line:
at most one batch of texts is in memory at a time. Blank lines are skipped.
"""
from __future__ import annotations

import json
import os
import sys
from collections.abc import Callable, Iterator, Sequence
from dataclasses import dataclass
from pathlib import Path
from typing import IO, Any

from ordwen_preprocessing._cli_errors import CommandError

STDIN = "-"
FORMATS_BY_SUFFIX = {".jsonl": "jsonl", ".txt": "txt", ".parquet": "parquet"}
INPUT_FORMATS = tuple(FORMATS_BY_SUFFIX.values())
STDIN_DEFAULT_FORMAT = "jsonl"
# A batch also ends once its lines add up to this many bytes, so that a corpus of very long
# documents does not make batches of unbounded size.
MAX_BATCH_BYTES = 64 * 1024 * 1024


@dataclass(frozen=True)
class Batch:
    """Texts read together, and the input bytes they came from (for the progress bar)."""

    texts: list[str]
    num_bytes: int


class LineError(ValueError):
    """A line that does not hold a text; the reader adds the file and line number."""


def input_format(path: str, forced: str | None) -> str | None:
    """The format of ``path``: ``forced`` if given, else from the suffix (``None`` if the
    suffix is not one of ours); standard input defaults to JSON lines."""
    if forced is not None:
        return forced
    if path == STDIN:
        return STDIN_DEFAULT_FORMAT
    return FORMATS_BY_SUFFIX.get(Path(path).suffix.lower())


def check_readable(path: str) -> None:
    """Fails now, before any work or output, if ``path`` cannot be opened for reading."""
    if path == STDIN:
        return
    try:
        with open(path, "rb"):
            pass
    except OSError as error:
        raise CommandError(f"cannot read {path}: {error.strerror}") from None


def total_size(paths: Sequence[str]) -> int | None:
    """The bytes to read in all of ``paths``, or ``None`` when standard input is among them."""
    if STDIN in paths:
        return None
    return sum(os.path.getsize(path) for path in paths)


def _decode(line: bytes) -> str:
    try:
        return line.decode("utf-8")
    except UnicodeDecodeError as error:
        raise LineError(f"not valid UTF-8 (byte {error.start + 1} of the line)") from None


def _plain_text(line: bytes, field: str | None) -> str:
    return _decode(line.rstrip(b"\r\n"))


def _json_text(line: bytes, field: str | None) -> str:
    try:
        document: Any = json.loads(_decode(line))
    except json.JSONDecodeError as error:
        raise LineError(f"not valid JSON: {error.msg} (column {error.colno})") from None
    if isinstance(document, str):
        return document
    if not isinstance(document, dict):
        raise LineError(f"expected a JSON string or object, found {type(document).__name__}")
    if field is None:
        raise LineError("found a JSON object: name the field that holds its text with --field")
    text = document.get(field)
    if not isinstance(text, str):
        raise LineError(f"the object has no string field {field!r}")
    return text


def _line_batches(stream: IO[bytes], name: str, parse: Callable[[bytes, str | None], str],
                  field: str | None, batch_size: int) -> Iterator[Batch]:
    texts: list[str] = []
    num_bytes = 0
    for number, line in enumerate(stream, start=1):
        num_bytes += len(line)
        if line.isspace():
            continue
        try:
            texts.append(parse(line, field))
        except LineError as error:
            raise CommandError(f"{name}:{number}: {error}") from None
        if len(texts) >= batch_size or num_bytes >= MAX_BATCH_BYTES:
            yield Batch(texts, num_bytes)
            texts, num_bytes = [], 0
    if texts or num_bytes:
        yield Batch(texts, num_bytes)


def _parquet_batches(path: str, field: str | None, batch_size: int) -> Iterator[Batch]:
    try:
        import pyarrow
        import pyarrow.parquet
    except ImportError:
        raise CommandError(f"cannot read {path}: reading Parquet files needs pyarrow "
                           "(pip install pyarrow)") from None
    try:
        parquet = pyarrow.parquet.ParquetFile(path)
    except (pyarrow.ArrowException, OSError) as error:
        raise CommandError(f"cannot read {path}: not a Parquet file ({error})") from None
    columns = parquet.schema_arrow.names
    column = field if field is not None else (columns[0] if len(columns) == 1 else None)
    if column is None:
        raise CommandError(f"{path}: name the column that holds the texts with --field "
                           f"(columns: {', '.join(columns)})")
    if column not in columns:
        raise CommandError(f"{path}: no column {column!r} (columns: {', '.join(columns)})")
    column_type = parquet.schema_arrow.field(column).type
    if not (pyarrow.types.is_string(column_type) or pyarrow.types.is_large_string(column_type)):
        raise CommandError(f"{path}: column {column!r} holds {column_type}, not strings")
    file_size = os.path.getsize(path)
    num_rows = max(parquet.metadata.num_rows, 1)
    rows_read = 0
    for record_batch in parquet.iter_batches(batch_size=batch_size, columns=[column]):
        texts = record_batch.column(0).to_pylist()
        if None in texts:
            raise CommandError(f"{path}: row {rows_read + texts.index(None) + 1}: no text (null)")
        start = rows_read
        rows_read += len(texts)
        yield Batch(texts, file_size * rows_read // num_rows - file_size * start // num_rows)


def _batches_of(path: str, fmt: str, field: str | None, batch_size: int) -> Iterator[Batch]:
    if fmt == "parquet":
        yield from _parquet_batches(path, field, batch_size)
        return
    parse = _json_text if fmt == "jsonl" else _plain_text
    if path == STDIN:
        yield from _line_batches(sys.stdin.buffer, "<stdin>", parse, field, batch_size)
        return
    try:
        stream = open(path, "rb")
    except OSError as error:
        raise CommandError(f"cannot read {path}: {error.strerror}") from None
    with stream:
        try:
            yield from _line_batches(stream, path, parse, field, batch_size)
        except OSError as error:
            raise CommandError(f"cannot read {path}: {error.strerror}") from None


def read_batches(inputs: Sequence[tuple[str, str]], field: str | None, batch_size: int) -> Iterator[Batch]:
    """The texts of every input in order, as batches of at most ``batch_size`` texts; a batch
    never spans two inputs. ``inputs`` pairs each path with its format."""
    for path, fmt in inputs:
        yield from _batches_of(path, fmt, field, batch_size)
