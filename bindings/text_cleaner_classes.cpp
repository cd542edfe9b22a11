/*
 * Defines two Python types over the core cleaner. NativeCleaningMode has no constructor; its only
 * instances are the two made and attached as class attributes when the type is built.
 * NativeTextCleaner is constructed from one of those instances: the `mode` conversion copies the
 * enum out of the instance, and a TextCleaner is built from it. clean calls the core directly,
 * while clean_batch takes a TextBatch and wraps the core batch call in without_gil. Both type
 * objects are cached in file-level pointers on their first successful request.
 */
#include "bindings/text_cleaner_classes.h"

#include <array>
#include <string>

#include "bindings/support/conversions.h"
#include "bindings/support/entry_point.h"
#include "bindings/support/gil.h"
#include "bindings/support/instance.h"
#include "bindings/support/text_batch.h"
#include "pre_processor/cleaner/text_cleaner.h"

namespace bindings {
namespace {

using pre_processor::cleaner::CleaningMode;
using pre_processor::cleaner::TextCleaner;

// Pairs the Python attribute name with the core value. build_mode_type uses it to create the
// members, and member_name uses it to name them in repr.
struct ModeMember {
  const char* name;
  CleaningMode mode;
};

// The order is relied on: member_name takes entry 0 for Training and entry 1 for anything else.
constexpr std::array<ModeMember, 2> kModeMembers = {{
    {"Training", CleaningMode::Training},
    {"Inference", CleaningMode::Inference},
}};

// Each stays null until its type is built; once built, it is kept for the rest of the process and
// never released.
PyObject* cached_mode_type = nullptr;
PyObject* cached_cleaner_type = nullptr;

// Any value that is not Training gets the second name, so Inference gives "Inference".
const char* member_name(CleaningMode mode) {
  return mode == CleaningMode::Training ? kModeMembers[0].name : kModeMembers[1].name;
}

// ---- NativeCleaningMode ----

PyObject* mode_representation(PyObject* self) {
  // The Training member, for example, reprs as "NativeCleaningMode.Training".
  return with_shared<CleaningMode>(self, [](CleaningMode mode) {
    return to_python(std::string("NativeCleaningMode.") + member_name(mode));
  });
}

PyObject* mode_as_int(PyObject* self) {
  // Lets int(mode) give the enum's underlying value, cast to long.
  return with_shared<CleaningMode>(self, [](CleaningMode mode) {
    return PyLong_FromLong(static_cast<long>(mode));
  });
}

PyType_Slot mode_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(deallocate<CleaningMode>)},
    {Py_tp_repr, reinterpret_cast<void*>(mode_representation)},
    {Py_nb_int, reinterpret_cast<void*>(mode_as_int)},
    {Py_tp_doc, const_cast<char*>("")},
    {0, nullptr},
};

// No constructor: the two class attributes are the only instances.
PyType_Spec mode_spec = {"_ordwen_preprocessing_native_bindings.NativeCleaningMode",
                         sizeof(Instance<CleaningMode>), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, mode_slots};

// Any failure returns null: building the type, wrapping a member, or setting it as an attribute.
// Only a type with both members attached is released to the caller.
PyObject* build_mode_type() {
  PyRef type = PyRef::steal(PyType_FromSpec(&mode_spec));
  if (!type) return nullptr;
  for (const ModeMember& member : kModeMembers) {
    // Each member is an instance of the type being built, so type(NativeCleaningMode.Training) is
    // NativeCleaningMode itself.
    PyRef instance = PyRef::steal(wrap(reinterpret_cast<PyTypeObject*>(type.get()), CleaningMode(member.mode)));
    if (!instance || PyObject_SetAttrString(type.get(), member.name, instance.get()) < 0) return nullptr;
  }
  return type.release();
}

}  // namespace

// A `mode` argument: a NativeCleaningMode, borrowed shared while its value is
// copied. TypeError (prefixed with the argument name) for anything else.
template <>
struct ArgumentConversion<CleaningMode> {
  // The type reference from cleaning_mode_type is a new one, dropped on return. If the type cannot
  // be built, or copy_core refuses the object, the pending error gets the argument name as prefix.
  static bool convert(const char* name, PyObject* object, CleaningMode& out) {
    PyRef type = PyRef::steal(cleaning_mode_type());
    if (type && copy_core(object, reinterpret_cast<PyTypeObject*>(type.get()), "NativeCleaningMode", out)) return true;
    prefix_type_error(name);
    return false;
  }
};

namespace {

// ---- NativeTextCleaner ----

PyObject* construct_cleaner(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static constexpr Parameters<CleaningMode> parameters{"NativeTextCleaner", {"mode"}};
  // The cleaner is wrapped in the type passed to tp_new, so a subclass gets an instance of itself.
  return parameters.construct({args, kwargs}, [&](CleaningMode mode) { return wrap(type, TextCleaner(mode)); });
}

PyObject* clean(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Parameters<String> parameters{"NativeTextCleaner.clean", {"text"}};
  return parameters.call_shared<TextCleaner>(self, {args, nargs, kwnames}, [](const TextCleaner& cleaner,
                                                                                const String& text) {
    const String cleaned = cleaner.clean(text);
    return to_python(std::string_view(cleaned));
  });
}

// TextBatch conversion refuses a text with no UTF-8 form before any cleaning starts. The batch's
// views stay valid with the lock released, because the batch lives through the whole lambda.
PyObject* clean_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Parameters<TextBatch> parameters{"NativeTextCleaner.clean_batch", {"texts"}};
  return parameters.call_shared<TextCleaner>(self, {args, nargs, kwnames}, [](const TextCleaner& cleaner,
                                                                                const TextBatch& texts) -> PyObject* {
    const pre_processor::Result<Vec<String>> cleaned = without_gil([&] { return cleaner.clean_batch(texts.texts()); });
    // A core failure becomes a Python exception through raise, and no result object is made.
    if (!cleaned.ok()) return raise(cleaned.error());
    return to_python(std::span<const String>(*cleaned));
  });
}

PyObject* is_training_mode(PyObject* self, PyObject*) {
  return with_shared<TextCleaner>(self, [](const TextCleaner& cleaner) {
    return PyBool_FromLong(cleaner.is_training_mode());
  });
}

// Each docstring starts with a "name($self, ...)\n--\n\n" line, which CPython turns into the
// method's text signature.
PyMethodDef cleaner_methods[] = {
    {"clean", fastcall(clean), METH_FASTCALL | METH_KEYWORDS, "clean($self, text)\n--\n\nClean a single text string"},
    {"clean_batch", fastcall(clean_batch), METH_FASTCALL | METH_KEYWORDS,
     "clean_batch($self, texts)\n--\n\nClean multiple texts in parallel"},
    {"is_training_mode", is_training_mode, METH_NOARGS, "is_training_mode($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot cleaner_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(construct_cleaner)},
    {Py_tp_dealloc, reinterpret_cast<void*>(deallocate<TextCleaner>)},
    {Py_tp_methods, cleaner_methods},
    {Py_tp_doc, const_cast<char*>("NativeTextCleaner(mode)\n--\n\n")},
    {0, nullptr},
};

PyType_Spec cleaner_spec = {"_ordwen_preprocessing_native_bindings.NativeTextCleaner", sizeof(Instance<TextCleaner>),
                            0, Py_TPFLAGS_DEFAULT, cleaner_slots};

}  // namespace

// On failure the cache stays null, so a later call tries again. On success every call, including
// the first, returns a new reference, and the cache keeps its own.
PyObject* cleaning_mode_type() {
  if (cached_mode_type == nullptr) {
    cached_mode_type = build_mode_type();  // kept for the life of the process
    if (cached_mode_type == nullptr) return nullptr;
  }
  Py_INCREF(cached_mode_type);
  return cached_mode_type;
}

PyObject* text_cleaner_type() { return type_once(cached_cleaner_type, cleaner_spec); }

}  // namespace bindings
