// chunk_arrays: the chunker on a flat batch of NumPy arrays.
#pragma once

#include <Python.h>

namespace bindings::engine {

extern PyMethodDef chunk_arrays_function;

}  // namespace bindings::engine
