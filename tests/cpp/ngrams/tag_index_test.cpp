#include "pre_processor/ngrams/tag_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace pre_processor::ngrams {
namespace {

// A hash whose high bits put its home slot at `slot` of `slots` and whose low
// byte is `tag`.
std::uint64_t hash_at(std::size_t slot, std::size_t slots, std::uint8_t tag) {
  // The first hash of the slot's range, past a byte's worth so that setting the low byte stays inside it.
  const unsigned __int128 first = ((static_cast<unsigned __int128>(slot) << 64) + slots - 1) / slots + 0x100;
  return (static_cast<std::uint64_t>(first) & ~std::uint64_t{0xFF}) | tag;
}

// A table of small integer keys over a TagIndex, as the real tables use it.
struct IntTable {
  TagIndex index{TagIndex::kMinSlots};
  std::vector<int> keys = std::vector<int>(TagIndex::kMinSlots, -1);

  TagIndex::ProbeResult find(int key, std::uint64_t hash) const {
    return index.probe(hash, [&](std::size_t slot) { return keys[slot] == key; });
  }
  void insert(int key, std::uint64_t hash) {
    const std::size_t slot = index.free_slot(hash);
    index.occupy(slot, hash);
    keys[slot] = key;
  }
};

TEST(TagIndexTest, HomeSlotsSpanTheTableAndTagsAreNeverEmpty) {
  for (const std::size_t slots : {std::size_t{16}, std::size_t{24}, std::size_t{1000}}) {
    EXPECT_EQ(TagIndex::home_slot(0, slots), 0u);
    EXPECT_EQ(TagIndex::home_slot(std::numeric_limits<std::uint64_t>::max(), slots), slots - 1);
    EXPECT_EQ(TagIndex::home_slot(hash_at(slots / 2, slots, 7), slots), slots / 2);
  }
  EXPECT_NE(TagIndex::tag_of(0x100), TagIndex::kEmptyTag);
  EXPECT_EQ(TagIndex::tag_of(0x1AB), 0xAB);
}

TEST(TagIndexTest, FindsKeysThatCollideAndWrapPastTheEnd) {
  IntTable table;
  const std::size_t last = TagIndex::kMinSlots - 1;
  // Three keys with one home slot, the last slot: the second and third wrap to slots 0 and 1.
  // Keys 1 and 3 share a tag too, so only the key comparison tells them apart.
  table.insert(1, hash_at(last, TagIndex::kMinSlots, 5));
  table.insert(2, hash_at(last, TagIndex::kMinSlots, 6));
  table.insert(3, hash_at(last, TagIndex::kMinSlots, 5));
  EXPECT_EQ(table.keys[last], 1);
  EXPECT_EQ(table.keys[0], 2);
  EXPECT_EQ(table.keys[1], 3);

  const struct {
    int key;
    std::uint8_t tag;
    bool found;
    std::size_t slot;
  } cases[] = {
      {1, 5, true, last}, {2, 6, true, 0}, {3, 5, true, 1},
      {4, 5, false, 2},  // two tag matches, no key match: ends at the first empty slot
      {4, 9, false, 2},  // no tag matches at all
  };
  for (const auto& c : cases) {
    const TagIndex::ProbeResult result = table.find(c.key, hash_at(last, TagIndex::kMinSlots, c.tag));
    EXPECT_EQ(result.found, c.found) << c.key;
    EXPECT_EQ(result.slot, c.slot) << c.key;
  }
}

TEST(TagIndexTest, NextCandidateStopsAtAMatchingTagOrAnEmptySlot) {
  IntTable table;
  table.insert(1, hash_at(3, TagIndex::kMinSlots, 5));
  table.insert(2, hash_at(3, TagIndex::kMinSlots, 6));
  std::size_t slot = 3;
  EXPECT_TRUE(table.index.next_candidate(6, slot));
  EXPECT_EQ(slot, 4u);
  slot = 3;
  EXPECT_FALSE(table.index.next_candidate(7, slot));
  EXPECT_EQ(slot, 5u);
}

TEST(TagIndexTest, VacatedSlotsAreEmptyAgainAndResizingKeepsThemEmpty) {
  IntTable table;
  const std::uint64_t hash = hash_at(2, TagIndex::kMinSlots, 9);
  table.insert(1, hash);
  ASSERT_TRUE(table.find(1, hash).found);
  table.index.vacate(2);
  EXPECT_FALSE(table.find(1, hash).found);
  table.index.resize_empty(64);
  EXPECT_EQ(table.index.slot_count(), 64u);
  for (std::size_t slot = 0; slot < 64; ++slot) EXPECT_EQ(table.index.tag(slot), TagIndex::kEmptyTag);
  table.index.resize_empty(1);
  EXPECT_EQ(table.index.slot_count(), TagIndex::kMinSlots);
}

TEST(TagIndexTest, SizingKeepsTheTableAtMostTwoThirdsFull) {
  for (const std::size_t keys : {std::size_t{0}, std::size_t{1}, std::size_t{10}, std::size_t{11}, std::size_t{1000}}) {
    const std::size_t slots = TagIndex::slots_for(keys);
    EXPECT_GE(slots, TagIndex::kMinSlots);
    EXPECT_TRUE(TagIndex::fits(keys, slots)) << keys;
    EXPECT_GT(slots, keys) << keys;  // a missing key's search always reaches an empty slot
  }
  EXPECT_TRUE(TagIndex::fits(2, 3));
  EXPECT_FALSE(TagIndex::fits(3, 4));
}

}  // namespace
}  // namespace pre_processor::ngrams
