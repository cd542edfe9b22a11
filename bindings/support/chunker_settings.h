// The chunker settings that NativeTokenChunker and the engine's chunk_arrays
// both take: chunk_size, overlap and min_chunk_size, each optional, with the
// same defaults and refusals.
#pragma once

#include <cstdint>
#include <optional>

#include "pre_processor/chunker/token_chunker.h"
#include "pre_processor/common/error.h"

namespace bindings {

// One setting as an argument: empty when the call omits it.
using ChunkerSetting = std::optional<std::uint64_t>;

// The chunker of the given settings, the defaults standing in for omitted ones.
inline pre_processor::Result<pre_processor::TokenChunker> chunker_of(ChunkerSetting chunk_size, ChunkerSetting overlap,
                                                                     ChunkerSetting min_chunk_size) {
  return pre_processor::TokenChunker::create(chunk_size.value_or(pre_processor::kDefaultChunkSize),
                                             overlap.value_or(pre_processor::kDefaultChunkOverlap),
                                             min_chunk_size.value_or(pre_processor::kDefaultMinChunkSize));
}

}  // namespace bindings
