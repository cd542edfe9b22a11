"""The TF-IDF rows of ``transform``: batches joined into one CSR matrix, saved as SciPy does."""
from __future__ import annotations

from collections.abc import Sequence
from pathlib import Path
from typing import TYPE_CHECKING, Any

import numpy as np

if TYPE_CHECKING:
    from _ordwen_preprocessing_native_bindings import CsrComponents

# Up to this many columns and stored weights, column indices and row offsets are saved as
# int32, above as int64: the choice scipy.sparse makes for a matrix of that size.
INT32_INDEX_LIMIT = int(np.iinfo(np.int32).max)


def stack_rows(parts: Sequence[CsrComponents], num_columns: int) -> CsrComponents:
    """The rows of every part, in order, as one matrix with ``num_columns`` columns."""
    data = np.concatenate([np.empty(0, np.float32), *(part[1] for part in parts)])
    indices = np.concatenate([np.empty(0, np.uint64), *(part[2] for part in parts)])
    offsets = [np.zeros(1, np.uint64)]
    stored = 0
    for _, part_data, _, part_indptr in parts:
        offsets.append(part_indptr[1:] + np.uint64(stored))
        stored += len(part_data)
    num_rows = sum(part[0][0] for part in parts)
    return (num_rows, num_columns), data, indices, np.concatenate(offsets)


def save_csr_npz(path: Path, matrix: CsrComponents) -> None:
    """Writes a CSR matrix in the layout of ``scipy.sparse.save_npz`` (compressed), so that
    ``scipy.sparse.load_npz`` reads it back; numpy alone writes it."""
    shape, data, indices, indptr = matrix
    index_dtype: type[np.signedinteger[Any]] = (
        np.int32 if max(shape[1], len(data)) <= INT32_INDEX_LIMIT else np.int64)
    with path.open("wb") as stream:
        np.savez_compressed(
            stream,
            indices=indices.astype(index_dtype),
            indptr=indptr.astype(index_dtype),
            format=np.array(b"csr"),
            shape=np.array(shape, dtype=np.int64),
            data=data,
        )
