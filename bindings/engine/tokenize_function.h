// tokenize: the package's tokenize, one text or many to lists of ids.
#pragma once

#include <Python.h>

namespace bindings::engine {

extern PyMethodDef tokenize_function;

}  // namespace bindings::engine
