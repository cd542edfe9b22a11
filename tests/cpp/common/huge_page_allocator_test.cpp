#include "pre_processor/common/huge_page_allocator.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace pre_processor {
namespace {

// A table grows from the private allocator's blocks into mapped ones and back
// down again: every value must survive each move, and a mapped block starts
// on a huge page.
TEST(HugePageAllocatorTest, ValuesSurviveGrowingIntoMappedBlocksAndShrinkingOutOfThem) {
  constexpr std::size_t kMappedCount = 3 * kHugePageBytes / sizeof(std::uint32_t);
  HugePageVec<std::uint32_t> values;
  for (std::uint32_t i = 0; i < kMappedCount; ++i) values.push_back(i * 2654435761u);
  if (kMapsHugePages) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(values.data()) % kHugePageBytes, 0u);
  }
  for (std::uint32_t i = 0; i < kMappedCount; i += 4099) ASSERT_EQ(values[i], i * 2654435761u) << i;
  EXPECT_EQ(values.back(), static_cast<std::uint32_t>(kMappedCount - 1) * 2654435761u);

  values.resize(1000);
  values.shrink_to_fit();
  for (std::uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(values[i], i * 2654435761u) << i;
  HugePageVec<std::uint32_t> copy = values;
  EXPECT_EQ(copy, values);
}

}  // namespace
}  // namespace pre_processor
