#include "pre_processor/common/huge_page_block.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <gtest/gtest.h>

namespace pre_processor {
namespace {

bool all_zero(const HugePageBlock& block) {
  const auto* bytes = static_cast<const unsigned char*>(block.data());
  return std::all_of(bytes, bytes + block.size(), [](unsigned char b) { return b == 0; });
}

// Small blocks come from calloc, large ones from a mapping cut to a huge page
// boundary: both must be zeroed, writable to their last byte and given back.
TEST(HugePageBlockTest, ZeroedAndWritableOverTheWholeSizeOnBothPaths) {
  for (const std::size_t bytes : {std::size_t{1}, std::size_t{4096}, (std::size_t{2} << 20) - 1,
                                  std::size_t{2} << 20, (std::size_t{5} << 20) + 123}) {
    HugePageBlock block(bytes);
    ASSERT_TRUE(block) << bytes;
    EXPECT_EQ(block.size(), bytes);
    EXPECT_TRUE(all_zero(block)) << bytes;
    auto* data = static_cast<unsigned char*>(block.data());
    data[0] = 1;
    data[bytes - 1] = 2;
    EXPECT_EQ(data[bytes - 1], 2);
    if (bytes >= (std::size_t{2} << 20))
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % (std::uintptr_t{2} << 20), 0u) << bytes;
  }
}

TEST(HugePageBlockTest, MovingHandsOverTheMemoryOnce) {
  HugePageBlock first(std::size_t{3} << 20);
  void* const memory = first.data();
  HugePageBlock second(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_EQ(second.data(), memory);
  HugePageBlock third(16);
  third = std::move(second);
  EXPECT_EQ(third.data(), memory);
  EXPECT_EQ(third.size(), std::size_t{3} << 20);
  third = HugePageBlock();
  EXPECT_FALSE(third);
}

}  // namespace
}  // namespace pre_processor
