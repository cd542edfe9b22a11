// Module entry: multi-phase initialisation of ordwen_preprocessing._engine,
// the package's second extension module. It is built from the same core
// library as _ordwen_preprocessing_native_bindings, whose surface stays as it
// is; functions the package needs beyond that surface live here.
#include <Python.h>

#include "bindings/engine/chunk_arrays_function.h"
#include "bindings/engine/document_frequencies_class.h"
#include "bindings/engine/model_read_outs.h"
#include "bindings/engine/stored_state_functions.h"
#include "bindings/engine/tokenize_arrays_function.h"
#include "bindings/engine/tokenize_function.h"
#include "bindings/support/python_ref.h"
#include "pre_processor/common/memory.h"

namespace bindings::engine {
namespace {

constexpr const char* kModuleName = "ordwen_preprocessing._engine";

// Each function in this table is added to the module at exec time under its own ml_name.
PyMethodDef* const kFunctions[] = {&chunk_arrays_function, &merge_stored_states_function, &finalize_stored_state_function,
                                   &model_columns_function, &token_byte_strings_function,
                                   &tokenize_arrays_function, &tokenize_function};

bool add_functions(PyObject* module) {
  PyRef module_name = PyRef::steal(PyUnicode_FromString(kModuleName));
  if (!module_name) return false;
  for (PyMethodDef* definition : kFunctions) {
    // Each function gets the module as its self and the module name as its __module__.
    PyRef function = PyRef::steal(PyCFunction_NewEx(definition, module, module_name.get()));
    // PyModule_AddObjectRef takes its own reference, so the PyRef still drops the creation
    // reference. The first failure stops the remaining additions.
    if (!function || PyModule_AddObjectRef(module, definition->ml_name, function.get()) < 0) return false;
  }
  return true;
}

int exec_module(PyObject* module) {
  // The core allocator is configured first, before the type or any function object is created.
  pre_processor::configure_allocator();
  PyRef state_type = PyRef::steal(document_frequencies_type());
  if (!state_type || PyModule_AddObjectRef(module, "DocumentFrequencies", state_type.get()) < 0) return -1;
  return add_functions(module) ? 0 : -1;
}

// There is only an exec slot: the module uses multi-phase initialisation and keeps no per-module
// state (size 0).
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, kModuleName, "Native functions of the ordwen_preprocessing package.", 0, nullptr,
    module_slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace bindings::engine

// The name PyInit__engine matches the module's last name component, _engine, and that match is how
// the import system finds this entry point.
PyMODINIT_FUNC PyInit__engine() { return PyModuleDef_Init(&bindings::engine::module_definition); }
