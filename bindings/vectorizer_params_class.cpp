/*
 * Defines the Python type NativeVectorizerParams, a read-only holder of PythonVectorizerParams.
 * Construction takes min_df, max_df and sublinear_tf, narrows the two doubles to float, and leaves
 * the n-gram bounds at their defaults. The getters, repr and str each borrow the stored value
 * shared. to_core and from_core convert to and from the core VectorizerParams, and leave the
 * checking to the core. wrap_vectorizer_params and the ArgumentConversion specialisation let other
 * bindings hand these objects out and accept them as arguments.
 */
#include "bindings/vectorizer_params_class.h"

#include "bindings/repr_texts.h"
#include "bindings/support/conversions.h"
#include "bindings/support/entry_point.h"
#include "bindings/support/instance.h"

namespace bindings {
namespace {

using Params = PythonVectorizerParams;

// Null until the first vectorizer_params_type call creates the type.
PyObject* cached_type = nullptr;

// Nothing is checked here: min_df 5.0 with max_df 0.1 is stored as given, and is refused only
// later, when to_core runs.
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static constexpr Parameters<double, double, bool> parameters{"NativeVectorizerParams",
                                                                {"min_df", "max_df", "sublinear_tf"}};
  return parameters.construct({args, kwargs}, [&](double min_df, double max_df, bool sublinear_tf) {
    Params params;
    // Narrowing to float rounds the value. For example, 0.1 is stored as the nearest float, so the
    // min_df getter returns 0.10000000149011612.
    params.min_df = static_cast<float>(min_df);
    params.max_df = static_cast<float>(max_df);
    params.sublinear_tf = sublinear_tf;
    return wrap(type, std::move(params));
  });
}

// Both bounds are cast because the "K" codes read an unsigned long long. The defaults give the
// tuple (2, 4).
PyObject* get_ngram_range(PyObject* self, void*) {
  return with_shared<Params>(self, [](const Params& params) -> PyObject* {
    return Py_BuildValue("(KK)", static_cast<unsigned long long>(params.ngram_first),
                         static_cast<unsigned long long>(params.ngram_last));
  });
}

PyObject* get_min_df(PyObject* self, void*) {
  return with_shared<Params>(self, [](const Params& params) { return PyFloat_FromDouble(params.min_df); });
}

PyObject* get_max_df(PyObject* self, void*) {
  return with_shared<Params>(self, [](const Params& params) { return PyFloat_FromDouble(params.max_df); });
}

PyObject* get_sublinear_tf(PyObject* self, void*) {
  // The stored bool is passed as 0 or 1.
  return with_shared<Params>(self, [](const Params& params) { return PyBool_FromLong(params.sublinear_tf); });
}

// repr and str pass the same five fields to two different formatters in repr_texts.
PyObject* representation(PyObject* self) {
  return with_shared<Params>(self, [](const Params& params) -> PyObject* {
    return to_python(repr_texts::native_params_repr({params.ngram_first, params.ngram_last}, params.min_df,
                                                    params.max_df, params.sublinear_tf));
  });
}

PyObject* structure_text(PyObject* self) {
  return with_shared<Params>(self, [](const Params& params) -> PyObject* {
    return to_python(repr_texts::native_params_str({params.ngram_first, params.ngram_last}, params.min_df,
                                                   params.max_df, params.sublinear_tf));
  });
}

// Every entry has a getter and a null setter, so assigning to any of these attributes raises
// AttributeError.
PyGetSetDef attributes[] = {
    {"ngram_range", get_ngram_range, nullptr, nullptr, nullptr},
    {"min_df", get_min_df, nullptr, nullptr, nullptr},
    {"max_df", get_max_df, nullptr, nullptr, nullptr},
    {"sublinear_tf", get_sublinear_tf, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The list ends at {0, nullptr}; deallocate<Params> releases the stored value.
PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(construct)},
    {Py_tp_dealloc, reinterpret_cast<void*>(deallocate<Params>)},
    {Py_tp_getset, attributes},
    {Py_tp_repr, reinterpret_cast<void*>(representation)},
    {Py_tp_str, reinterpret_cast<void*>(structure_text)},
    {Py_tp_doc, const_cast<char*>("NativeVectorizerParams(min_df, max_df, sublinear_tf)\n--\n\n"
                                  "Python wrapper for [`VectorizerParams`].\n\n"
                                  "Configuration parameters for TF-IDF vectorization exposed to Python.")},
    {0, nullptr},
};

// The basic size makes room in each object for one Params.
PyType_Spec spec = {"_ordwen_preprocessing_native_bindings.NativeVectorizerParams", sizeof(Instance<Params>), 0,
                    Py_TPFLAGS_DEFAULT, slots};

}  // namespace

// create receives only the two document-frequency bounds and sublinear_tf, so ngram_first and
// ngram_last do not reach the result. Any refusal comes from create.
pre_processor::Result<pre_processor::VectorizerParams> PythonVectorizerParams::to_core() const {
  return pre_processor::VectorizerParams::create(min_df, max_df, sublinear_tf);
}

// Only the ends of the core's n-gram range are kept, taken from ngram_range_bounds; that call's
// error is passed on unchanged.
pre_processor::Result<PythonVectorizerParams> PythonVectorizerParams::from_core(
    const pre_processor::VectorizerParams& params) {
  auto bounds = params.ngram_range_bounds();
  if (!bounds) return bounds.error();
  return PythonVectorizerParams{bounds->first, bounds->last, params.min_df, params.max_df, params.sublinear_tf};
}

PyObject* vectorizer_params_type() { return type_once(cached_type, spec); }

PyObject* wrap_vectorizer_params(const PythonVectorizerParams& params) {
  // The type reference is stolen so that PyRef releases it at scope exit. A null type means the
  // type could not be created, and its exception is left set.
  PyRef type = PyRef::steal(vectorizer_params_type());
  if (!type) return nullptr;
  // params is copied, because a const reference cannot be moved from.
  return wrap(reinterpret_cast<PyTypeObject*>(type.get()), PythonVectorizerParams(params));
}

// Succeeds only when copy_core accepts the object as this type. If the type cannot be created or
// the object is refused, the pending error gets the argument name prefixed and false is returned.
bool ArgumentConversion<PythonVectorizerParams>::convert(const char* name, PyObject* object,
                                                        PythonVectorizerParams& out) {
  PyRef type = PyRef::steal(vectorizer_params_type());
  if (type && copy_core(object, reinterpret_cast<PyTypeObject*>(type.get()), "NativeVectorizerParams", out)) {
    return true;
  }
  prefix_type_error(name);
  return false;
}

}  // namespace bindings
