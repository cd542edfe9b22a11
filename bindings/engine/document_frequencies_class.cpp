/*
 * Defines the DocumentFrequencies Python type as a heap type whose instances hold a core
 * DocumentFrequencies state inside an Instance. Counting and merging take the state exclusively,
 * and reading calls take it shared. Each call releases the interpreter lock for the core work, so
 * a long count does not stall other Python threads. to_bytes and from_bytes carry the state in its
 * binary form, and finalize_to_archive turns it into a model archive. The class object is built
 * from spec by type_once and kept in cached_type.
 */
#include "bindings/engine/document_frequencies_class.h"

#include "bindings/engine/finalize_settings.h"
#include "bindings/support/conversions.h"
#include "bindings/support/entry_point.h"
#include "bindings/support/gil.h"
#include "bindings/support/instance.h"
#include "bindings/support/text_batch.h"
#include "pre_processor/persistence/document_frequencies_format.h"
#include "pre_processor/vectorizer/document_frequencies.h"

namespace bindings::engine {
namespace {

using pre_processor::DocumentFrequencies;
using pre_processor::Result;
using pre_processor::Status;
using pre_processor::TfidfVectorizer;

constexpr const char* kClassName = "DocumentFrequencies";

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // The constructor takes no arguments, so Parameters rejects any that are passed.
  static constexpr Parameters<> parameters{kClassName, {}};
  // Wraps a fresh, empty state in a new instance of the type being called.
  return parameters.construct({args, kwargs}, [&] { return wrap(type, DocumentFrequencies()); });
}

// Both adding calls hold the state exclusively while they count, with the
// interpreter lock released.
PyObject* add_texts(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Parameters<TextBatch> parameters{"DocumentFrequencies.add_texts", {"texts"}};
  return parameters.call_exclusive<DocumentFrequencies>(
      self, {args, nargs, kwnames}, [](DocumentFrequencies& state, const TextBatch& texts) -> PyObject* {
    // The texts are borrowed from the TextBatch only for the duration of this call. A failed count
    // is raised once the lock is back.
    const Status counted = without_gil([&] { return state.add_texts(texts.texts()); });
    if (!counted) return raise(counted.error());
    Py_RETURN_NONE;
  });
}

PyObject* add_tokens(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Parameters<Vec<TokenSequence>> parameters{"DocumentFrequencies.add_tokens", {"sequences"}};
  return parameters.call_exclusive<DocumentFrequencies>(
      self, {args, nargs, kwnames}, [](DocumentFrequencies& state, const Vec<TokenSequence>& sequences) {
    // The core add_tokens returns no status, so there is nothing to check and the call always
    // returns None.
    without_gil([&] { state.add_tokens(sequences); });
    Py_RETURN_NONE;
  });
}

PyObject* merge(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The other state's type is checked before this one is borrowed, so the
  // argument is taken as it is and borrowed here.
  static constexpr Parameters<PyObject*> parameters{"DocumentFrequencies.merge", {"other"}};
  return parameters.call({args, nargs, kwnames}, [&](PyObject* other) -> PyObject* {
    // The type is compared exactly, so only instances of this very class can be merged. Any other
    // object gets a TypeError naming its type.
    if (Py_TYPE(other) != Py_TYPE(self)) {
      PyErr_Format(PyExc_TypeError, "argument 'other': expected DocumentFrequencies, got %.200s",
                   Py_TYPE(other)->tp_name);
      return nullptr;
    }
    return with_exclusive<DocumentFrequencies>(self, [&](DocumentFrequencies& state) -> PyObject* {
      // merge_from is shared by both paths. Its merge runs without the lock, and an error from the
      // core merge becomes a Python exception.
      const auto merge_from = [&](const DocumentFrequencies& source) -> PyObject* {
        const Status merged = without_gil([&] { return state.merge(source); });
        if (!merged) return raise(merged.error());
        Py_RETURN_NONE;
      };
      // The state merged into itself doubles; it is already held.
      if (other == self) return merge_from(state);
      // A different instance is held shared while this one is held exclusively, so the source
      // cannot change during the merge.
      return with_shared<DocumentFrequencies>(other, merge_from);
    });
  });
}

PyObject* to_bytes(PyObject* self, PyObject*) {
  return with_shared<DocumentFrequencies>(self, [](const DocumentFrequencies& state) -> PyObject* {
    // The bytes are built without the lock and copied into a Python bytes object only after the
    // lock is retaken.
    return to_python_bytes(without_gil([&] { return pre_processor::persistence::write_document_frequencies(state); }));
  });
}

PyObject* from_bytes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Parameters<BytesView> parameters{"DocumentFrequencies.from_bytes", {"data"}};
  return parameters.call({args, nargs, kwnames}, [](const BytesView& data) -> PyObject* {
    // Parsing runs without the lock over the borrowed input buffer. A malformed input comes back
    // as an error and is raised below.
    Result<DocumentFrequencies> state = without_gil([&] {
      return pre_processor::persistence::read_document_frequencies(
          {reinterpret_cast<const std::uint8_t*>(data.data.data()), data.data.size()});
    });
    if (!state) return raise(state.error());
    // from_bytes is static and has no self, so the class object is fetched here; the new reference
    // is dropped once the instance is wrapped.
    PyRef type = PyRef::steal(document_frequencies_type());
    if (!type) return nullptr;
    return wrap(reinterpret_cast<PyTypeObject*>(type.get()), std::move(state).value());
  });
}

// The finalized model as an archive whose slots hold the keys in column order
// (see write_handoff_archive): the reader of the other module then inserts
// them in the order a one-pass fit does, which fixes the layout of the archive
// it writes.
PyObject* finalize_to_archive(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Parameters<double, double, bool> parameters{"DocumentFrequencies.finalize_to_archive",
                                                                {"min_df", "max_df", "sublinear_tf"}};
  return parameters.call_shared<DocumentFrequencies>(self, {args, nargs, kwnames}, [](const DocumentFrequencies& state,
                                                                                    double min_df, double max_df,
                                                                                    bool sublinear_tf) -> PyObject* {
    // The fractions are narrowed to float here, so min_df 0.1, for example, is finalized with the
    // nearest single-precision value.
    const FinalizeSettings settings = FinalizeSettings::of(min_df, max_df, sublinear_tf);
    Result<Vec<std::uint8_t>> archive = without_gil([&] {
      // Finalizing and writing the archive both run without the lock. A finalize error passes
      // through handoff_archive unchanged.
      return handoff_archive(state.finalize(settings.min_df, settings.max_df, settings.sublinear_tf));
    });
    if (!archive) return raise(archive.error());
    return to_python_bytes(*archive);
  });
}

PyObject* get_total_docs(PyObject* self, void*) {
  // Like the raw_vocab_size getter below, this reads under a shared hold and returns a new Python
  // int.
  return with_shared<DocumentFrequencies>(
      self, [](const DocumentFrequencies& state) { return PyLong_FromUnsignedLongLong(state.total_docs()); });
}

PyObject* get_raw_vocab_size(PyObject* self, void*) {
  return with_shared<DocumentFrequencies>(
      self, [](const DocumentFrequencies& state) { return PyLong_FromUnsignedLongLong(state.raw_vocab_size()); });
}

// The line before each "--" is the text signature that Python's inspect reads. from_bytes is
// METH_STATIC, so it is called on the class.
PyMethodDef methods[] = {
    {"add_texts", fastcall(add_texts), METH_FASTCALL | METH_KEYWORDS,
     "add_texts($self, texts)\n--\n\nCount each text as one document."},
    {"add_tokens", fastcall(add_tokens), METH_FASTCALL | METH_KEYWORDS,
     "add_tokens($self, sequences)\n--\n\nCount each token sequence as one document."},
    {"merge", fastcall(merge), METH_FASTCALL | METH_KEYWORDS,
     "merge($self, other)\n--\n\nAdd the other state's documents and counts to this one."},
    {"to_bytes", to_bytes, METH_NOARGS, "to_bytes($self)\n--\n\nThe state in its compact binary form."},
    {"from_bytes", fastcall(from_bytes), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "from_bytes(data)\n--\n\nRead a state written by to_bytes."},
    {"finalize_to_archive", fastcall(finalize_to_archive), METH_FASTCALL | METH_KEYWORDS,
     "finalize_to_archive($self, min_df, max_df, sublinear_tf)\n--\n\n"
     "The fitted model of the documents counted, as an archive for NativeTfidfVectorizer.from_bytes."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef attributes[] = {
    {"total_docs", get_total_docs, nullptr, "The number of documents counted.", nullptr},
    {"raw_vocab_size", get_raw_vocab_size, nullptr, "The number of distinct n-grams counted.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(construct)},
    {Py_tp_dealloc, reinterpret_cast<void*>(deallocate<DocumentFrequencies>)},
    {Py_tp_methods, methods},
    {Py_tp_getset, attributes},
    {Py_tp_doc, const_cast<char*>("DocumentFrequencies()\n--\n\nA mergeable document-frequency state.")},
    {0, nullptr},
};

// The basic size covers the whole Instance wrapper. With only Py_TPFLAGS_DEFAULT set, the class
// cannot be subclassed from Python.
PyType_Spec spec = {"ordwen_preprocessing._engine.DocumentFrequencies", sizeof(Instance<DocumentFrequencies>), 0,
                    Py_TPFLAGS_DEFAULT, slots};

// This starts null, and document_frequencies_type hands it to type_once together with spec.
PyObject* cached_type = nullptr;

}  // namespace

PyObject* document_frequencies_type() { return type_once(cached_type, spec); }

}  // namespace bindings::engine
