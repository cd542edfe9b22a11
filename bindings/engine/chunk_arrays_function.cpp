/*
 * Exposes the token chunker to Python over flat NumPy arrays. The chunker settings are converted
 * first, then the input arrays are read as uint32 tokens and int64 offsets, and a plan is computed
 * without the interpreter lock. The plan fixes every output length before any array exists, so the
 * three output arrays are created at exactly their final size with the lock held. The cut then
 * writes straight into their buffers with the lock released again, and the arrays are returned
 * together as one tuple.
 */
#include "bindings/engine/chunk_arrays_function.h"

#include <algorithm>
#include <cstdint>

#include "bindings/engine/numpy_arrays.h"
#include "bindings/support/chunker_settings.h"
#include "bindings/support/conversions.h"
#include "bindings/support/entry_point.h"
#include "bindings/support/gil.h"
#include "pre_processor/chunker/token_chunker.h"

namespace bindings::engine {
namespace {

using pre_processor::FlatChunkPlan;
using pre_processor::TokenChunker;

PyObject* chunk_arrays(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  using Setting = ChunkerSetting;
  static constexpr Parameters<PyObject*, PyObject*, Setting, Setting, Setting> parameters{
      "chunk_arrays", {"tokens", "offsets", "chunk_size", "overlap", "min_chunk_size"}};
  // The chunker's settings are converted and checked before the arrays are
  // read, with the defaults and refusals of NativeTokenChunker.
  return parameters.call({args, nargs, kwnames}, [](PyObject* token_array, PyObject* offset_array, Setting chunk_size,
                                                    Setting overlap, Setting min_chunk_size) -> PyObject* {
    auto chunker = chunker_of(chunk_size, overlap, min_chunk_size);
    if (!chunker) return raise(chunker.error());
    ArrayView<std::uint32_t> tokens;
    ArrayView<std::int64_t> offsets;
    if (!extract_uint32_array("tokens", token_array, tokens) || !extract_int64_array("offsets", offset_array, offsets)) {
      return nullptr;
    }
    // Planning reads only the spans borrowed from the converted input arrays, so the lock can be
    // dropped; the views hold those arrays for the whole call.
    auto plan = without_gil([&] { return chunker->plan_flat(offsets.values, tokens.values.size()); });
    if (!plan) return raise(plan.error());

    std::uint32_t* chunk_token_data = nullptr;
    std::int64_t* chunk_offset_data = nullptr;
    std::int64_t* sequence_offset_data = nullptr;
    PyRef chunk_tokens = PyRef::steal(new_uint32_array(plan->chunk_tokens, chunk_token_data));
    if (!chunk_tokens) return nullptr;
    // There is one more entry than there are windows because chunk_offsets bounds every chunk on
    // both sides: 3 windows give 4 offsets, e.g. 0, 150, 285, 420.
    PyRef chunk_offsets = PyRef::steal(new_int64_array(plan->windows.size() + 1, chunk_offset_data));
    if (!chunk_offsets) return nullptr;
    PyRef sequence_offsets = PyRef::steal(new_int64_array(plan->sequence_offsets.size(), sequence_offset_data));
    if (!sequence_offsets) return nullptr;
    // The arrays are new and not yet returned to Python, so no Python code can see them while they
    // are filled without the lock.
    without_gil([&] {
      // cut_flat writes each window's tokens into the chunk_tokens buffer and its boundary into
      // chunk_offsets; both spans have exactly the lengths the plan promised.
      TokenChunker::cut_flat(*plan, tokens.values, std::span(chunk_token_data, plan->chunk_tokens),
                             std::span(chunk_offset_data, plan->windows.size() + 1));
      std::copy(plan->sequence_offsets.begin(), plan->sequence_offsets.end(), sequence_offset_data);
    });
    // PyTuple_Pack takes its own reference to each array; the PyRefs drop theirs on return, so the
    // tuple ends up as the only owner.
    return PyTuple_Pack(3, chunk_tokens.get(), chunk_offsets.get(), sequence_offsets.get());
  });
}

}  // namespace

PyMethodDef chunk_arrays_function = {
    "chunk_arrays", fastcall(chunk_arrays), METH_FASTCALL | METH_KEYWORDS,
    "chunk_arrays(tokens, offsets, chunk_size=150, overlap=15, min_chunk_size=30)\n--\n\n"
    "Chunk a flat batch of token sequences: (chunk_tokens, chunk_offsets, sequence_offsets)."};

}  // namespace bindings::engine
