/*
 * Shared helpers for finalizing. A failed finalize passes its error straight on, otherwise the
 * model is written as a handoff archive, and any byte span can become a new Python bytes object.
 */
#include "bindings/engine/finalize_settings.h"

#include "pre_processor/persistence/archive_writer.h"

namespace bindings::engine {

pre_processor::Result<pre_processor::Vec<std::uint8_t>> handoff_archive(
    const pre_processor::Result<pre_processor::TfidfVectorizer>& model) {
  if (!model) return model.error();
  return pre_processor::persistence::write_handoff_archive(*model);
}

PyObject* to_python_bytes(std::span<const std::uint8_t> bytes) {
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()), static_cast<Py_ssize_t>(bytes.size()));
}

}  // namespace bindings::engine
