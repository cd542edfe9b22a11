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

void PieceCache::remember(std::string_view piece, std::uint64_t hash, std::span<const TokenId> tokens) {
  if (piece.size() < kMinCachedPieceBytes) return;
  if (piece.size() <= kMaxShortPieceBytes) {
    if (tokens.size() <= kMaxShortPieceTokens) short_pieces_.remember(piece, hash, tokens);
  } else if (piece.size() <= kMaxMediumPieceBytes) {
    if (tokens.size() <= kMaxMediumPieceTokens) medium_pieces_.remember(piece, hash, tokens);
  } else if (piece.size() <= kMaxCachedPieceBytes && tokens.size() <= kMaxCachedPieceTokens) {
    long_pieces_.remember(piece, hash, tokens);
  }
}

void PieceCache::clear() {
  short_pieces_.clear();
  medium_pieces_.clear();
  long_pieces_.clear();
}

}  // namespace pre_processor::tokenizer
