"""Columns and idf weights of a fitted model, read from its binary archive (``to_bytes``).

The archive is the engine's fixed ``.qarch`` layout: a 40-byte root record at the end, the
idf weights as float32 in column order, and the vocabulary as a table of 32-byte buckets (the
n-gram key as four little-endian uint32 lanes, then the column as uint32) with one control
byte per slot, below 0x80 for a used slot. Reading it with NumPy costs a few milliseconds
for a million columns, where parsing the JSON form takes about a second.
"""

from __future__ import annotations

import struct
from typing import NamedTuple

import numpy as np
from numpy.typing import NDArray

ROOT_RECORD = struct.Struct("<iIffB3xiIIiI")
BUCKET_LANES = 8  # a bucket as uint32 lanes: four of key, the column, three of padding
KEY_LANES = 4
COLUMN_LANE = 4
USED_SLOT_LIMIT = 0x80


class ModelColumns(NamedTuple):
    """What a fitted model holds per column, in column order."""

    keys: NDArray[np.uint32]
    """Shape (columns, 4): the four token lanes of each column's n-gram key, first token first."""
    idf: NDArray[np.float32]
    """Shape (columns,): the idf weight of each column."""


def read_model_columns(archive: bytes) -> ModelColumns:
    """Return the n-gram key and idf weight of every column of an archived model.

    Parameters
    ----------
    archive : bytes
        What ``NativeTfidfVectorizer.to_bytes()`` returned.

    Returns
    -------
    ModelColumns
        The keys and idf weights, indexed by column.

    Raises
    ------
    ValueError
        If the archive is not laid out as expected, or its columns are not numbered 0 to n - 1.
    """
    root = len(archive) - ROOT_RECORD.size
    if root < 0 or root % 4:
        raise ValueError(f"not a model archive: {len(archive)} bytes")
    fields = ROOT_RECORD.unpack_from(archive, root)
    vocabulary_pointer, length, capacity, idf_pointer, idf_length = fields[5:]
    idf = np.frombuffer(archive, dtype="<f4", count=idf_length, offset=root + 32 + idf_pointer).astype(np.float32)
    keys = np.zeros((length, 4), dtype=np.uint32)
    if length:
        controls_at = root + 20 + vocabulary_pointer
        controls = np.frombuffer(archive, dtype=np.uint8, count=capacity, offset=controls_at)
        slots = np.flatnonzero(controls < USED_SLOT_LIMIT)[:length]
        # Slot s lies at (first control byte) - 32 * (s + 1): the last slot comes first.
        bucket_bytes = 4 * BUCKET_LANES
        buckets = np.frombuffer(archive, dtype="<u4", count=BUCKET_LANES * capacity,
                                offset=controls_at - bucket_bytes * capacity).reshape(capacity, BUCKET_LANES)
        used = buckets[capacity - 1 - slots]
        columns = used[:, COLUMN_LANE].astype(np.int64)
        if len(slots) != length or not _is_permutation(columns):
            raise ValueError("the model's vocabulary does not number its columns 0 to n - 1")
        # One 16-byte move per key: scattering whole keys is twice as fast as lane by lane.
        keys.view(f"V{4 * KEY_LANES}")[columns] = np.ascontiguousarray(used[:, :KEY_LANES]).view(f"V{4 * KEY_LANES}")
    if idf_length != length:
        raise ValueError(f"the model has {length} vocabulary entries but {idf_length} idf weights")
    return ModelColumns(keys, idf)


def _is_permutation(columns: NDArray[np.int64]) -> bool:
    if len(columns) and (columns.min() < 0 or columns.max() >= len(columns)):
        return False
    return bool(np.all(np.bincount(columns, minlength=len(columns)) == 1))
