/*
 * Packs token windows into 128-bit keys and unpacks them into lanes or ids, and draws the random
 * seed used by every default NgramKeyHash.
 */
#include "pre_processor/ngrams/ngram_key.h"

#include <algorithm>
#include <random>

namespace pre_processor {

NgramKey NgramKey::from_window(std::span<const TokenId> window) {
  const std::size_t used = std::min(window.size(), kMaxKeyTokens);
  unsigned __int128 value = 0;
  for (std::size_t i = 0; i < used; ++i) {
    // Example: the window (3, 9) packs to 3 + 9 * 2^32; ids after the fourth are never read.
    value |= static_cast<unsigned __int128>(window[i]) << (kLaneBits * i);
  }
  return NgramKey{value};
}

NgramKey NgramKey::from_lanes(const std::array<std::uint32_t, kMaxKeyTokens>& lanes) {
  return from_window(lanes);
}

std::array<std::uint32_t, kMaxKeyTokens> NgramKey::lanes() const {
  std::array<std::uint32_t, kMaxKeyTokens> out{};
  for (std::size_t i = 0; i < kMaxKeyTokens; ++i) {
    // The cast keeps only the low 32 bits of the shifted value, which is lane i.
    out[i] = static_cast<std::uint32_t>(value >> (kLaneBits * i));
  }
  return out;
}

Vec<TokenId> NgramKey::key_tokens(NgramKey key) {
  Vec<TokenId> tokens;
  for (std::uint32_t lane : key.lanes()) {
    // Example: lanes (5, 0, 7, 0) give [5], because the lane after 5 is 0.
    if (lane == 0) break;
    tokens.push_back(lane);
  }
  return tokens;
}

std::uint64_t random_hash_seed() {
  std::random_device device;
  // The first draw fills the high half and the second is XORed into the low bits.
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

std::uint64_t process_hash_seed() {
  // A function-local static is initialised once, even across threads, so every call returns the
  // same seed.
  static const std::uint64_t seed = random_hash_seed();
  return seed;
}

}  // namespace pre_processor
