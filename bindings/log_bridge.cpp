#include "bindings/log_bridge.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "bindings/support/errors.h"
#include "bindings/support/python_ref.h"
#include "pre_processor/common/logging.h"

namespace bindings {
namespace {

namespace log = pre_processor::log;

constexpr log::Level kMaxLevel = log::Level::Debug;

int python_level(log::Level level) {
  switch (level) {
    case log::Level::Error: return 40;
    case log::Level::Warn: return 30;
    case log::Level::Info: return 20;
    default: return 10;
  }
}

std::string logger_name(std::string_view target) {
  std::string name;
  name.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target.compare(i, 2, "::") == 0) {
      name += '.';
      ++i;
    } else {
      name += target[i];
    }
  }
  return name;
}

std::string format_message(const log::Record& record) {
  std::string message(record.text);
  if (record.kind == log::RecordKind::Span) message += ';';
  for (const log::Field& field : record.fields) {
    message += ' ';
    message += field.name;
    message += '=';
    message += field.value;
  }
  return message;
}

// What Python's logging answered for each core target and level, published so
// that any thread can read it without the interpreter lock: a record that its
// logger would drop is then dropped before it is formatted and before the lock
// is taken (a one-text call emits three DEBUG records that a default logging
// set-up drops; forwarding them cost several times the tokenizing). Filled by
// one writer at a time, the holder of the lock.
//
// A target is found by the address of its name first: the core's targets are
// constants (kLogTarget and the like), so the records of one target carry the
// same address, and comparing it costs a load where comparing the name cost a
// string compare at every log site of a call. A name met at another address
// is found by its text, as before.
class PublishedAnswers {
 public:
  PublishedAnswers() {
    for (Entry& entry : entries_) {
      for (auto& answer : entry.enabled) answer.store(kUnknown, std::memory_order_relaxed);
    }
  }

  // With the interpreter lock held.
  void publish(std::string_view target, log::Level level, bool enabled) {
    const std::size_t count = count_.load(std::memory_order_relaxed);
    std::size_t index = 0;
    while (index < count && entries_[index].target != target) ++index;
    if (index == count) {
      if (count == kMaxTargets) return;  // unpublished targets are forwarded and decided under the lock
      entries_[index].target = std::string(target);
      entries_[index].address = target.data();
      count_.store(count + 1, std::memory_order_release);
    }
    entries_[index].enabled[static_cast<std::size_t>(level)].store(enabled ? 1 : 0, std::memory_order_release);
  }

  // From any thread: false only when the logger is known to drop the record.
  bool may_accept(log::Level level, std::string_view target) const noexcept {
    const std::size_t count = count_.load(std::memory_order_acquire);
    for (std::size_t index = 0; index < count; ++index) {
      if (entries_[index].address == target.data() && entries_[index].target.size() == target.size()) {
        return answer(index, level);
      }
    }
    return may_accept_by_name(level, target, count);
  }

 private:
  static constexpr std::size_t kMaxTargets = 16;
  static constexpr std::int8_t kUnknown = -1;

  struct Entry {
    std::string target;
    // Where the name lay in the record that published the entry; written
    // before the entry is counted, like the name, and never after.
    const char* address = nullptr;
    std::array<std::atomic<std::int8_t>, 6> enabled;
  };

  // Out of line, so that the look-up by address needs no registers saved.
  [[gnu::noinline]] bool may_accept_by_name(log::Level level, std::string_view target,
                                            std::size_t count) const noexcept {
    for (std::size_t index = 0; index < count; ++index) {
      if (entries_[index].target == target) return answer(index, level);
    }
    return true;
  }

  bool answer(std::size_t index, log::Level level) const noexcept {
    return entries_[index].enabled[static_cast<std::size_t>(level)].load(std::memory_order_acquire) != 0;
  }

  std::array<Entry, kMaxTargets> entries_;
  std::atomic<std::size_t> count_{0};
};

class PythonLogBridge final : public log::Sink {
 public:
  explicit PythonLogBridge(PyObject* logging_module) : logging_(logging_module) {}

  bool accepts(log::Level level, std::string_view target) const noexcept override {
    return answers_.may_accept(level, target);
  }

  void forward(const log::Record& record) noexcept override {
    if (record.level == log::Level::Trace || record.level > kMaxLevel) return;
    if (Py_IsInitialized() == 0 || interpreter_finalizing()) return;
    const PyGILState_STATE gil = PyGILState_Ensure();
    // A record from a call's own thread can come while the exception of an
    // interrupt is set (the call is unwinding towards raising it): keep it
    // aside, so that logging neither sees nor swallows it.
    PyObject *pending_type, *pending_value, *pending_traceback;
    PyErr_Fetch(&pending_type, &pending_value, &pending_traceback);
    try {
      handle(record);
    } catch (...) {
      // Formatting ran out of memory: the record is lost, the core goes on.
    }
    // An error of logging's own is reported and dropped; a Ctrl-C raised
    // inside it is the call's.
    if (PyErr_Occurred() && !keep_interrupt_pending()) PyErr_WriteUnraisable(nullptr);
    PyErr_Restore(pending_type, pending_value, pending_traceback);
    PyGILState_Release(gil);
  }

 private:
  struct CachedLogger {
    PyObject* logger = nullptr;                 // owned for the life of the process
    std::array<std::int8_t, 6> enabled{-1, -1, -1, -1, -1, -1};  // per level: -1 unknown
  };

  static bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
  }

  // Called with the interpreter lock held; errors are left set for the caller.
  void handle(const log::Record& record) {
    const std::string name = logger_name(record.target);
    CachedLogger* cached = logger_for(name);
    if (cached == nullptr) return;
    const int level = python_level(record.level);
    const bool enabled = is_enabled(*cached, record.level, level);
    if (cached->enabled[static_cast<std::size_t>(record.level)] >= 0) {
      answers_.publish(record.target, record.level, enabled);
    }
    if (!enabled) return;

    const std::string message = format_message(record);
    PyRef py_message = PyRef::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    if (!py_message) return;
    PyRef path = record.file != nullptr ? PyRef::steal(PyUnicode_DecodeFSDefault(record.file))
                                        : PyRef::borrow(Py_None);
    if (!path) return;
    PyRef py_record = PyRef::steal(PyObject_CallMethod(
        cached->logger, "makeRecord", "siOIO()OOO", name.c_str(), level, path.get(),
        static_cast<unsigned int>(record.line), py_message.get(), Py_None, Py_None, Py_None));
    if (!py_record) return;
    PyRef handled = PyRef::steal(PyObject_CallMethod(cached->logger, "handle", "O", py_record.get()));
  }

  CachedLogger* logger_for(const std::string& name) {
    auto found = loggers_.find(name);
    if (found != loggers_.end()) return &found->second;
    PyObject* logger = PyObject_CallMethod(logging_, "getLogger", "s", name.c_str());
    if (logger == nullptr) return nullptr;
    CachedLogger& entry = loggers_[name];
    entry.logger = logger;
    return &entry;
  }

  static bool is_enabled(CachedLogger& cached, log::Level level, int python_level) {
    std::int8_t& answer = cached.enabled[static_cast<std::size_t>(level)];
    if (answer < 0) {
      PyRef result = PyRef::steal(PyObject_CallMethod(cached.logger, "isEnabledFor", "i", python_level));
      if (!result) return false;
      const int truth = PyObject_IsTrue(result.get());
      if (truth < 0) return false;
      answer = static_cast<std::int8_t>(truth);
    }
    return answer == 1;
  }

  PyObject* logging_;  // owned for the life of the process
  PublishedAnswers answers_;
  // Read and filled only with the interpreter lock held.
  std::unordered_map<std::string, CachedLogger> loggers_;
};

}  // namespace

bool install_log_bridge() {
  PyObject* logging_module = PyImport_ImportModule("logging");
  if (logging_module == nullptr) {
    PyErr_SetString(PyExc_ImportError, kLoggingInitFailure);
    return false;
  }
  if (log::max_level() != log::Level::Off) {  // installed by an earlier initialisation
    Py_DECREF(logging_module);
    return true;
  }
  // The bridge lives until the process ends, like the process-wide sink slot.
  auto* bridge = new PythonLogBridge(logging_module);
  if (!log::install_sink(bridge, kMaxLevel)) {
    delete bridge;
    Py_DECREF(logging_module);
  }
  return true;
}

}  // namespace bindings
