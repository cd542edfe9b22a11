// Texts to their o200k_base ids as Python lists, for the tokenize functions of
// both modules.
#pragma once

#include <Python.h>

namespace bindings {

// A list of int lists, the ids of each text of `texts`, a sequence of str
// converted as the argument `name`; null with an exception set when it is not
// one. A few short ASCII texts (a one-text call, most often) are read in place
// and tokenized with the lock held.
PyObject* token_id_lists(const char* name, PyObject* texts);

// A list of int, the ids of the str `text`, tokenized with the lock held when
// it is short; null with an exception set when `text` holds a lone surrogate.
PyObject* token_id_list(PyObject* text);

}  // namespace bindings
