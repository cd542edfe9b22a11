// The NumPy arrays the engine module takes and returns. Only numpy_arrays.cpp
// sees NumPy's C API; everything here runs with the interpreter lock held and
// returns null with a Python exception set on failure.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "bindings/support/python_ref.h"

namespace bindings::engine {

// A one-dimensional, C-contiguous array of a fixed element type, read-only.
template <class Element>
struct ArrayView {
  PyRef owner;  // the array whose data `values` shows
  std::span<const Element> values;
};

// The argument as uint32 values: an array or sequence of integers, used in
// place when it already is a contiguous uint32 array, otherwise converted.
// TypeError (naming `name`) for anything but one dimension of integers,
// OverflowError for a value outside 0 .. 2^32 - 1 (the message of a token id
// out of range elsewhere in the engine).
bool extract_uint32_array(const char* name, PyObject* object, ArrayView<std::uint32_t>& out);
// The same as int64 values; OverflowError for a value outside int64.
bool extract_int64_array(const char* name, PyObject* object, ArrayView<std::int64_t>& out);

// New, writable, uninitialised one-dimensional arrays of `length` elements,
// or two-dimensional (rows, columns) ones, and their data.
PyObject* new_uint32_array(std::size_t length, std::uint32_t*& data);
PyObject* new_uint32_matrix(std::size_t rows, std::size_t columns, std::uint32_t*& data);
PyObject* new_int64_array(std::size_t length, std::int64_t*& data);
PyObject* new_float32_array(std::size_t length, float*& data);

}  // namespace bindings::engine
