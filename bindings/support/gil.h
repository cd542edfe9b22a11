// Releasing the interpreter lock around core work.
#pragma once

#include <Python.h>

#include <chrono>
#include <functional>
#include <utility>

#include "bindings/support/errors.h"
#include "pre_processor/common/cancellation.h"

namespace bindings {

// How often a call that runs without the lock looks for signals (Ctrl-C) that
// arrived meanwhile, so that an interrupt is seen well within half a second.
inline constexpr std::chrono::milliseconds kSignalPollInterval{100};

// Saves the thread state and releases the interpreter lock for a scope; the
// destructor takes it back, also when the core work throws.
//
// While released, the core work can be interrupted: at its checkpoints on this
// thread, every kSignalPollInterval, it takes the lock back for a moment and
// runs the interpreter's signal handlers. If a handler raises (Ctrl-C raises
// KeyboardInterrupt), the exception stays set and the work stops with
// pre_processor::Cancelled, which guarded() turns into that exception.
//
// Only the main thread runs signal handlers, so only a call made from it polls;
// a call from any other thread never takes the lock back before it ends.
class GilRelease {
 public:
  GilRelease()
      : polls_signals_(on_main_thread()),
        state_(PyEval_SaveThread()),
        cancellation_(polls_signals_ ? std::function<bool()>([this] { return signal_handler_raised(); })
                                     : std::function<bool()>(),
                      kSignalPollInterval),
        scope_(&cancellation_) {}
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;
  ~GilRelease() { PyEval_RestoreThread(state_); }

 private:
  bool signal_handler_raised() {
    PyEval_RestoreThread(state_);
    const bool raised = PyErr_CheckSignals() != 0;
    state_ = PyEval_SaveThread();
    return raised;
  }

  // Whether the calling thread is the interpreter's main thread; asked with
  // the lock held, answered once per process.
  static bool on_main_thread() {
    static const unsigned long main_thread = main_thread_ident();
    return PyThread_get_thread_ident() == main_thread;
  }

  // threading.main_thread().ident, or 0 (no thread) if it cannot be learned.
  static unsigned long main_thread_ident() {
    PyObject* threading = PyImport_ImportModule("threading");
    PyObject* main = threading ? PyObject_CallMethod(threading, "main_thread", nullptr) : nullptr;
    PyObject* ident = main ? PyObject_GetAttrString(main, "ident") : nullptr;
    const unsigned long value = ident ? PyLong_AsUnsignedLong(ident) : 0;
    Py_XDECREF(ident);
    Py_XDECREF(main);
    Py_XDECREF(threading);
    if (PyErr_Occurred()) {
      // The look-up runs Python code, where a Ctrl-C that arrived meanwhile
      // is raised; only the main thread runs signal handlers, so this thread
      // is the main one, and the interrupt is the call's to raise.
      if (keep_interrupt_pending()) return PyThread_get_thread_ident();
      PyErr_Clear();
    }
    return value;
  }

  bool polls_signals_;
  PyThreadState* state_;
  pre_processor::Cancellation cancellation_;
  pre_processor::CancellationScope scope_;
};

// Runs `work` with the interpreter lock released and returns its result. The
// work must not touch any Python object.
template <class Work>
decltype(auto) without_gil(Work&& work) {
  GilRelease release;
  return std::forward<Work>(work)();
}

}  // namespace bindings
