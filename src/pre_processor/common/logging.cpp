/*
 * Holds the one process-wide sink and maximum level in atomics, drops records by level and by the
 * sink's accepts() before anything is formatted, and writes field values in their debug forms.
 * install_sink sets both once, under a mutex. enabled_for and emit read them without a lock.
 * emit_event and emit_span wrap their arguments in a Record whose fields point at the caller's
 * initializer list.
 */
#include "pre_processor/common/logging.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace pre_processor::log {
namespace {

// Null until install_sink succeeds; until then enabled_for answers false and emit forwards
// nothing.
std::atomic<Sink*> g_sink{nullptr};
// Starts Off, so enabled() is false for every level before a sink is installed.
std::atomic<Level> g_max_level{Level::Off};
// Makes the null check and the store in install_sink one step, so two concurrent installs cannot
// both succeed; the first one wins.
std::mutex g_install_mutex;

// Example: {1, 2, 3} gives "[1, 2, 3]", and an empty span gives "[]".
template <class Int>
std::string list_form(std::span<const Int> values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out += ", ";
    out += std::to_string(values[i]);
  }
  out += ']';
  return out;
}

// The Record's fields span points into the initializer list's array. That array lives only until
// the caller's full expression ends, so a sink must copy any field it keeps.
void emit_record(Level level, std::string_view target, RecordKind kind, std::string_view text,
                 const char* file, std::uint32_t line, std::initializer_list<Field> fields) {
  emit(Record{level, target, kind, text, std::span(fields.begin(), fields.size()), file, line});
}

}  // namespace

bool install_sink(Sink* sink, Level max_level) {
  std::lock_guard lock(g_install_mutex);
  // A second install returns false and leaves both the sink and the level as the first install set
  // them.
  if (g_sink.load(std::memory_order_acquire) != nullptr) return false;
  g_sink.store(sink, std::memory_order_release);
  g_max_level.store(max_level, std::memory_order_release);
  return true;
}

Level max_level() { return g_max_level.load(std::memory_order_relaxed); }

bool enabled_for(Level level, std::string_view target) {
  // The cheap level test runs first, so a disabled level costs no sink load and no virtual call.
  if (!enabled(level)) return false;
  const Sink* sink = g_sink.load(std::memory_order_acquire);
  return sink != nullptr && sink->accepts(level, target);
}

void emit(const Record& record) {
  // Checked again here because a Record can be passed to emit directly, without the macros'
  // enabled_for test.
  if (!enabled(record.level)) return;
  if (Sink* sink = g_sink.load(std::memory_order_acquire)) sink->forward(record);
}

void emit_event(Level level, std::string_view target, std::string_view message, const char* file,
                std::uint32_t line, std::initializer_list<Field> fields) {
  emit_record(level, target, RecordKind::Event, message, file, line, fields);
}

void emit_span(Level level, std::string_view target, std::string_view name, const char* file,
               std::uint32_t line, std::initializer_list<Field> fields) {
  emit_record(level, target, RecordKind::Span, name, file, line, fields);
}

std::string debug_form(std::string_view text) {
  std::string out = "\"";
  // Reading bytes as unsigned char keeps bytes of 0x80 and above out of the control-byte test, so
  // UTF-8 bytes are copied through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buffer[12];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string debug_form(bool value) { return value ? "true" : "false"; }
std::string debug_form(std::int64_t value) { return std::to_string(value); }
std::string debug_form(std::uint64_t value) { return std::to_string(value); }
std::string debug_form(std::span<const std::uint32_t> values) { return list_form(values); }
std::string debug_form(std::span<const std::uint64_t> values) { return list_form(values); }

}  // namespace pre_processor::log
