// Mapping of core refusals and C++ exceptions to Python exceptions.
#pragma once

#include <Python.h>

#include <exception>
#include <new>
#include <type_traits>

#include "pre_processor/common/cancellation.h"
#include "pre_processor/common/error.h"

namespace bindings {

// The Python exception type that carries a core refusal of this kind.
PyObject* exception_type(pre_processor::ErrorKind kind);

// Sets the Python exception for a core refusal; returns null for convenience.
PyObject* raise(const pre_processor::Error& error);

// For Python code that a binding runs on the side (logging, a look-up in the
// threading module), where the interpreter also runs the handlers of signals
// that arrived meanwhile: when that code raised KeyboardInterrupt, a Ctrl-C
// meant for the call, clears it and sets the signal pending again, so that the
// call's next look for signals raises it, and returns true. False, with the
// error left set, for any other error.
inline bool keep_interrupt_pending() {
  if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) return false;
  PyErr_Clear();
  PyErr_SetInterrupt();
  return true;
}

// Runs a binding body, turning any C++ exception that escapes it (for example
// std::bad_alloc from a huge batch) into a Python exception, so that no input
// can end the process. Work stopped by an interrupt (see gil.h) raises the
// exception the signal handler set.
template <class Body>
auto guarded(Body&& body) noexcept -> decltype(body()) {
  using Result = decltype(body());
  try {
    return body();
  } catch (const pre_processor::Cancelled&) {
    // A signal handler raised while the work ran; its exception is set.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "the call was cancelled");
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "unexpected native error");
  }
  if constexpr (std::is_pointer_v<Result>) {
    return nullptr;
  } else {
    return -1;
  }
}

}  // namespace bindings
