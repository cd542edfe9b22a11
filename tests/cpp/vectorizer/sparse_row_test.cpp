#include "pre_processor/vectorizer/sparse_row.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace pre_processor::vectorizer {
namespace {

// The plain form: a stable comparison sort, then each run of a column summed in order.
Vec<ColumnValue> reference_row(Vec<ColumnValue> row) {
  std::stable_sort(row.begin(), row.end(), [](const ColumnValue& a, const ColumnValue& b) { return a.first < b.first; });
  Vec<ColumnValue> out;
  for (const ColumnValue& pair : row) {
    if (!out.empty() && out.back().first == pair.first) {
      out.back().second += pair.second;
    } else {
      out.push_back(pair);
    }
  }
  return out;
}

TEST(SparseRowTest, CanonicalFormEqualsAStableSortAndSumBitForBit) {
  // Lengths on both sides of the switch to the radix sort, columns from a few
  // (many repeats) to all 64 bits wide, values whose sums depend on their order.
  std::mt19937_64 random(7);
  Vec<ColumnValue> scratch;
  for (std::size_t length : {0, 1, 2, 31, 32, 33, 64, 500}) {
    for (std::uint64_t largest : {std::uint64_t{3}, std::uint64_t{1000}, std::uint64_t{1} << 40, UINT64_MAX}) {
      Vec<ColumnValue> row;
      for (std::size_t i = 0; i < length; ++i) {
        const std::uint64_t column = std::uniform_int_distribution<std::uint64_t>(0, largest)(random);
        row.emplace_back(column, std::ldexp(1.0f + static_cast<float>(i % 7) / 7.0f, static_cast<int>(i % 40) - 20));
      }
      const Vec<ColumnValue> expected = reference_row(row);
      canonicalize_row(row, scratch);
      ASSERT_EQ(row.size(), expected.size()) << length << " pairs, columns up to " << largest;
      for (std::size_t i = 0; i < row.size(); ++i) {
        EXPECT_EQ(row[i].first, expected[i].first);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(row[i].second), std::bit_cast<std::uint32_t>(expected[i].second))
            << length << " pairs, columns up to " << largest << ", entry " << i;
      }
    }
  }
}

}  // namespace
}  // namespace pre_processor::vectorizer
