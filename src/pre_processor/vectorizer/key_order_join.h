// The join of lists of distinct keys into one list in ascending key order.
//
// The entries are sorted by bucket first. A key's bucket is a range of keys,
// numbered in key order: keys compare by their highest lane that is not 0
// first (a 2-gram's second token, a 3-gram's third, a 4-gram's fourth), so the
// bucket is that lane's number (1 to 3) and the lane's value in steps of
// 2^kBucketLaneShift, the values past kBucketsPerLane steps sharing the last.
// The buckets, each sorted by a pool task, are then the whole order (a single
// parallel sort would split the whole list on one thread first).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "pre_processor/common/counting_sort.h"
#include "pre_processor/common/memory.h"
#include "pre_processor/common/thread_pool.h"
#include "pre_processor/ngrams/ngram_key.h"

namespace pre_processor::vectorizer {

inline constexpr unsigned kBucketLaneShift = 8;
inline constexpr std::size_t kBucketsPerLane = 1024;
inline constexpr std::size_t kOrderBuckets = 3 * kBucketsPerLane;
// The lists are counted and placed in at most this many pieces, one task each.
inline constexpr std::size_t kJoinPieces = 64;

inline std::size_t order_bucket(NgramKey key) {
  const auto high = static_cast<std::uint64_t>(key.value >> 64);
  const auto low = static_cast<std::uint64_t>(key.value);
  const auto step = [](std::uint64_t lane) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(lane >> kBucketLaneShift, kBucketsPerLane - 1));
  };
  if (const std::uint64_t lane3 = high >> 32; lane3 != 0) return 2 * kBucketsPerLane + step(lane3);
  if (const std::uint64_t lane2 = high & 0xFFFFFFFFu; lane2 != 0) return kBucketsPerLane + step(lane2);
  return step(low >> 32);
}

// Joins `lists` of entries with distinct keys (each entry's key is
// entry.key) into one list in ascending key order, freeing each list as it is
// taken. The result is the same however the entries were split among the lists.
template <class Entry>
PoolFilledVec<Entry> join_in_key_order(Vec<Vec<Entry>>& lists) {
  const std::size_t pieces = std::min(lists.size(), kJoinPieces);
  const auto first_list = [&](std::size_t piece) { return piece * lists.size() / pieces; };
  CountingSort sort(pieces, kOrderBuckets);
  pool::for_each_index(pieces, [&](std::size_t piece) {
    std::size_t* const counters = sort.counters(piece);
    for (std::size_t list = first_list(piece); list < first_list(piece + 1); ++list) {
      for (const Entry& entry : lists[list]) ++counters[order_bucket(entry.key)];
    }
  });
  sort.finish();
  PoolFilledVec<Entry> all(sort.starts().back());
  pool::for_each_index(pieces, [&](std::size_t piece) {
    std::size_t* const next = sort.counters(piece);
    for (std::size_t list = first_list(piece); list < first_list(piece + 1); ++list) {
      for (const Entry& entry : lists[list]) all[next[order_bucket(entry.key)]++] = entry;
      Vec<Entry>().swap(lists[list]);
    }
  });
  // Keys are unique, so this order is total and independent of the split.
  const Vec<std::size_t>& starts = sort.starts();
  pool::for_each_index(kOrderBuckets, [&](std::size_t bucket) {
    std::sort(all.begin() + static_cast<std::ptrdiff_t>(starts[bucket]),
              all.begin() + static_cast<std::ptrdiff_t>(starts[bucket + 1]),
              [](const Entry& a, const Entry& b) { return a.key < b.key; });
  });
  return all;
}

}  // namespace pre_processor::vectorizer
