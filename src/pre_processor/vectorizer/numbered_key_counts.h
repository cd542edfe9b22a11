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
// Thread-safety: none; one task fills and drains a shard's counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>

#include <absl/container/flat_hash_map.h>

#include "pre_processor/common/memory.h"
#include "pre_processor/ngrams/ngram_key.h"

namespace pre_processor::vectorizer {

class NumberedKeyCounts {
 public:
  // Makes room for `keys` distinct keys.
  void reserve(std::size_t keys) { map_.reserve(keys); }

  // Adds 1 to the count of each listed key (a key listed twice gets 2) and
  // replaces the key by its number: 0 for the first distinct key ever added,
  // 1 for the next, and so on. Numbers and counts must fit 32 bits: the
  // fit's keys are at most kMaxNumberedKeys in all.
  void add_and_number(std::span<NgramKey> keys) {
    for (NgramKey& key : keys) {
      const auto [it, inserted] = map_.try_emplace(key, Tally{0, static_cast<std::uint32_t>(map_.size())});
      ++it->second.documents;
      key = NgramKey{it->second.number};
    }
  }

  // The number of distinct keys added, which numbers run below.
  std::size_t size() const { return map_.size(); }

  // Calls visit(key, count, number) for every key, in no particular order,
  // then empties the counts and gives their memory back.
  template <class Visit>
  void drain(Visit&& visit) {
    for (const auto& [key, tally] : map_) visit(key, std::uint64_t{tally.documents}, tally.number);
    Map().swap(map_);
  }

 private:
  struct Tally {
    std::uint32_t documents;
    std::uint32_t number;
  };
  using Map = absl::flat_hash_map<NgramKey, Tally, NgramKeyHash, std::equal_to<NgramKey>,
                                  Allocator<std::pair<const NgramKey, Tally>>>;
  Map map_;
};

// The most (document, key) pairs a one-pass fit may number: every count and
// number then fits NumberedKeyCounts' 32 bits.
inline constexpr std::uint64_t kMaxNumberedKeys = (std::uint64_t{1} << 32) - 1;

}  // namespace pre_processor::vectorizer
