/*
 * Sums the sizes of a batch's chunk buffers and copies them into one flat id array with per-text
 * offsets. copy_to first works out where each chunk's ids start, so each chunk then writes only
 * its own range of `tokens` and its own texts' offsets.
 */
#include "pre_processor/tokenizer/flat_token_batch.h"

#include <algorithm>

#include "pre_processor/common/thread_pool.h"

namespace pre_processor::tokenizer {
namespace {

// Copies chunk `c` and its texts' offsets; `start` is where its ids begin in `tokens`.
void copy_chunk(const FlatTokenBatch& batch, std::size_t c, std::uint64_t start, std::span<TokenId> tokens,
                std::span<std::int64_t> offsets) {
  const TokenSequence& ids = batch.chunk_tokens[c];
  std::copy(ids.begin(), ids.end(), tokens.begin() + static_cast<std::ptrdiff_t>(start));
  // Chunk c covers texts from c * texts_per_chunk, and the last chunk stops at num_texts().
  const std::size_t first = c * batch.texts_per_chunk;
  const std::size_t last = std::min(first + batch.texts_per_chunk, batch.num_texts());
  // text_ends are relative to the chunk's buffer, so adding the chunk's start makes them absolute:
  // a chunk starting at 10 whose text ends at 3 gives offset 13.
  for (std::size_t i = first; i < last; ++i) offsets[i + 1] = static_cast<std::int64_t>(start + batch.text_ends[i]);
}

}  // namespace

std::size_t FlatTokenBatch::num_tokens() const {
  std::size_t total = 0;
  for (const TokenSequence& ids : chunk_tokens) total += ids.size();
  return total;
}

void FlatTokenBatch::copy_to(std::span<TokenId> tokens, std::span<std::int64_t> offsets) const {
  offsets[0] = 0;
  Vec<std::uint64_t> starts(chunk_tokens.size());
  std::uint64_t start = 0;
  for (std::size_t c = 0; c < chunk_tokens.size(); ++c) {
    starts[c] = start;
    start += chunk_tokens[c].size();
  }
  // A single chunk is copied on the calling thread, without going to the pool.
  if (chunk_tokens.size() == 1) {
    copy_chunk(*this, 0, 0, tokens, offsets);
    return;
  }
  pool::for_each_index(chunk_tokens.size(), [&](std::size_t c) { copy_chunk(*this, c, starts[c], tokens, offsets); });
}

}  // namespace pre_processor::tokenizer
