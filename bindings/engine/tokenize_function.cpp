#include "bindings/engine/tokenize_function.h"

#include <span>

#include "bindings/support/entry_point.h"
#include "bindings/support/int_objects.h"
#include "bindings/support/python_ref.h"
#include "bindings/support/token_id_lists.h"

namespace bindings::engine {
namespace {

// Whether `texts` is a list of plain strs, which the package's document check
// would hand on as they are.
bool is_list_of_strs(PyObject* texts) {
  if (!PyList_CheckExact(texts)) return false;
  for (PyObject* item : items_of(texts)) {
    if (!PyUnicode_CheckExact(item)) return false;
  }
  return true;
}

// ordwen_preprocessing._documents.as_document_list(texts, "texts"): any
// other iterable of texts, checked and listed by the rules that every
// function of the package follows.
PyObject* as_document_list(PyObject* texts) {
  PyRef documents = PyRef::steal(PyImport_ImportModule("ordwen_preprocessing._documents"));
  if (!documents) return nullptr;
  return PyObject_CallMethod(documents.get(), "as_document_list", "Os", texts, "texts");
}

// Native rather than Python, so that a one-text call, which a service makes
// for every request, costs no interpreter frame: the str is tokenized in
// place when ASCII, with the lock held when short, into one list.
PyObject* tokenize(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Parameters<PyObject*> parameters{"tokenize", {"texts"}};
  return parameters.call({args, nargs, kwnames}, [](PyObject* texts) -> PyObject* {
    if (PyUnicode_Check(texts)) return token_id_list(texts);
    if (is_list_of_strs(texts)) return token_id_lists("texts", texts);
    PyRef documents = PyRef::steal(as_document_list(texts));
    if (!documents) return nullptr;
    return token_id_lists("texts", documents.get());
  });
}

}  // namespace

PyMethodDef tokenize_function = {
    "tokenize", fastcall(tokenize), METH_FASTCALL | METH_KEYWORDS,
    "tokenize(texts)\n--\n\n"
    "Encode one text or many into ``o200k_base`` token ids (the ids of ``tiktoken``).\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "texts : str or iterable of str\n"
    "    One text, or any iterable of texts.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "list of int, or list of list of int\n"
    "    The ids of the text, or one list of ids per text, in order.\n"
    "\n"
    "Raises\n"
    "------\n"
    "TypeError\n"
    "    If ``texts`` is not a str or an iterable, or an item of it is not a str.\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> tokenize(\"Hello world\")\n"
    "[13225, 2375]\n"
    ">>> tokenize([\"Hello\", \"world\"])\n"
    "[[13225], [24169]]\n"};

}  // namespace bindings::engine
