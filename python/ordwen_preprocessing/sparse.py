"""SciPy CSR matrices from the engine's ``(shape, data, indices, indptr)`` tuples."""

from __future__ import annotations

from typing import TYPE_CHECKING

import numpy as np
import scipy.sparse

if TYPE_CHECKING:
    from _ordwen_preprocessing_native_bindings import CsrComponents

INT32_MAX = int(np.iinfo(np.int32).max)


def to_scipy(components: CsrComponents) -> scipy.sparse.csr_matrix:
    """Return the engine's matrix tuple as a canonical ``scipy.sparse.csr_matrix``.

    Parameters
    ----------
    components : tuple
        ``(shape, data, indices, indptr)`` as returned by ``NativeTfidfVectorizer.transform``,
        ``fit_transform`` or ``vectorize_from_tokens``: float32 data, uint64 indices and indptr.

    Returns
    -------
    scipy.sparse.csr_matrix
        float32 values, element for element those of the tuple. Indices and indptr are int32
        when the shape and the number of stored values fit, else int64. The matrix is flagged
        canonical (sorted indices, no duplicates) without a pass over it: the engine writes the
        columns of each row strictly ascending.

    Examples
    --------
    >>> import _ordwen_preprocessing_native_bindings as native
    >>> params = native.NativeVectorizerParams(1.0, 1.0, False)
    >>> model, components = native.NativeTfidfVectorizer.fit_transform(["a b c", "b c d"], params)
    >>> to_scipy(components).shape
    (2, 6)
    """
    shape, data, indices, indptr = components
    if max(*shape, len(data)) <= INT32_MAX:
        indices, indptr = indices.astype(np.int32), indptr.astype(np.int32)
    else:
        # Every value is below 2**63, so the bits read the same as int64: no copy needed.
        indices, indptr = indices.view(np.int64), indptr.view(np.int64)
    matrix = scipy.sparse.csr_matrix((data, indices, indptr), shape=shape, copy=False)
    matrix.has_canonical_format = True
    return matrix
