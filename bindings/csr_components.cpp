#include "bindings/csr_components.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <span>

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
// PyDataMem_SetHandler, for array_memory.h.
#define NPY_TARGET_VERSION NPY_1_22_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL pp_numpy_array_api
#include <numpy/arrayobject.h>

#include "bindings/support/array_memory.h"
#include "bindings/support/python_ref.h"
#include "pre_processor/common/thread_pool.h"

namespace bindings {
namespace {

// NumPy 2 moved the array module to numpy._core; its version decides where the
// _ARRAY_API capsule is taken from.
const char* array_module_name() {
  PyRef numpy = PyRef::steal(PyImport_ImportModule("numpy"));
  if (!numpy) return nullptr;
  PyRef version_text = PyRef::steal(PyObject_GetAttrString(numpy.get(), "__version__"));
  PyRef lib = PyRef::steal(PyImport_ImportModule("numpy.lib"));
  if (!version_text || !lib) return nullptr;
  PyRef version = PyRef::steal(PyObject_CallMethod(lib.get(), "NumpyVersion", "O", version_text.get()));
  if (!version) return nullptr;
  PyRef major = PyRef::steal(PyObject_GetAttrString(version.get(), "major"));
  if (!major) return nullptr;
  const long major_version = PyLong_AsLong(major.get());
  if (major_version == -1 && PyErr_Occurred()) return nullptr;
  return major_version >= 2 ? "numpy._core.multiarray" : "numpy.core.multiarray";
}

bool load_array_api() {
  const char* module_name = array_module_name();
  if (module_name == nullptr) return false;
  PyRef module = PyRef::steal(PyImport_ImportModule(module_name));
  if (!module) return false;
  PyRef capsule = PyRef::steal(PyObject_GetAttrString(module.get(), "_ARRAY_API"));
  if (!capsule || !PyCapsule_CheckExact(capsule.get())) return false;
  void* table = PyCapsule_GetPointer(capsule.get(), nullptr);
  if (table == nullptr) return false;
  // The table lives in NumPy's extension module, which stays loaded.
  PY_ARRAY_UNIQUE_SYMBOL = static_cast<void**>(table);
  return true;
}

// Called with the interpreter lock held, which serialises the first load.
bool ensure_array_api() {
  static bool loaded = false;
  if (loaded) return true;
  if (!load_array_api()) {
    // An interrupt (or SystemExit) that arrived while NumPy was imported is
    // the caller's to see; any other failure reads as the module's own.
    if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_Exception)) return false;
    PyErr_Clear();
    PyErr_SetString(PyExc_RuntimeError, kNumpyApiFailure);
    return false;
  }
  loaded = true;
  return true;
}

// One list of the matrix and the array it is copied into.
struct ArrayCopy {
  std::byte* to;
  const std::byte* from;
  std::size_t bytes;
};

// A new array as long as `values`, not yet filled, and the copy that fills it.
template <class T>
PyObject* new_array(std::span<const T> values, int type_number, ArrayCopy& copy) {
  npy_intp length = static_cast<npy_intp>(values.size());
  PyObject* array = PyArray_SimpleNew(1, &length, type_number);
  if (array == nullptr) return nullptr;
  copy = {static_cast<std::byte*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array))),
          reinterpret_cast<const std::byte*>(values.data()), values.size() * sizeof(T)};
  return array;
}

// The bytes of the matrix's three lists.
std::size_t list_bytes(const pre_processor::CsrMatrix& matrix) {
  return matrix.data.size() * sizeof(matrix.data[0]) + matrix.indices.size() * sizeof(matrix.indices[0]) +
         matrix.indptr.size() * sizeof(matrix.indptr[0]);
}

// Fills the new arrays. The copy of a large matrix is mostly the first touch
// of the arrays' fresh pages, which the kernel must zero (or find and zero as
// huge pages) first; split into blocks, the pool threads take those faults side
// by side. A small matrix, such as one document's, is copied by the calling
// thread and never wakes the pool. The pool threads touch no Python object,
// and the arrays are not visible to Python code until they are full.
void fill_arrays(std::span<const ArrayCopy> copies) {
  std::size_t total = 0;
  for (const ArrayCopy& copy : copies) total += copy.bytes;
  if (total < kPoolCopyBytes) {
    for (const ArrayCopy& copy : copies) {
      if (copy.bytes != 0) std::memcpy(copy.to, copy.from, copy.bytes);
    }
    return;
  }
  pre_processor::Vec<ArrayCopy> blocks;
  for (const ArrayCopy& copy : copies) {
    for (std::size_t offset = 0; offset < copy.bytes; offset += kCopyBlockBytes) {
      blocks.push_back({copy.to + offset, copy.from + offset, std::min(kCopyBlockBytes, copy.bytes - offset)});
    }
  }
  pre_processor::pool::for_each_index(blocks.size(), [&](std::size_t block) {
    std::memcpy(blocks[block].to, blocks[block].from, blocks[block].bytes);
  });
}

}  // namespace

PyObject* to_csr_components(const pre_processor::CsrMatrix& matrix) {
  static_assert(sizeof(npy_ulong) == sizeof(std::uint64_t), "indices are NumPy's unsigned long");
  if (!ensure_array_api()) return nullptr;
  const ArrayMemoryScope module_memory(PyDataMem_SetHandler, list_bytes(matrix));
  std::array<ArrayCopy, 3> copies;
  PyRef data = PyRef::steal(new_array<float>(matrix.data, NPY_FLOAT32, copies[0]));
  if (!data) return nullptr;
  PyRef indices = PyRef::steal(new_array<std::uint64_t>(matrix.indices, NPY_ULONG, copies[1]));
  if (!indices) return nullptr;
  PyRef indptr = PyRef::steal(new_array<std::uint64_t>(matrix.indptr, NPY_ULONG, copies[2]));
  if (!indptr) return nullptr;
  fill_arrays(copies);
  return Py_BuildValue("((KK)OOO)", static_cast<unsigned long long>(matrix.rows),
                       static_cast<unsigned long long>(matrix.cols), data.get(), indices.get(), indptr.get());
}

}  // namespace bindings
