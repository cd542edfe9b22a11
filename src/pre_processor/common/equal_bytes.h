// Equality of two byte ranges of one length, by a few overlapping word loads.
//
// The tokenizer's tables compare keys of a few to a few dozen bytes for
// nearly every piece of text; a call to memcmp, which first dispatches on the
// length, costs more than the comparison itself at these sizes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pre_processor/common/load_word.h"

namespace pre_processor {

// Whether the `n` bytes at `a` equal the `n` bytes at `b`.
inline bool equal_bytes(const char* a, const char* b, std::size_t n) {
  if (n >= 8) {
    // Eight bytes at a time, the last word overlapping the one before it.
    for (std::size_t i = 0; i + 8 < n; i += 8)
      if (load_word<std::uint64_t>(a + i) != load_word<std::uint64_t>(b + i)) return false;
    return load_word<std::uint64_t>(a + n - 8) == load_word<std::uint64_t>(b + n - 8);
  }
  if (n >= 4)
    return load_word<std::uint32_t>(a) == load_word<std::uint32_t>(b) &&
           load_word<std::uint32_t>(a + n - 4) == load_word<std::uint32_t>(b + n - 4);
  if (n == 0) return true;
  // One to three bytes: the first, the middle and the last cover them.
  return a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1];
}

}  // namespace pre_processor
