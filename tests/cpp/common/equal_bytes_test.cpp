#include "pre_processor/common/equal_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace pre_processor {
namespace {

// Every length the word loads split differently, with one byte changed at
// every position: only the unchanged copy is equal.
TEST(EqualBytes, FindsADifferenceAtAnyPositionOfAnyLength) {
  const std::string text = "The quick brown fox jumps over the lazy dog, twice over.";
  for (std::size_t n = 0; n <= 40; ++n) {
    const std::string a = text.substr(0, n);
    EXPECT_TRUE(equal_bytes(a.data(), text.data(), n)) << n;
    for (std::size_t i = 0; i < n; ++i) {
      std::string b = a;
      b[i] ^= 0x40;
      EXPECT_FALSE(equal_bytes(a.data(), b.data(), n)) << n << " bytes, differing at " << i;
    }
  }
}

}  // namespace
}  // namespace pre_processor
