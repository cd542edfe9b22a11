/*
 * Converts NumPy arrays into the engine's spans and allocates new arrays for its results. The
 * extractors accept any 1-D integer array, or anything NumPy can turn into one. They check the
 * value range when the dtype differs from the target, then cast to a C-contiguous, aligned array
 * of the target type that an ArrayView borrows and holds. The constructors allocate arrays inside
 * an ArrayMemoryScope and hand back a data pointer for the caller to fill. NumPy's C API is
 * imported lazily on the first call of either kind.
 */
#include "bindings/engine/numpy_arrays.h"

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
// PyDataMem_SetHandler, for array_memory.h.
#define NPY_TARGET_VERSION NPY_1_22_API_VERSION
// This symbol name differs from the one in csr_components.cpp, so each gets its own pointer to
// NumPy's API table.
#define PY_ARRAY_UNIQUE_SYMBOL pp_engine_numpy_array_api
#include <numpy/arrayobject.h>

#include <limits>

#include "bindings/support/array_memory.h"
#include "bindings/support/conversions.h"

namespace bindings::engine {
namespace {

// Imported on first use, with the interpreter lock held, which serialises it.
bool ensure_numpy() {
  static bool imported = false;
  if (imported) return true;
  if (_import_array() < 0) return false;
  imported = true;
  return true;
}

bool refuse_type(const char* name, const char* expected, PyObject* object) {
  // For an array, the message shows its dtype rather than only the array type, e.g. "got
  // dtype('float64')".
  PyErr_Format(PyExc_TypeError, "argument '%s': expected %s, got %R", name, expected,
               PyArray_Check(object) ? reinterpret_cast<PyObject*>(PyArray_DESCR(reinterpret_cast<PyArrayObject*>(object)))
                                     : reinterpret_cast<PyObject*>(Py_TYPE(object)));
  return false;
}

// The array's values must lie within [low, high]; checked with NumPy's own
// min and max so that any integer dtype is handled.
bool within(const char* name, PyArrayObject* array, long long low, unsigned long long high,
            const char* overflow_message) {
  // An empty array skips the check, since NumPy's min and max of an empty array raise an error.
  if (PyArray_SIZE(array) == 0) return true;
  PyRef smallest = PyRef::steal(PyArray_Min(array, NPY_RAVEL_AXIS, nullptr));
  PyRef largest = PyRef::steal(PyArray_Max(array, NPY_RAVEL_AXIS, nullptr));
  if (!smallest || !largest) return false;
  PyRef low_value = PyRef::steal(PyLong_FromLongLong(low));
  PyRef high_value = PyRef::steal(PyLong_FromUnsignedLongLong(high));
  if (!low_value || !high_value) return false;
  // The bounds are compared as Python objects, so a uint64 maximum above the int64 range still
  // compares exactly.
  const int below = PyObject_RichCompareBool(smallest.get(), low_value.get(), Py_LT);
  const int above = PyObject_RichCompareBool(largest.get(), high_value.get(), Py_GT);
  if (below < 0 || above < 0) return false;
  if (below || above) {
    if (overflow_message != nullptr) {
      PyErr_SetString(PyExc_OverflowError, overflow_message);
    } else {
      PyErr_Format(PyExc_OverflowError, "argument '%s': values must lie within %lld to %llu", name, low, high);
    }
    return false;
  }
  return true;
}

template <class Element>
bool extract_integers(const char* name, PyObject* object, int type_number, long long low, unsigned long long high,
                      const char* overflow_message, ArrayView<Element>& out) {
  if (!ensure_numpy()) return false;
  // str and bytes are refused before conversion, so the message names their type instead of the
  // string dtype NumPy would give them.
  if (PyUnicode_Check(object) || PyBytes_Check(object)) return refuse_type(name, "a 1-D array of integers", object);
  PyRef any = PyRef::steal(PyArray_FromAny(object, nullptr, 0, 0, 0, nullptr));
  if (!any) {
    // Conversion errors from unsuitable input become the same TypeError; other errors, such as
    // MemoryError, pass through unchanged.
    if (PyErr_ExceptionMatches(PyExc_ValueError) || PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      return refuse_type(name, "a 1-D array of integers", object);
    }
    return false;
  }
  auto* array = reinterpret_cast<PyArrayObject*>(any.get());
  // An empty list becomes a float64 array; it holds no values to object to.
  const bool integers = PyArray_ISINTEGER(array) || (PyArray_SIZE(array) == 0 && PyArray_ISNUMBER(array));
  // bool is refused on its own because an empty bool array would pass the number test above.
  if (PyArray_NDIM(array) != 1 || !integers || PyArray_ISBOOL(array)) {
    return refuse_type(name, "a 1-D array of integers", any.get());
  }
  // Only a dtype different from the target needs the range check. For example, int64 values [5,
  // -1] given as tokens fail here because -1 is below 0, before FORCECAST could wrap them.
  if (PyArray_TYPE(array) != type_number && !within(name, array, low, high, overflow_message)) return false;
  // FORCECAST allows a narrowing cast that within has already vetted. PyArray_FromAny steals the
  // descriptor reference, and it may return the input itself when that already meets the flags.
  PyRef converted = PyRef::steal(
      PyArray_FromAny(any.get(), PyArray_DescrFromType(type_number), 1, 1,
                      NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED | NPY_ARRAY_FORCECAST, nullptr));
  if (!converted) return false;
  auto* result = reinterpret_cast<PyArrayObject*>(converted.get());
  out.values = std::span<const Element>(static_cast<const Element*>(PyArray_DATA(result)),
                                        static_cast<std::size_t>(PyArray_SIZE(result)));
  // owner keeps the converted array alive, so values stays valid as long as the view does.
  out.owner = std::move(converted);
  return true;
}

template <class Element>
PyObject* new_array(int rank, npy_intp* shape, int type_number, Element*& data) {
  if (!ensure_numpy()) return nullptr;
  std::size_t bytes = sizeof(Element);
  // The byte size is the element size times every extent; e.g. a (1000, 4) uint32 matrix gives 4 *
  // 1000 * 4 = 16000 bytes for the memory scope.
  for (int axis = 0; axis < rank; ++axis) bytes *= static_cast<std::size_t>(shape[axis]);
  const ArrayMemoryScope module_memory(PyDataMem_SetHandler, bytes);
  PyObject* array = PyArray_SimpleNew(rank, shape, type_number);
  // data is set only on success; the array's contents are left unfilled for the caller.
  if (array != nullptr) data = static_cast<Element*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array)));
  return array;
}

}  // namespace

bool extract_uint32_array(const char* name, PyObject* object, ArrayView<std::uint32_t>& out) {
  // Token ids must lie between 0 and the uint32 maximum, and an overflow raises the shared
  // kTokenIdRangeMessage.
  return extract_integers(name, object, NPY_UINT32, 0, std::numeric_limits<std::uint32_t>::max(),
                          kTokenIdRangeMessage, out);
}

bool extract_int64_array(const char* name, PyObject* object, ArrayView<std::int64_t>& out) {
  // Offsets may use the whole int64 range, so only unsigned 64-bit values above the int64 maximum
  // can fail the range check.
  return extract_integers(name, object, NPY_INT64, std::numeric_limits<std::int64_t>::min(),
                          std::numeric_limits<std::int64_t>::max(), nullptr, out);
}

PyObject* new_uint32_array(std::size_t length, std::uint32_t*& data) {
  npy_intp shape[] = {static_cast<npy_intp>(length)};
  return new_array(1, shape, NPY_UINT32, data);
}

PyObject* new_uint32_matrix(std::size_t rows, std::size_t columns, std::uint32_t*& data) {
  npy_intp shape[] = {static_cast<npy_intp>(rows), static_cast<npy_intp>(columns)};
  return new_array(2, shape, NPY_UINT32, data);
}

PyObject* new_int64_array(std::size_t length, std::int64_t*& data) {
  npy_intp shape[] = {static_cast<npy_intp>(length)};
  return new_array(1, shape, NPY_INT64, data);
}

PyObject* new_float32_array(std::size_t length, float*& data) {
  npy_intp shape[] = {static_cast<npy_intp>(length)};
  return new_array(1, shape, NPY_FLOAT32, data);
}

}  // namespace bindings::engine
