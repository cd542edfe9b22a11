#include "bindings/engine/finalize_settings.h"

#include "bindings/support/conversions.h"
#include "pre_processor/persistence/archive_writer.h"

namespace bindings::engine {

bool extract_finalize_settings(std::span<PyObject* const, 3> arguments, FinalizeSettings& out) {
  double min_df = 0.0;
  double max_df = 0.0;
  if (!extract_argument("min_df", arguments[0], min_df) || !extract_argument("max_df", arguments[1], max_df) ||
      !extract_argument("sublinear_tf", arguments[2], out.sublinear_tf)) {
    return false;
  }
  out.min_df = static_cast<float>(min_df);
  out.max_df = static_cast<float>(max_df);
  return true;
}

pre_processor::Result<pre_processor::Vec<std::uint8_t>> handoff_archive(
    const pre_processor::Result<pre_processor::TfidfVectorizer>& model) {
  if (!model) return model.error();
  return pre_processor::persistence::write_handoff_archive(*model);
}

PyObject* to_python_bytes(std::span<const std::uint8_t> bytes) {
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()), static_cast<Py_ssize_t>(bytes.size()));
}

}  // namespace bindings::engine
