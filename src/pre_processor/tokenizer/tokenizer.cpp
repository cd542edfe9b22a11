/*
 * Batch policy: the text count alone decides the path outside [kMinParallelTexts,
 * kParallelTextCount), and inside that range the byte total decides.
 */
#include "pre_processor/tokenizer/tokenizer.h"

namespace pre_processor::tokenizer {

bool path_settled_by_count(std::size_t num_texts) {
  return num_texts < kMinParallelTexts || num_texts >= kParallelTextCount;
}

bool choose_parallel(std::size_t num_texts, std::size_t total_bytes) {
  if (num_texts < kMinParallelTexts) return false;
  if (num_texts >= kParallelTextCount) return true;
  return total_bytes >= kParallelTotalBytes;
}

std::size_t parallel_chunk_size(std::size_t num_texts) {
  const std::size_t share = num_texts / kChunkDivisor;
  // For example, 250,000 texts give chunks of 2500, and fewer than 100,100 texts give
  // kMinChunkTexts.
  return share > kMinChunkTexts ? share : kMinChunkTexts;
}

}  // namespace pre_processor::tokenizer
