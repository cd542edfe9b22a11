// DocumentFrequencies: the Python face of the mergeable fitting state.
#pragma once

#include <Python.h>

namespace bindings::engine {

// A new reference to the class object (built once per process).
PyObject* document_frequencies_type();

}  // namespace bindings::engine
