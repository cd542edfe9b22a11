/*
 * Gives each thread one cache, made on first use. The cache empties all three tables whenever an
 * encoding with a different owner asks for it.
 */
#include "pre_processor/tokenizer/piece_cache.h"

namespace pre_processor::tokenizer {

PieceCache& PieceCache::of_this_thread(std::uint64_t owner) {
  thread_local PieceCache cache;
  if (cache.owner_ != owner) {
    cache.clear();
    cache.owner_ = owner;
  }
  return cache;
}

void PieceCache::clear() {
  short_pieces_.clear();
  medium_pieces_.clear();
  long_pieces_.clear();
}

}  // namespace pre_processor::tokenizer
