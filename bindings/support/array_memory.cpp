#include "bindings/support/array_memory.h"

#include <cstddef>

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/ndarraytypes.h>

#if PP_USE_MIMALLOC
#include <mimalloc.h>
#else
#include <cstdlib>
#endif

namespace bindings {
namespace {

// NumPy's signatures: a context (unused) first, and the size on release.
#if PP_USE_MIMALLOC
void* handler_malloc(void*, std::size_t size) { return mi_malloc(size); }
void* handler_calloc(void*, std::size_t count, std::size_t size) { return mi_calloc(count, size); }
void* handler_realloc(void*, void* block, std::size_t size) { return mi_realloc(block, size); }
void handler_free(void*, void* block, std::size_t) { mi_free(block); }
#else
void* handler_malloc(void*, std::size_t size) { return std::malloc(size); }
void* handler_calloc(void*, std::size_t count, std::size_t size) { return std::calloc(count, size); }
void* handler_realloc(void*, void* block, std::size_t size) { return std::realloc(block, size); }
void handler_free(void*, void* block, std::size_t) { std::free(block); }
#endif

// The handler's capsule, made on first use and kept for the life of the
// process: arrays made with it keep a reference to it.
PyObject* handler() {
  static PyDataMem_Handler module_handler = {
      "ordwen_preprocessing", 1, {nullptr, handler_malloc, handler_calloc, handler_realloc, handler_free}};
  static PyObject* capsule = nullptr;
  if (capsule == nullptr) capsule = PyCapsule_New(&module_handler, "mem_handler", nullptr);
  return capsule;
}

}  // namespace

ArrayMemoryScope::ArrayMemoryScope(SetHandler set_handler, std::size_t bytes) : set_handler_(set_handler) {
  if (bytes < kModuleMemoryArrayBytes) return;
  PyObject* module_handler = handler();
  if (module_handler != nullptr) previous_ = set_handler_(module_handler);
  // Without the handler, the arrays are NumPy's as before; nothing is lost.
  if (previous_ == nullptr) PyErr_Clear();
}

ArrayMemoryScope::~ArrayMemoryScope() {
  if (previous_ == nullptr) return;
  PyObject* error_type;
  PyObject* error_value;
  PyObject* error_traceback;
  PyErr_Fetch(&error_type, &error_value, &error_traceback);
  Py_XDECREF(set_handler_(previous_));
  Py_DECREF(previous_);
  PyErr_Clear();
  PyErr_Restore(error_type, error_value, error_traceback);
}

}  // namespace bindings
