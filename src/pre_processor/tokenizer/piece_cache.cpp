#include "pre_processor/tokenizer/piece_cache.h"

#include <bit>
#include <cstring>
#include <utility>

namespace pre_processor::tokenizer {
namespace {

static_assert(std::has_single_bit(kPieceCacheEntries) && std::has_single_bit(kFirstPieceCacheEntries) &&
              std::has_single_bit(kPieceCacheWays) && kFirstPieceCacheEntries >= kPieceCacheWays);

unsigned index_shift(std::size_t entries) {
  return 64 - static_cast<unsigned>(std::countr_zero(entries / kPieceCacheWays));
}

std::uint64_t load_word(const char* p, std::size_t n) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, n);
  return word;
}

// The first and the last eight bytes with the length; pieces are short.
std::uint64_t hash_piece(std::string_view piece) {
  const std::size_t n = piece.size();
  std::uint64_t x;
  if (n >= 8) {
    x = load_word(piece.data(), 8) ^ load_word(piece.data() + n - 8, 8) * 0xC2B2AE3D27D4EB4Full;
    if (n > 16) x ^= load_word(piece.data() + 8, 8) * 0x165667B19E3779F9ull;
  } else {
    x = load_word(piece.data(), n);
  }
  x ^= n * 0x9E3779B97F4A7C15ull;
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  return x ^ (x >> 32);
}

}  // namespace

PieceCache& PieceCache::of_this_thread(std::uint64_t owner) {
  thread_local PieceCache cache;
  if (cache.owner_ != owner) {
    cache.clear();
    cache.owner_ = owner;
  }
  return cache;
}

HugePageBlock PieceCache::replace_entries(HugePageBlock entries, std::size_t count) noexcept {
  entry_count_ = count;
  index_shift_ = index_shift(count);
  return std::exchange(block_, std::move(entries));
}

PieceCache::Entry* PieceCache::set_for(std::string_view piece) {
  if (entry_count_ == 0)
    replace_entries(HugePageBlock(kFirstPieceCacheEntries * sizeof(Entry)), kFirstPieceCacheEntries);
  return entries() + ((hash_piece(piece) * 0x9E3779B97F4A7C15ull) >> index_shift_) * kPieceCacheWays;
}

PieceCache::Entry* PieceCache::find_in(Entry* set, std::string_view piece) {
  for (std::size_t way = 0; way < kPieceCacheWays; ++way) {
    Entry& entry = set[way];
    // The first and last bytes settle most mismatches without a call.
    if (entry.length == piece.size() && entry.bytes[0] == piece.front() &&
        entry.bytes[piece.size() - 1] == piece.back() &&
        std::memcmp(entry.bytes, piece.data(), piece.size()) == 0)
      return &entry;
  }
  return nullptr;
}

PieceCache::Entry& PieceCache::least_used_in(Entry* set) {
  Entry* least = set;
  for (std::size_t way = 0; way < kPieceCacheWays; ++way) {
    Entry& entry = set[way];
    if (entry.length == 0) return entry;
    if (entry.uses < least->uses) least = &entry;
  }
  return *least;
}

void PieceCache::grow() {
  const std::size_t small_count = entry_count_;
  // The new table is made before anything changes: when the system refuses
  // it, the small table stays in use as it was, for the rest of the thread.
  const HugePageBlock small = replace_entries(HugePageBlock(kPieceCacheEntries * sizeof(Entry)), kPieceCacheEntries);
  const Entry* small_entries = static_cast<const Entry*>(small.data());
  for (std::size_t i = 0; i < small_count; ++i) {
    const Entry& entry = small_entries[i];
    if (entry.length != 0) least_used_in(set_for(std::string_view(entry.bytes, entry.length))) = entry;
  }
}

bool PieceCache::append_cached(std::string_view piece, TokenSequence& out) {
  if (piece.size() < kMinCachedPieceBytes || piece.size() > kMaxCachedPieceBytes) return false;
  Entry* entry = find_in(set_for(piece), piece);
  if (entry == nullptr) return false;
  if (entry->uses < kMaxPieceUses) ++entry->uses;
  out.insert(out.end(), entry->tokens, entry->tokens + entry->count);
  return true;
}

void PieceCache::remember(std::string_view piece, std::span<const TokenId> tokens) {
  if (piece.size() < kMinCachedPieceBytes || piece.size() > kMaxCachedPieceBytes ||
      tokens.size() > kMaxCachedPieceTokens)
    return;
  if (++remembered_ == kFirstPieceCacheEntries / 2) grow();
  Entry* set = set_for(piece);
  // Each new piece also takes a use from one entry of its set, in turn:
  // pieces no longer seen give way even while the other entries of their set
  // change all the time.
  if (Entry& aged = set[remembered_ % kPieceCacheWays]; aged.uses != 0) --aged.uses;
  Entry& entry = least_used_in(set);
  if (entry.length != 0 && entry.uses != 0) {
    --entry.uses;  // a piece in use is taken over only after as many misses of others
    return;
  }
  entry.uses = 0;
  entry.length = static_cast<std::uint8_t>(piece.size());
  entry.count = static_cast<std::uint8_t>(tokens.size());
  std::memcpy(entry.bytes, piece.data(), piece.size());
  std::memcpy(entry.tokens, tokens.data(), tokens.size() * sizeof(TokenId));
}

void PieceCache::clear() {
  block_ = HugePageBlock();
  entry_count_ = 0;
  remembered_ = 0;
}

}  // namespace pre_processor::tokenizer
