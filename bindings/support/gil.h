// Releasing the interpreter lock around core work.
#pragma once

#include <Python.h>

#include <chrono>
#include <utility>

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
class GilRelease {
 public:
  GilRelease()
      : state_(PyEval_SaveThread()),
        cancellation_([this] { return signal_handler_raised(); }, kSignalPollInterval),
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
