// tokenize_arrays: the tokenizer's ids of a batch of texts as flat NumPy arrays.
#pragma once

#include <Python.h>

namespace bindings::engine {

extern PyMethodDef tokenize_arrays_function;

}  // namespace bindings::engine
