/*
 * Exposes tokenize_arrays, which tokenizes a batch of texts into one FlatTokenBatch and returns it
 * as two new NumPy arrays: uint32 token ids and int64 offsets with one entry more than there are
 * texts. A single `small` decision, made from the texts, governs both the tokenizing and the copy
 * into the arrays through with_lock_when_small. The arrays are allocated with the lock held, then
 * filled from the batch.
 */
#include "bindings/engine/tokenize_arrays_function.h"

#include <cstdint>
#include <span>

#include "bindings/engine/numpy_arrays.h"
#include "bindings/support/calling_thread_work.h"
#include "bindings/support/conversions.h"
#include "bindings/support/entry_point.h"
#include "bindings/support/errors.h"
#include "bindings/support/text_batch.h"
#include "pre_processor/tokenizer/flat_token_batch.h"

namespace bindings::engine {
namespace {

namespace tokenizer = pre_processor::tokenizer;

// (tokens, offsets): the arrays are made once the batch's size is known, and
// filled from its chunk buffers with the lock released unless the batch is small.
PyObject* flat_arrays(const tokenizer::FlatTokenBatch& batch, bool small) {
  std::uint32_t* token_data = nullptr;
  std::int64_t* offset_data = nullptr;
  // The arrays are made with the interpreter lock held, as new_uint32_array requires, and stay
  // uninitialised until copy_to fills them.
  PyRef tokens = PyRef::steal(new_uint32_array(batch.num_tokens(), token_data));
  if (!tokens) return nullptr;
  // One offset per text boundary: two texts of 2 and 1 ids give offsets [0, 2, 3], so text i's ids
  // lie at tokens[offsets[i]:offsets[i + 1]].
  PyRef offsets = PyRef::steal(new_int64_array(batch.num_texts() + 1, offset_data));
  if (!offsets) return nullptr;
  with_lock_when_small(small, [&] {
    batch.copy_to(std::span(token_data, batch.num_tokens()), std::span(offset_data, batch.num_texts() + 1));
  });
  // PyTuple_Pack takes its own references; the PyRefs drop theirs on return, and on failure both
  // arrays are freed.
  return PyTuple_Pack(2, tokens.get(), offsets.get());
}

PyObject* tokenize_arrays(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Parameters<TextBatch> parameters{"tokenize_arrays", {"texts"}};
  return parameters.call({args, nargs, kwnames}, [](const TextBatch& texts) -> PyObject* {
    // Decided once, so the tokenizing and the copy agree on whether the lock stays held.
    const bool small = is_calling_thread_batch(texts.texts());
    const pre_processor::Result<tokenizer::FlatTokenBatch> batch =
        with_lock_when_small(small, [&] { return tokenizer::tokenize_flat(texts.texts()); });
    if (!batch.ok()) return raise(batch.error());
    return flat_arrays(*batch, small);
  });
}

}  // namespace

PyMethodDef tokenize_arrays_function = {
    "tokenize_arrays", fastcall(tokenize_arrays), METH_FASTCALL | METH_KEYWORDS,
    "tokenize_arrays(texts)\n--\n\n"
    "Encode texts into o200k_base token ids: (tokens, offsets), text i's ids being "
    "tokens[offsets[i]:offsets[i + 1]]."};

}  // namespace bindings::engine
