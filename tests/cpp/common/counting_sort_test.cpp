/*
 * Tests CountingSort through a helper that orders words by length as its callers do: count each
 * piece's items per bucket, call finish(), then write each item at its piece's counter for that
 * bucket and advance that counter, and at the end take the bucket start offsets.
 */
#include "pre_processor/common/counting_sort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pre_processor {
namespace {

// Sorts words by their length, the words coming in pieces, as the callers do.
std::vector<std::string> sort_by_length(const std::vector<std::vector<std::string>>& pieces, std::size_t longest,
                                        Vec<std::size_t>& starts) {
  // Lengths 0 to longest are the buckets, so there are longest + 1 of them.
  CountingSort sort(pieces.size(), longest + 1);
  std::size_t total = 0;
  for (std::size_t piece = 0; piece < pieces.size(); ++piece) {
    for (const std::string& word : pieces[piece]) ++sort.counters(piece)[word.size()];
    total += pieces[piece].size();
  }
  sort.finish();
  std::vector<std::string> out(total);
  for (std::size_t piece = 0; piece < pieces.size(); ++piece) {
    for (const std::string& word : pieces[piece]) out[sort.counters(piece)[word.size()]++] = word;
  }
  starts = sort.take_starts();
  return out;
}

TEST(CountingSortTest, GroupsByBucketKeepingPieceAndItemOrder) {
  Vec<std::size_t> starts;
  const auto sorted = sort_by_length({{"bb", "a", "cc", ""}, {"d", "eee"}, {}, {"ff", "g"}}, 3, starts);
  EXPECT_EQ(sorted, (std::vector<std::string>{"", "a", "d", "g", "bb", "cc", "ff", "eee"}));
  // Bucket counts 1, 3, 3 and 1 give starts 0, 1, 4 and 7, then the total 8.
  EXPECT_EQ(starts, (Vec<std::size_t>{0, 1, 4, 7, 8}));
}

TEST(CountingSortTest, EmptyInputsAndEmptyBuckets) {
  Vec<std::size_t> starts;
  EXPECT_TRUE(sort_by_length({}, 2, starts).empty());
  // Three empty buckets still give one start each, plus a closing total of zero.
  EXPECT_EQ(starts, (Vec<std::size_t>{0, 0, 0, 0}));
  EXPECT_EQ(sort_by_length({{"xx", "yy"}}, 2, starts), (std::vector<std::string>{"xx", "yy"}));
  EXPECT_EQ(starts, (Vec<std::size_t>{0, 0, 0, 2}));
}

}  // namespace
}  // namespace pre_processor
