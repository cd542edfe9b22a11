#include "bindings/engine/chunk_arrays_function.h"

#include <algorithm>
#include <array>

#include "bindings/engine/numpy_arrays.h"
#include "bindings/support/arguments.h"
#include "bindings/support/conversions.h"
#include "bindings/support/errors.h"
#include "bindings/support/gil.h"
#include "pre_processor/chunker/token_chunker.h"

namespace bindings::engine {
namespace {

using pre_processor::FlatChunkPlan;
using pre_processor::TokenChunker;

// The chunker's parameters with the defaults and refusals of NativeTokenChunker.
bool chunker_of(const Signature& signature, std::span<PyObject* const> given, TokenChunker& out) {
  std::array<std::uint64_t, 3> values{pre_processor::kDefaultChunkSize, pre_processor::kDefaultChunkOverlap,
                                      pre_processor::kDefaultMinChunkSize};
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (given[i] != nullptr && !extract_argument(signature.parameters.begin()[i + 2], given[i], values[i])) {
      return false;
    }
  }
  auto chunker = TokenChunker::create(values[0], values[1], values[2]);
  if (!chunker) {
    raise(chunker.error());
    return false;
  }
  out = *chunker;
  return true;
}

PyObject* chunk_arrays(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature signature{
      "chunk_arrays", {"tokens", "offsets", "chunk_size", "overlap", "min_chunk_size"}, 2};
  std::array<PyObject*, 5> matched{};
  if (!match_arguments(signature, args, nargs, kwnames, matched)) return nullptr;
  return guarded([&]() -> PyObject* {
    TokenChunker chunker;
    if (!chunker_of(signature, std::span<PyObject* const>(matched).subspan(2), chunker)) return nullptr;
    ArrayView<std::uint32_t> tokens;
    ArrayView<std::int64_t> offsets;
    if (!extract_uint32_array("tokens", matched[0], tokens) || !extract_int64_array("offsets", matched[1], offsets)) {
      return nullptr;
    }
    auto plan = without_gil([&] { return chunker.plan_flat(offsets.values, tokens.values.size()); });
    if (!plan) return raise(plan.error());

    std::uint32_t* chunk_token_data = nullptr;
    std::int64_t* chunk_offset_data = nullptr;
    std::int64_t* sequence_offset_data = nullptr;
    PyRef chunk_tokens = PyRef::steal(new_uint32_array(plan->chunk_tokens, chunk_token_data));
    if (!chunk_tokens) return nullptr;
    PyRef chunk_offsets = PyRef::steal(new_int64_array(plan->windows.size() + 1, chunk_offset_data));
    if (!chunk_offsets) return nullptr;
    PyRef sequence_offsets = PyRef::steal(new_int64_array(plan->sequence_offsets.size(), sequence_offset_data));
    if (!sequence_offsets) return nullptr;
    without_gil([&] {
      TokenChunker::cut_flat(*plan, tokens.values, std::span(chunk_token_data, plan->chunk_tokens),
                             std::span(chunk_offset_data, plan->windows.size() + 1));
      std::copy(plan->sequence_offsets.begin(), plan->sequence_offsets.end(), sequence_offset_data);
    });
    return PyTuple_Pack(3, chunk_tokens.get(), chunk_offsets.get(), sequence_offsets.get());
  });
}

}  // namespace

PyMethodDef chunk_arrays_function = {
    "chunk_arrays", fastcall(chunk_arrays), METH_FASTCALL | METH_KEYWORDS,
    "chunk_arrays(tokens, offsets, chunk_size=150, overlap=15, min_chunk_size=30)\n--\n\n"
    "Chunk a flat batch of token sequences: (chunk_tokens, chunk_offsets, sequence_offsets)."};

}  // namespace bindings::engine
