// The document counts of one table shard's keys in a one-pass fit, each key
// numbered in the order it first came.
//
// A one-pass fit counts every (document, key) pair of its grouped counts
// (keys_by_shard.h) once for the document frequencies and must then find
// each pair's column. Counting replaces each pair's key by the key's number
// in its shard, so that once the vocabulary is known, a pair's column is one
// read from a small array of the shard's numbers instead of a second hash
// look-up of the key.
//
// The table is sized once for the shard's pairs, which bound its distinct
// keys, and is probed through a TagIndex (ngrams/tag_index.h). A shard's
// table is larger than a core's nearest caches, so each key's hash is
// computed some keys ahead of its probe and its home slot asked for then:
// the probes' cache misses overlap instead of following one another.
//
// Thread-safety: none; one task fills and drains a shard's counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "pre_processor/ngrams/ngram_key.h"
#include "pre_processor/ngrams/tag_index.h"

namespace pre_processor::vectorizer {

// The most (document, key) pairs a one-pass fit may number: every count and
// number then fits NumberedKeyCounts' 32 bits.
inline constexpr std::uint64_t kMaxNumberedKeys = (std::uint64_t{1} << 32) - 1;

class NumberedKeyCounts {
 public:
  // Room for `pairs` pairs (at most kMaxNumberedKeys), and so for their distinct keys.
  explicit NumberedKeyCounts(std::size_t pairs);

  // Adds 1 to the count of each listed key (a key listed twice gets 2) and
  // replaces the key by its number: 0 for the first distinct key ever added,
  // 1 for the next, and so on. All calls together list at most the pairs
  // that the table was made for.
  void add_and_number(std::span<NgramKey> keys);

  // The number of distinct keys added, which numbers run below.
  std::size_t size() const { return distinct_; }

  // Calls visit(key, count, number) for every key, in no particular order.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (std::size_t slot = 0; slot < tags_.slot_count(); ++slot) {
      if (tags_.tag(slot) == ngrams::TagIndex::kEmptyTag) continue;
      visit(slots_[slot].key, std::uint64_t{slots_[slot].documents}, slots_[slot].number);
    }
  }

 private:
  // Only slots with a tag are ever read, so the slots start unwritten.
  struct Slot {
    NgramKey key;
    std::uint32_t documents;
    std::uint32_t number;
  };

  ngrams::TagIndex tags_;
  std::unique_ptr<Slot[]> slots_;
  NgramKeyHash hash_;
  std::uint32_t distinct_ = 0;
};

}  // namespace pre_processor::vectorizer
