#include "bindings/tokenizer_functions.h"

#include "bindings/support/conversions.h"
#include "bindings/support/entry_point.h"
#include "bindings/support/gil.h"
#include "pre_processor/tokenizer/tokenizer.h"

namespace bindings {
namespace {

namespace tokenizer = pre_processor::tokenizer;

// Work this small (in UTF-8 bytes) runs with the interpreter lock held: it
// ends in microseconds, well before Ctrl-C could matter, and saving and
// restoring the thread state would cost more than the work. Batches this
// small take the sequential path, so no pool thread is woken either.
constexpr std::size_t kCallingThreadBytes = 16 * 1024;

std::size_t total_bytes(std::span<const String> texts) {
  std::size_t bytes = 0;
  for (const String& text : texts) bytes += text.size();
  return bytes;
}

Vec<TokenSequence> tokenize_texts(std::span<const String> texts) {
  if (texts.size() < tokenizer::kMinParallelTexts && total_bytes(texts) <= kCallingThreadBytes)
    return tokenizer::tokenize(texts);
  return without_gil([&] { return tokenizer::tokenize(texts); });
}

PyObject* tokenize(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Parameters<Vec<String>> parameters{"tokenize", {"text"}};
  return parameters.call({args, nargs, kwnames}, [](const Vec<String>& texts) {
    const Vec<TokenSequence> sequences = tokenize_texts(texts);
    return to_python(std::span<const TokenSequence>(sequences));
  });
}

// The text of the tokens' bytes. Python's UTF-8 decoder checks the bytes as
// it decodes them, so they are checked once, there; bytes it refuses (the
// same that the core refuses: both follow RFC 3629) go to the core's decode
// for its marker and its warning.
PyObject* decoded_text(const TokenSequence& tokens) {
  String bytes;
  const bool known = tokens.size() * sizeof(pre_processor::TokenId) <= kCallingThreadBytes
                         ? tokenizer::append_token_bytes(tokens, bytes)
                         : without_gil([&] { return tokenizer::append_token_bytes(tokens, bytes); });
  if (known) {
    if (PyObject* text = to_python(std::string_view(bytes))) return text;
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
