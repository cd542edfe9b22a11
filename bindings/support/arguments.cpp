/*
 * Matches a call's arguments to a CallableSignature's parameters in two forms: vectorcall, with an
 * argument array, a kwnames tuple and the keyword values after the positional ones, and the
 * classic tuple and dict. Both forms fill `out` by parameter index with borrowed pointers, leaving
 * nullptr where nothing was given. The steps run in one order: clear and place positionals, place
 * keywords, then check that the first `required` parameters are filled. Each refusal raises a
 * TypeError worded like Python's own.
 */
#include "bindings/support/arguments.h"

#include <string>
#include <vector>

namespace bindings {
namespace {

const char* parameter_name(const CallableSignature& signature, std::size_t index) {
  return signature.parameters[index];
}

void refuse_too_many_positional(const CallableSignature& signature, Py_ssize_t given) {
  const std::size_t total = signature.parameters.size();
  std::string expected;
  // With required 2 of 2 the text is "2"; with 1 of 3 it is "from 1 to 3". The plural follows the
  // total.
  if (signature.required == total) {
    expected = std::to_string(total);
  } else {
    expected = "from " + std::to_string(signature.required) + " to " + std::to_string(total);
  }
  PyErr_Format(PyExc_TypeError, "%s() takes %s positional argument%s but %zd %s given",
               signature.callable, expected.c_str(), total == 1 ? "" : "s", given,
               given == 1 ? "was" : "were");
}

void refuse_missing(const CallableSignature& signature, std::span<PyObject*> out) {
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < signature.required; ++i) {
    if (out[i] == nullptr) missing.push_back(std::string("'") + parameter_name(signature, i) + "'");
  }
  std::string names;
  for (std::size_t i = 0; i < missing.size(); ++i) {
    // Joins one name as 'a', two as 'a' and 'b', three as 'a', 'b', and 'c'.
    if (i != 0) names += (i + 1 == missing.size()) ? (missing.size() > 2 ? ", and " : " and ") : ", ";
    names += missing[i];
  }
  PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional argument%s: %s",
               signature.callable, missing.size(), missing.size() == 1 ? "" : "s", names.c_str());
}

// Places one keyword argument; false (with TypeError set) when it names no
// parameter or a parameter that is already filled.
bool place_keyword(const CallableSignature& signature, PyObject* name, PyObject* value,
                   std::span<PyObject*> out) {
  for (std::size_t i = 0; i < signature.parameters.size(); ++i) {
    if (PyUnicode_CompareWithASCIIString(name, parameter_name(signature, i)) != 0) continue;
    // A slot already filled by a positional or an earlier keyword refuses a second value.
    if (out[i] != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'",
                   signature.callable, parameter_name(signature, i));
      return false;
    }
    out[i] = value;
    return true;
  }
  PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", signature.callable,
               name);
  return false;
}

bool place_positional(const CallableSignature& signature, PyObject* const* args, Py_ssize_t nargs,
                      std::span<PyObject*> out) {
  // Every slot is cleared so that unfilled ones read as nullptr; out needs at least as many slots
  // as the signature has parameters.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = nullptr;
  // Checked before copying, so no positional is written past the last parameter.
  if (static_cast<std::size_t>(nargs) > signature.parameters.size()) {
    refuse_too_many_positional(signature, nargs);
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  return true;
}

bool check_required(const CallableSignature& signature, std::span<PyObject*> out) {
  for (std::size_t i = 0; i < signature.required; ++i) {
    if (out[i] == nullptr) {
      refuse_missing(signature, out);
      return false;
    }
  }
  return true;
}

}  // namespace

bool match_arguments(const CallableSignature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     std::span<PyObject*> out) {
  // Strips the PY_VECTORCALL_ARGUMENTS_OFFSET flag bit from the count.
  nargs = PyVectorcall_NARGS(nargs);
  if (!place_positional(signature, args, nargs, out)) return false;
  const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    // Keyword values follow the positional ones in args, the k-th at args[nargs + k].
    if (!place_keyword(signature, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], out)) return false;
  }
  return check_required(signature, out);
}

bool match_arguments(const CallableSignature& signature, PyObject* args, PyObject* kwargs,
                     std::span<PyObject*> out) {
  // The address of the tuple's first item is its item array; an empty tuple gives nargs 0, so
  // nothing is read through it.
  if (!place_positional(signature, &PyTuple_GET_ITEM(args, 0), PyTuple_GET_SIZE(args), out)) {
    return false;
  }
  if (kwargs != nullptr) {
    PyObject* name;
    PyObject* value;
    Py_ssize_t position = 0;
    // Keywords are placed in the dict's order, with borrowed names and values.
    while (PyDict_Next(kwargs, &position, &name, &value)) {
      if (!place_keyword(signature, name, value, out)) return false;
    }
  }
  return check_required(signature, out);
}

}  // namespace bindings
