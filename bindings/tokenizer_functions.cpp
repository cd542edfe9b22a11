#include "bindings/tokenizer_functions.h"

#include "bindings/support/calling_thread_work.h"
#include "bindings/support/conversions.h"
#include "bindings/support/entry_point.h"
#include "bindings/support/str_objects.h"
#include "bindings/support/token_id_lists.h"
#include "pre_processor/tokenizer/tokenizer.h"

namespace bindings {
namespace {

namespace tokenizer = pre_processor::tokenizer;

PyObject* tokenize(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Parameters<PyObject*> parameters{"tokenize", {"text"}};
  return parameters.call({args, nargs, kwnames}, [](PyObject* texts) { return token_id_lists("text", texts); });
}

// The text of the tokens' bytes. Python's UTF-8 decoder checks the bytes as
// it decodes them, so they are checked once, there; bytes it refuses (the
// same that the core refuses: both follow RFC 3629) go to the core's decode
// for its marker and its warning.
PyObject* decoded_text(const TokenSequence& tokens) {
  String bytes;
  const bool known = with_lock_when_small(tokens.size() * sizeof(pre_processor::TokenId) <= kCallingThreadBytes,
                                          [&] { return tokenizer::append_token_bytes(tokens, bytes); });
  if (known) {
    if (PyObject* text = new_str(std::string_view(bytes))) return text;
    if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return nullptr;
    PyErr_Clear();
  }
  return to_python(std::string_view(tokenizer::decode_token_ids(tokens)));
}

PyObject* reverse_tokenize(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Parameters<TokenSequence> parameters{"reverse_tokenize", {"tokens"}};
  return parameters.call({args, nargs, kwnames}, decoded_text);
}

}  // namespace

PyMethodDef tokenize_function = {
    "tokenize", fastcall(tokenize),
    METH_FASTCALL | METH_KEYWORDS,
    "tokenize(text)\n--\n\nEncode text into BPE token IDs\n"
    "This is a utility function to expose tokenization to Python."};

PyMethodDef reverse_tokenize_function = {
    "reverse_tokenize",
    fastcall(reverse_tokenize),
    METH_FASTCALL | METH_KEYWORDS, "reverse_tokenize(tokens)\n--\n\nDecode BPE token IDs back to text"};

}  // namespace bindings
