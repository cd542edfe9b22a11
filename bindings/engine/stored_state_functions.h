// Functions on document-frequency states in their stored form: merging them
// and finalizing one, without building a state's hash table.
#pragma once

#include <Python.h>

namespace bindings::engine {

extern PyMethodDef merge_stored_states_function;
extern PyMethodDef finalize_stored_state_function;

}  // namespace bindings::engine
