/*
 * Implements the persistence methods of NativeTfidfVectorizer. to_bytes, to_json and save write
 * out a model borrowed shared from self; from_bytes, load and from_json build a new model. Every
 * core persistence call runs with the GIL released, and its result becomes a Python object once
 * the GIL is held again. Core refusals become raised exceptions. All three readers pass through
 * vectorizer_result, which wraps an accepted model with wrap_tfidf_vectorizer.
 */
#include "bindings/vectorizer_persistence.h"

#include "bindings/support/conversions.h"
#include "bindings/support/entry_point.h"
#include "bindings/support/gil.h"
#include "bindings/support/instance.h"
#include "bindings/tfidf_vectorizer_class.h"
#include "pre_processor/persistence/model_files.h"

namespace bindings::persistence_methods {
namespace {

namespace persistence = pre_processor::persistence;
using pre_processor::Result;
using pre_processor::TfidfVectorizer;

// Views the same storage as bytes without copying, so the span lives only as long as `data`; here
// that is the bytes argument of the current call.
std::span<const std::uint8_t> as_bytes(std::string_view data) {
  return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

// Hands a decoded model to Python, or raises its refusal.
PyObject* vectorizer_result(Result<TfidfVectorizer>&& model) {
  // The model is moved into the new Python object only after its result has been checked.
  if (!model) return raise(model.error());
  return wrap_tfidf_vectorizer(std::move(model).value());
}

}  // namespace

PyObject* to_bytes(PyObject* self, PyObject*) {
  return with_shared<TfidfVectorizer>(self, [](const TfidfVectorizer& model) -> PyObject* {
    // The model stays borrowed shared through with_shared while serialization runs without the
    // GIL.
    auto archive = without_gil([&] { return persistence::vectorizer_to_bytes(model); });
    if (!archive) return raise(archive.error());
    // PyBytes_FromStringAndSize copies the archive, so the local archive can be freed when the
    // lambda returns.
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(archive->data()),
                                     static_cast<Py_ssize_t>(archive->size()));
  });
}

PyObject* to_json(PyObject* self, PyObject*) {
  return with_shared<TfidfVectorizer>(self, [](const TfidfVectorizer& model) -> PyObject* {
    // vectorizer_to_json returns the text directly, with no Result, so the only failure left here
    // is the conversion to str.
    const String document = without_gil([&] { return persistence::vectorizer_to_json(model); });
    return to_python(std::string_view(document));
  });
}

PyObject* save(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Parameters<String> parameters{"NativeTfidfVectorizer.save", {"path"}};
  return parameters.call_shared<TfidfVectorizer>(self, {args, nargs, kwnames}, [](const TfidfVectorizer& model,
                                                                                    const String& path) -> PyObject* {
    // A falsy Status carries the error that is raised; on success the method returns a new
    // reference to None.
    const pre_processor::Status saved = without_gil([&] { return persistence::save_vectorizer(model, path); });
    if (!saved) return raise(saved.error());
    Py_RETURN_NONE;
  });
}

// Runs as a static method, so self is unused. The view points into the bytes argument, which stays
// alive while the decoder reads it without the GIL.
PyObject* from_bytes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Parameters<BytesView> parameters{"NativeTfidfVectorizer.from_bytes", {"bytes"}};
  return parameters.call({args, nargs, kwnames}, [](const BytesView& bytes) {
    return vectorizer_result(without_gil([&] { return persistence::vectorizer_from_bytes(as_bytes(bytes.data)); }));
  });
}

PyObject* load(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Parameters<String> parameters{"NativeTfidfVectorizer.load", {"path"}};
  // The path is already a C++ String, so opening and reading the file needs no Python object and
  // can run without the GIL.
  return parameters.call({args, nargs, kwnames}, [](const String& path) {
    return vectorizer_result(without_gil([&] { return persistence::load_vectorizer(path); }));
  });
}

PyObject* from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Parameters<TextView> parameters{"NativeTfidfVectorizer.from_json", {"json"}};
  // Decoding reads json.data without the GIL; the view stays valid because the argument object
  // outlives the call.
  return parameters.call({args, nargs, kwnames}, [](const TextView& json) {
    return vectorizer_result(without_gil([&] { return persistence::vectorizer_from_json(json.data); }));
  });
}

}  // namespace bindings::persistence_methods
