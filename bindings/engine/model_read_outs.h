// Read-outs of what the engine holds, as NumPy arrays or plain Python values:
// the columns of a stored model and the byte string of every token.
#pragma once

#include <Python.h>

namespace bindings::engine {

extern PyMethodDef model_columns_function;
extern PyMethodDef token_byte_strings_function;

}  // namespace bindings::engine
