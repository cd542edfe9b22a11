// CsrComponents: the (shape, data, indices, indptr) tuple in which a CsrMatrix
// crosses to Python, as new NumPy arrays that own their memory.
#pragma once

#include <Python.h>

#include <cstddef>

#include "pre_processor/vectorizer/csr_matrix.h"

namespace bindings {

inline constexpr const char* kNumpyApiFailure = "Failed to access NumPy array API capsule";

// A matrix whose lists hold at least this many bytes in all is copied into its
// arrays by the pool, in blocks of kCopyBlockBytes; a smaller one by the calling
// thread alone.
inline constexpr std::size_t kPoolCopyBytes = std::size_t{4} << 20;
inline constexpr std::size_t kCopyBlockBytes = std::size_t{1} << 20;

// Copies the matrix once into each array. Needs the interpreter lock, which it
// keeps throughout. Fails with RuntimeError when NumPy's C array interface
// cannot be obtained.
PyObject* to_csr_components(const pre_processor::CsrMatrix& matrix);

}  // namespace bindings
