/*
 * Two Python entry points over document-frequency states kept as bytes. merge_stored_states turns
 * a sequence of bytes objects into byte spans and returns the merged state from the persistence
 * code as bytes. finalize_stored_state reads one stored state, notes its document total and entry
 * count, and finalizes its entries into an archive, returning the archive with those two totals.
 * The ArgumentConversion specialization is what lets Parameters accept the `states` argument as
 * Vec<BytesView>. Failures from the core come back as a Result and become Python exceptions
 * through raise.
 */
#include "bindings/engine/stored_state_functions.h"

#include "bindings/engine/finalize_settings.h"
#include "bindings/support/conversions.h"
#include "bindings/support/entry_point.h"
#include "bindings/support/gil.h"
#include "pre_processor/persistence/document_frequencies_format.h"
#include "pre_processor/vectorizer/document_frequencies.h"

namespace bindings {

// A sequence of bytes objects, each held while its view is used.
template <>
struct ArgumentConversion<Vec<BytesView>> {
  static bool convert(const char* name, PyObject* object, Vec<BytesView>& out) {
    // PySequence_Fast yields a list or tuple whose items the fast macros read as borrowed
    // references, so `sequence` must outlive the loop. A non-sequence fails here with the given
    // message, which prefix_type_error then prefixes with the parameter name.
    PyRef sequence = PyRef::steal(PySequence_Fast(object, "expected a sequence of bytes"));
    if (!sequence) {
      prefix_type_error(name);
      return false;
    }
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(sequence.get());
    // The vector is sized first so each item converts straight into its slot; a failure part-way
    // leaves earlier slots filled and returns false.
    out.resize(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
      if (!extract_argument(name, PySequence_Fast_GET_ITEM(sequence.get(), i), out[static_cast<std::size_t>(i)])) {
        return false;
      }
    }
    return true;
  }
};

}  // namespace bindings

namespace bindings::engine {
namespace {

using pre_processor::Result;
using pre_processor::persistence::StoredDocumentFrequencies;

// Reinterprets the view's characters as bytes without copying; the span is valid only while the
// bytes object behind `view` lives.
std::span<const std::uint8_t> bytes_of(const BytesView& view) {
  return {reinterpret_cast<const std::uint8_t*>(view.data.data()), view.data.size()};
}

PyObject* merge_stored_states(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Parameters<Vec<BytesView>> parameters{"merge_stored_states", {"states"}};
  return parameters.call({args, nargs, kwnames}, [](const Vec<BytesView>& states) -> PyObject* {
    auto merged = without_gil([&] {
      Vec<std::span<const std::uint8_t>> inputs;
      // The spans point into `states`, which the caller holds for the whole call, so they stay
      // valid during the merge.
      for (const BytesView& state : states) inputs.push_back(bytes_of(state));
      return pre_processor::persistence::merge_stored_document_frequencies(inputs);
    });
    if (!merged) return raise(merged.error());
    return to_python_bytes(*merged);
  });
}

PyObject* finalize_stored_state(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Parameters<BytesView, double, double, bool> parameters{
      "finalize_stored_state", {"data", "min_df", "max_df", "sublinear_tf"}};
  return parameters.call({args, nargs, kwnames}, [](const BytesView& data, double min_df, double max_df,
                                                    bool sublinear_tf) -> PyObject* {
    const FinalizeSettings settings = FinalizeSettings::of(min_df, max_df, sublinear_tf);
    std::uint64_t total_docs = 0;
    std::uint64_t raw_vocab_size = 0;
    // total_docs and raw_vocab_size are captured by reference and set inside the lambda; they are
    // read below only when the archive succeeded.
    Result<Vec<std::uint8_t>> archive = without_gil([&]() -> Result<Vec<std::uint8_t>> {
      Result<StoredDocumentFrequencies> stored = pre_processor::persistence::read_stored_document_frequencies(bytes_of(data));
      if (!stored) return stored.error();
      total_docs = stored->total_docs;
      // This is the entry count before min_df and max_df filter the vocabulary in finalize_sorted.
      raw_vocab_size = stored->entries.size();
      return handoff_archive(pre_processor::DocumentFrequencies::finalize_sorted(
          stored->total_docs, stored->entries, settings.min_df, settings.max_df, settings.sublinear_tf));
    });
    if (!archive) return raise(archive.error());
    // Stolen so the bytes object is released if Py_BuildValue fails; the "O" format takes its own
    // reference, so the tuple keeps it.
    PyRef archive_bytes = PyRef::steal(to_python_bytes(*archive));
    if (!archive_bytes) return nullptr;
    // The two totals become Python ints through the K (unsigned long long) format.
    return Py_BuildValue("(OKK)", archive_bytes.get(), static_cast<unsigned long long>(total_docs),
                         static_cast<unsigned long long>(raw_vocab_size));
  });
}

}  // namespace

// The "name(args)\n--\n\n" docstring form gives the function its text signature in Python.
PyMethodDef merge_stored_states_function = {
    "merge_stored_states", fastcall(merge_stored_states), METH_FASTCALL | METH_KEYWORDS,
    "merge_stored_states(states)\n--\n\nThe stored form of the merge of stored states (DocumentFrequencies.to_bytes)."};

PyMethodDef finalize_stored_state_function = {
    "finalize_stored_state", fastcall(finalize_stored_state), METH_FASTCALL | METH_KEYWORDS,
    "finalize_stored_state(data, min_df, max_df, sublinear_tf)\n--\n\n"
    "(archive, total_docs, raw_vocab_size): the fitted model of a stored state as an archive for "
    "NativeTfidfVectorizer.from_bytes, and the state's totals."};

}  // namespace bindings::engine
