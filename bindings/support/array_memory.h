// Where the data of the NumPy arrays that the modules make and fill comes
// from: the module's own allocator (mimalloc), through NumPy's memory-handler
// interface, instead of NumPy's default, the C library's.
//
// Why: a matrix or a token batch crosses to Python as a copy into new
// arrays, made while the call's own buffers are still held. From the C
// library, every large array is memory of its own on top of them; from the
// module's allocator, the arrays reuse what the call's work has given back
// by then. fit_transform of 60,000 documents in a fresh process: peak memory
// 453-487 against 517-565 MiB (three sets of alternating runs); its time and
// the hand-over's stay within their spread (hand-over 4.8-7.6 against
// 5.9-16.8 ms).
//
// Nothing else changes for the arrays' users: they own their data, NumPy
// frees and grows it through the handler that made it whenever it must (on
// any thread), and reports it to tracemalloc in its own domain, as it does
// for every handler.
//
// Everything here runs with the interpreter lock held.
#pragma once

#include <Python.h>

#include <cstddef>

namespace bindings {

// Arrays smaller than this in all keep NumPy's default: the C library serves
// them from memory it keeps, and setting the handler would cost a one-text
// call more than it saves (0.5 us of 37).
inline constexpr std::size_t kModuleMemoryArrayBytes = std::size_t{128} << 10;

// While alive, the arrays that the calling context makes take their data from
// the module's allocator, when they hold `bytes` (in all) of at least
// kModuleMemoryArrayBytes. `set_handler` is NumPy's PyDataMem_SetHandler,
// from the array API table of the translation unit that makes the arrays.
// When the handler cannot be set (no memory for it), the arrays take NumPy's
// default.
class ArrayMemoryScope {
 public:
  using SetHandler = PyObject* (*)(PyObject*);

  ArrayMemoryScope(SetHandler set_handler, std::size_t bytes);
  ~ArrayMemoryScope();
  ArrayMemoryScope(const ArrayMemoryScope&) = delete;
  ArrayMemoryScope& operator=(const ArrayMemoryScope&) = delete;

 private:
  SetHandler set_handler_;
  PyObject* previous_ = nullptr;  // the context's handler before, restored at the end
};

}  // namespace bindings
