#include "pre_processor/tokenizer/piece_table.h"

#include "pre_processor/common/load_word.h"

namespace pre_processor::tokenizer {
namespace {

// The n (< 8) bytes at `p`, zero-padded to a word.
std::uint64_t load_short_word(const char* p, std::size_t n) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, n);
  return word;
}

}  // namespace

std::uint64_t hash_piece(std::string_view piece) {
  const std::size_t n = piece.size();
  std::uint64_t x;
  if (n >= 8) {
    const char* p = piece.data();
    x = load_word<std::uint64_t>(p) ^ load_word<std::uint64_t>(p + n - 8) * 0xC2B2AE3D27D4EB4Full;
    // Long pieces of one script share their first and last bytes more often.
    for (std::size_t i = 8; i + 8 < n; i += 8)
      x = std::rotl(x, 23) ^ load_word<std::uint64_t>(p + i) * 0x165667B19E3779F9ull;
  } else {
    x = load_short_word(piece.data(), n);
  }
  x ^= n * 0x9E3779B97F4A7C15ull;
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  return x ^ (x >> 32);
}

}  // namespace pre_processor::tokenizer
