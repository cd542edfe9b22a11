/*
 * Exposes the incremental TF-IDF builder to Python. Construction checks the parameters with
 * to_core before a builder exists. partial_fit folds each text batch into the builder's counts,
 * and finalize turns the builder into a model wrapped as a NativeTfidfVectorizer. The getters and
 * repr take the builder shared and read its counters, and repr switches to a fixed text once the
 * builder reports it is finalized. Both mutating calls run their core work in without_gil.
 */
#include "bindings/tfidf_vectorizer_builder_class.h"

#include <string>

#include "bindings/support/conversions.h"
#include "bindings/support/entry_point.h"
#include "bindings/support/gil.h"
#include "bindings/support/instance.h"
#include "bindings/support/text_batch.h"
#include "bindings/tfidf_vectorizer_class.h"
#include "bindings/vectorizer_params_class.h"
#include "pre_processor/vectorizer/tfidf_vectorizer_builder.h"

namespace bindings {
namespace {

using pre_processor::Result;
using pre_processor::Status;
using pre_processor::TfidfVectorizer;
using pre_processor::TfidfVectorizerBuilder;
using pre_processor::VectorizerParams;

// Shown in place of the counters once is_finalized() is true.
constexpr std::string_view kFinalizedRepr = "NativeTfidfVectorizerBuilder(finalized)";

// For example, a builder that has counted 3 documents and 42 raw vocabulary entries gives
// "NativeTfidfVectorizerBuilder(total_docs=3, raw_vocab_size=42)".
std::string active_repr(const TfidfVectorizerBuilder& builder) {
  return "NativeTfidfVectorizerBuilder(total_docs=" + std::to_string(builder.total_docs()) +
         ", raw_vocab_size=" + std::to_string(builder.raw_vocab_size()) + ")";
}

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static constexpr Parameters<PythonVectorizerParams> parameters{"NativeTfidfVectorizerBuilder", {"params"}};
  return parameters.construct({args, kwargs}, [&](const PythonVectorizerParams& params) -> PyObject* {
    // A parameter set that the core refuses raises its error here, and no instance is allocated.
    Result<VectorizerParams> core_params = params.to_core();
    if (!core_params) return raise(core_params.error());
    // The checked parameters are moved into the builder, which is wrapped in the type passed to
    // tp_new.
    return wrap(type, TfidfVectorizerBuilder(std::move(core_params).value()));
  });
}

// Both mutating calls hold the builder exclusively for their whole run, with
// the interpreter lock released, so no other Python thread can observe or
// change it meanwhile: a conflicting call fails at once with a borrow error.
PyObject* partial_fit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Parameters<TextBatch> parameters{"NativeTfidfVectorizerBuilder.partial_fit", {"texts"}};
  return parameters.call_exclusive<TfidfVectorizerBuilder>(
      self, {args, nargs, kwnames}, [](TfidfVectorizerBuilder& builder, const TextBatch& texts) -> PyObject* {
    // The texts are already converted by the time the builder is borrowed, so a bad argument
    // raises before any counting starts.
    const Status counted = without_gil([&] { return builder.partial_fit(texts.texts()); });
    // A failed Status is raised as an exception, for example the one for a call after finalize.
    // Otherwise the call returns None.
    if (!counted) return raise(counted.error());
    Py_RETURN_NONE;
  });
}

PyObject* finalize(PyObject* self, PyObject*) {
  return with_exclusive<TfidfVectorizerBuilder>(self, [](TfidfVectorizerBuilder& builder) -> PyObject* {
    // The model that finalize() produces is moved into a new NativeTfidfVectorizer through
    // wrap_tfidf_vectorizer. The builder object itself stays alive, but reports is_finalized().
    Result<TfidfVectorizer> model = without_gil([&] { return builder.finalize(); });
    if (!model) return raise(model.error());
    return wrap_tfidf_vectorizer(std::move(model).value());
  });
}

PyObject* get_total_docs(PyObject* self, void*) {
  return with_shared<TfidfVectorizerBuilder>(self, [](const TfidfVectorizerBuilder& builder) {
    // Read under a shared borrow, so it fails with the borrow error while partial_fit holds the
    // builder.
    return PyLong_FromUnsignedLongLong(builder.total_docs());
  });
}

PyObject* get_raw_vocab_size(PyObject* self, void*) {
  return with_shared<TfidfVectorizerBuilder>(self, [](const TfidfVectorizerBuilder& builder) {
    // This is the count before any filtering by the parameters; it can differ from the finished
    // model's num_features.
    return PyLong_FromUnsignedLongLong(builder.raw_vocab_size());
  });
}

PyObject* representation(PyObject* self) {
  return with_shared<TfidfVectorizerBuilder>(self, [](const TfidfVectorizerBuilder& builder) {
    // Both branches go through to_python, so either can return null with an exception set.
    return builder.is_finalized() ? to_python(kFinalizedRepr) : to_python(active_repr(builder));
  });
}

PyMethodDef methods[] = {
    {"partial_fit", fastcall(partial_fit), METH_FASTCALL | METH_KEYWORDS,
     "partial_fit($self, texts)\n--\n\n"
     "Process a batch of texts, updating document frequencies.\n"
     "\n"
     "Can be called multiple times with different batches.\n"
     "\n"
     "# Errors\n"
     "\n"
     "Returns `RuntimeError` if called after `finalize()`."},
    {"finalize", finalize, METH_NOARGS,
     "finalize($self)\n--\n\n"
     "Finalize the vectorizer and return a fitted TfidfVectorizer.\n"
     "\n"
     "After calling this method, the builder is consumed and cannot be used again.\n"
     "\n"
     "# Errors\n"
     "\n"
     "Returns `RuntimeError` if called more than once."},
    {nullptr, nullptr, 0, nullptr},
};

// Both setters are null, so CPython makes these attributes read-only, and assigning to them raises
// AttributeError.
PyGetSetDef attributes[] = {
    {"total_docs", get_total_docs, nullptr, "Get current number of documents processed.", nullptr},
    {"raw_vocab_size", get_raw_vocab_size, nullptr, "Get current vocabulary size (before filtering).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(construct)},
    {Py_tp_dealloc, reinterpret_cast<void*>(deallocate<TfidfVectorizerBuilder>)},
    {Py_tp_methods, methods},
    {Py_tp_getset, attributes},
    {Py_tp_repr, reinterpret_cast<void*>(representation)},
    {Py_tp_doc, const_cast<char*>("NativeTfidfVectorizerBuilder(params)\n--\n\n"
                                  "Python wrapper for [`TfidfVectorizerBuilder`].\n"
                                  "\n"
                                  "Supports incremental training with `partial_fit()` for large datasets.")},
    {0, nullptr},
};

PyType_Spec spec = {"_ordwen_preprocessing_native_bindings.NativeTfidfVectorizerBuilder",
                    sizeof(Instance<TfidfVectorizerBuilder>), 0, Py_TPFLAGS_DEFAULT, slots};

PyObject* cached_type = nullptr;

}  // namespace

// type_once fills cached_type on the first request and reuses it after that.
PyObject* tfidf_vectorizer_builder_type() { return type_once(cached_type, spec); }

}  // namespace bindings
