/*
 * Exposes the fitted TF-IDF model as NativeTfidfVectorizer. Constructing one fits a model on a
 * TextBatch, and fit_transform fits and also returns the training matrix. transform and
 * vectorize_from_tokens map texts or token sequences to a sparse matrix, which is handed to Python
 * as CSR components. Every fitting or transforming core call runs inside without_gil, and the
 * fitting ones run only after fit_without_gil has checked the parameters. Every method and getter
 * takes the model shared, so no Python call changes it. wrap_tfidf_vectorizer turns a core model
 * into an instance of the cached type, both for fit_transform and for the builder's finalize.
 */
#include "bindings/tfidf_vectorizer_class.h"

#include "bindings/csr_components.h"
#include "bindings/repr_texts.h"
#include "bindings/support/conversions.h"
#include "bindings/support/entry_point.h"
#include "bindings/support/gil.h"
#include "bindings/support/instance.h"
#include "bindings/support/text_batch.h"
#include "bindings/vectorizer_params_class.h"
#include "bindings/vectorizer_persistence.h"

namespace bindings {
namespace {

using pre_processor::CsrMatrix;
using pre_processor::Result;
using pre_processor::TfidfFit;
using pre_processor::TfidfVectorizer;
using pre_processor::VectorizerParams;

// Filled by type_once and shared by tfidf_vectorizer_type and wrap_tfidf_vectorizer, so both hand
// out the same type object.
PyObject* cached_type = nullptr;

// Checks the parameters, then runs a fitting flow on them, all without the
// interpreter lock; a refused bound ends the call before any text is touched.
template <class Flow>
auto fit_without_gil(const PythonVectorizerParams& params, Flow&& flow) {
  using Outcome = decltype(flow(std::declval<const VectorizerParams&>()));
  // Outcome is the flow's own return type, for example Result<TfidfVectorizer> for fit. A refused
  // parameter set must therefore convert into it from its error.
  return without_gil([&]() -> Outcome {
    // to_core runs inside the lock-free region, so it may only read the C++ state of params and
    // must make no Python call.
    Result<VectorizerParams> core_params = params.to_core();
    if (!core_params) return core_params.error();
    return flow(*core_params);
  });
}

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static constexpr Parameters<TextBatch, PythonVectorizerParams> parameters{"NativeTfidfVectorizer",
                                                                            {"texts", "params"}};
  return parameters.construct({args, kwargs}, [&](const TextBatch& texts,
                                                  const PythonVectorizerParams& params) -> PyObject* {
    // texts.texts() stays valid inside the flow because the TextBatch outlives the whole construct
    // lambda.
    Result<TfidfVectorizer> model = fit_without_gil(
        params, [&](const VectorizerParams& checked) { return TfidfVectorizer::fit(texts.texts(), checked); });
    if (!model) return raise(model.error());
    // The fitted model is moved into an instance of the type passed to tp_new.
    return wrap(type, std::move(model).value());
  });
}

// Registered with METH_STATIC, so CPython passes no instance here and the first parameter is
// ignored.
PyObject* fit_transform(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Parameters<TextBatch, PythonVectorizerParams> parameters{"NativeTfidfVectorizer.fit_transform",
                                                                            {"texts", "params"}};
  return parameters.call({args, nargs, kwnames}, [](const TextBatch& texts,
                                                    const PythonVectorizerParams& params) -> PyObject* {
    Result<TfidfFit> fit = fit_without_gil(params, [&](const VectorizerParams& checked) {
      return TfidfVectorizer::fit_transform(texts.texts(), checked);
    });
    if (!fit) return raise(fit.error());
    // The components are built before the model is wrapped. If they fail, the call returns null
    // and the fitted model is dropped unwrapped.
    PyRef components = PyRef::steal(to_csr_components(fit->matrix));
    if (!components) return nullptr;
    // Swaps in an empty matrix once its components exist, so the core matrix is not kept for the
    // rest of the call.
    fit->matrix = CsrMatrix{};
    PyRef vectorizer = PyRef::steal(wrap_tfidf_vectorizer(std::move(fit->model)));
    if (!vectorizer) return nullptr;
    // PyTuple_Pack takes its own references, so the PyRefs can drop theirs on return. The result
    // is (vectorizer, (shape, data, indices, indptr)), or null if the tuple cannot be made.
    return PyTuple_Pack(2, vectorizer.get(), components.get());
  });
}

// Runs a transform-like core flow without the interpreter lock and hands its
// matrix to Python.
template <class Flow>
PyObject* matrix_result(Flow&& flow) {
  // The core call runs without the lock. The conversion to components, and any raised error,
  // happen after the lock is taken back.
  Result<CsrMatrix> matrix = without_gil(std::forward<Flow>(flow));
  if (!matrix) return raise(matrix.error());
  return to_csr_components(*matrix);
}

PyObject* transform(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Parameters<TextBatch> parameters{"NativeTfidfVectorizer.transform", {"texts"}};
  return parameters.call_shared<TfidfVectorizer>(self, {args, nargs, kwnames}, [](const TfidfVectorizer& model,
                                                                                    const TextBatch& texts) {
    // Takes the model shared, so a concurrent call that needs it exclusively fails with a borrow
    // error.
    return matrix_result([&] { return pre_processor::transform(model, texts.texts()); });
  });
}

PyObject* vectorize_from_tokens(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The token sequences are converted from Python with the lock held, before the borrow. Only the
  // vectorizing runs without the lock.
  static constexpr Parameters<Vec<TokenSequence>> parameters{"NativeTfidfVectorizer.vectorize_from_tokens",
                                                               {"token_sequences"}};
  return parameters.call_shared<TfidfVectorizer>(self, {args, nargs, kwnames}, [](const TfidfVectorizer& model,
                                                                                    const Vec<TokenSequence>& sequences) {
    return matrix_result([&] { return pre_processor::vectorize_from_tokens(model, sequences); });
  });
}

PyObject* get_num_features(PyObject* self, void*) {
  return with_shared<TfidfVectorizer>(self, [](const TfidfVectorizer& model) {
    return PyLong_FromUnsignedLongLong(model.num_features());
  });
}

PyObject* get_vocabulary(PyObject* self, void*) {
  return with_shared<TfidfVectorizer>(self, [](const TfidfVectorizer& model) -> PyObject* {
    // Built with the lock held, and the whole vocabulary is decoded before any dict entry is made.
    const auto decoded = model.count_vectorizer.decoded_vocabulary();
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [text, column] : decoded) {
      PyRef key = PyRef::steal(to_python(std::string_view(text)));
      PyRef value = PyRef::steal(PyLong_FromUnsignedLongLong(column));
      // Any failed key, value or insert returns null, and the partial dict is released with its
      // PyRef. If two entries decode to the same text, PyDict_SetItem keeps the later column.
      if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
    }
    return dict.release();
  });
}

PyObject* get_params(PyObject* self, void*) {
  return with_shared<TfidfVectorizer>(self, [](const TfidfVectorizer& model) -> PyObject* {
    // The stored core parameters are turned back into the Python-side form. If from_core refuses
    // them, its error is raised.
    auto params = PythonVectorizerParams::from_core(model.count_vectorizer.params);
    if (!params) return raise(params.error());
    return wrap_vectorizer_params(*params);
  });
}

PyObject* representation(PyObject* self) {
  return with_shared<TfidfVectorizer>(self, [](const TfidfVectorizer& model) {
    // repr reports only the feature count, while the str slot below gives the longer
    // native_vectorizer_str text.
    return to_python(repr_texts::native_vectorizer_repr(model.num_features()));
  });
}

PyObject* structure_text(PyObject* self) {
  return with_shared<TfidfVectorizer>(self, [](const TfidfVectorizer& model) {
    return to_python(repr_texts::native_vectorizer_str(model));
  });
}

constexpr const char* kTransformDoc =
    "transform($self, texts)\n--\n\n"
    "Transforms the input texts and returns the TF-IDF matrix components.\n"
    "\n"
    "Returns a tuple of (shape, data, indices, indptr):\n"
    "- shape: tuple[int, int], (number of rows, number of columns)\n"
    "- data: numpy.ndarray of float32, the values of the non-zero entries\n"
    "- indices: numpy.ndarray of uint64, the column indices of the non-zero entries\n"
    "- indptr: numpy.ndarray of uint64, the index pointers to the start of each row";

// from_bytes, load and from_json are static like fit_transform, so they are called on the class
// rather than on a model.
PyMethodDef methods[] = {
    {"transform", fastcall(transform), METH_FASTCALL | METH_KEYWORDS, kTransformDoc},
    {"fit_transform", fastcall(fit_transform), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "fit_transform(texts, params)\n--\n\n"
     "Fits the vectorizer and transforms the input texts in one step.\n"
     "Returns a tuple of (vectorizer, `tfidf_matrix_components`).\n"
     "The `tfidf_matrix_components` is the same as returned by `transform`."},
    {"vectorize_from_tokens", fastcall(vectorize_from_tokens), METH_FASTCALL | METH_KEYWORDS,
     "vectorize_from_tokens($self, token_sequences)\n--\n\nTransform pre-tokenized sequences to TF-IDF matrix"},
    {"to_bytes", persistence_methods::to_bytes, METH_NOARGS, persistence_methods::kToBytesDoc},
    {"to_json", persistence_methods::to_json, METH_NOARGS, persistence_methods::kToJsonDoc},
    {"save", fastcall(persistence_methods::save), METH_FASTCALL | METH_KEYWORDS, persistence_methods::kSaveDoc},
    {"from_bytes", fastcall(persistence_methods::from_bytes), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     persistence_methods::kFromBytesDoc},
    {"load", fastcall(persistence_methods::load), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     persistence_methods::kLoadDoc},
    {"from_json", fastcall(persistence_methods::from_json), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     persistence_methods::kFromJsonDoc},
    {nullptr, nullptr, 0, nullptr},
};

// All setters are null, so these attributes are read-only. vocabulary and params build a new
// object on every read.
PyGetSetDef attributes[] = {
    {"num_features", get_num_features, nullptr, "Getter for the number of features (vocabulary size).", nullptr},
    {"vocabulary", get_vocabulary, nullptr, "Getter for the vocabulary mapping (token to index).", nullptr},
    {"params", get_params, nullptr, "Getter for the vectorizer parameters.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(construct)},
    {Py_tp_dealloc, reinterpret_cast<void*>(deallocate<TfidfVectorizer>)},
    {Py_tp_methods, methods},
    {Py_tp_getset, attributes},
    {Py_tp_repr, reinterpret_cast<void*>(representation)},
    {Py_tp_str, reinterpret_cast<void*>(structure_text)},
    {Py_tp_doc, const_cast<char*>("NativeTfidfVectorizer(texts, params)\n--\n\n"
                                  "A wrapper function around `TfidfVectorizer` to expose it to Python.")},
    {0, nullptr},
};

PyType_Spec spec = {"_ordwen_preprocessing_native_bindings.NativeTfidfVectorizer", sizeof(Instance<TfidfVectorizer>),
                    0, Py_TPFLAGS_DEFAULT, slots};

}  // namespace

PyObject* tfidf_vectorizer_type() { return type_once(cached_type, spec); }

// Takes the model by rvalue. If the type cannot be obtained, the call returns null with the type
// error set. The type reference is dropped once wrap has made the instance.
PyObject* wrap_tfidf_vectorizer(TfidfVectorizer&& model) {
  PyRef type = PyRef::steal(tfidf_vectorizer_type());
  if (!type) return nullptr;
  return wrap(reinterpret_cast<PyTypeObject*>(type.get()), std::move(model));
}

}  // namespace bindings
