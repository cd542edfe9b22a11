#include "pre_processor/vectorizer/key_order_join.h"

#include <array>
#include <cstdint>
#include <iterator>
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "pre_processor/vectorizer/document_frequency_table.h"

namespace pre_processor::vectorizer {
namespace {

TEST(KeyOrderJoinTest, JoinsListsOfKeysOfEveryLengthInKeyOrder) {
  // Keys of one to four lanes, each lane small, at the edges of the join's
  // buckets, past the vocabulary or at the top of 32 bits, dealt at random
  // into fewer lists than the join's pieces and into more.
  const std::uint32_t edges[] = {1, 255, 256, 257, 200'000, 262'143, 262'144, 1u << 31, 0xFFFFFFFFu};
  std::mt19937_64 random(7);
  std::map<NgramKey, std::uint64_t> distinct;
  for (std::uint64_t i = 0; distinct.size() < 20'000; ++i) {
    std::array<std::uint32_t, kMaxKeyTokens> lanes{};
    const std::size_t length = 1 + random() % kMaxKeyTokens;
    for (std::size_t lane = 0; lane < length; ++lane)
      lanes[lane] = random() % 2 == 0 ? edges[random() % std::size(edges)] : static_cast<std::uint32_t>(random() % 300);
    distinct.emplace(NgramKey::from_lanes(lanes), i);
  }
  const std::vector<KeyDocumentFrequency> want = [&] {
    std::vector<KeyDocumentFrequency> sorted;
    for (const auto& [k, frequency] : distinct) sorted.push_back({k, frequency});
    return sorted;
  }();
  for (std::size_t list_count : {1, 7, 300}) {
    Vec<Vec<KeyDocumentFrequency>> lists(list_count);
    for (const KeyDocumentFrequency& entry : want) lists[random() % list_count].push_back(entry);
    const PoolFilledVec<KeyDocumentFrequency> joined = join_in_key_order(lists);
    EXPECT_EQ(std::vector<KeyDocumentFrequency>(joined.begin(), joined.end()), want) << list_count << " lists";
  }
}

}  // namespace
}  // namespace pre_processor::vectorizer
