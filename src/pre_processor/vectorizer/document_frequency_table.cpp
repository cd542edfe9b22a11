/*
 * Implements the sharded key-to-count table. Each key lives in the one shard picked from the high
 * bits of its seeded hash, and every operation locks a single shard at a time. Additions are all
 * or nothing: add_to_shard and add_counts track how far they got and, on an exception, subtract
 * exactly what they added, erasing keys that return to zero. Reads such as entries() and size()
 * lock shards one after another, so a concurrent writer can show up in some shards and not in
 * others.
 */
#include "pre_processor/vectorizer/document_frequency_table.h"

#include <algorithm>
#include <bit>
#include <mutex>
#include <thread>

#include "pre_processor/common/thread_pool.h"
#include "pre_processor/vectorizer/key_order_join.h"
#include "pre_processor/vectorizer/params.h"

namespace pre_processor {
namespace {

// For example, 6 hardware threads give bit_ceil(6 * 4) = 32 shards.
constexpr std::size_t kShardsPerThread = 4;

}  // namespace

std::size_t DocumentFrequencyTable::default_shard_count() {
  // hardware_concurrency may report 0; the floor of 1 still yields 4 shards.
  const std::size_t threads = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
  return std::bit_ceil(threads * kShardsPerThread);
}

DocumentFrequencyTable::DocumentFrequencyTable(std::size_t expected_keys, std::uint64_t seed,
                                               std::size_t shard_count)
    : hash_(seed), shard_count_(std::max<std::size_t>(shard_count, 1)),
      shards_(std::make_unique<Shard[]>(shard_count_)) {
  // Integer division: 10 expected keys over 16 shards reserve 0 per shard, and the maps then grow
  // on demand.
  const std::size_t per_shard = expected_keys / shard_count_;
  for (std::size_t i = 0; i < shard_count_; ++i) {
    // Each map gets the table's seeded hasher, so a shard's map and shard_index hash a key the
    // same way.
    shards_[i].map = Map(per_shard, hash_);
  }
}

std::size_t DocumentFrequencyTable::shard_index(NgramKey key) const {
  // The high bits of the hash pick the shard; the shard's map indexes by the low bits.
  const auto hash = static_cast<unsigned __int128>(hash_(key));
  // Multiply-high maps the hash onto [0, shard_count_). With 8 shards, a hash of 2^63 gives (2^63
  // * 8) >> 64 = 4.
  return static_cast<std::size_t>((hash * shard_count_) >> 64);
}

void DocumentFrequencyTable::add_to_shard(std::size_t shard_number, std::span<const NgramKey> keys) {
  Shard& shard = shards_[shard_number];
  std::lock_guard lock(shard.mutex);
  std::size_t added = 0;
  // `added` counts the keys already incremented. If operator[] throws on an insertion, only those
  // keys are subtracted before the rethrow, restoring the map.
  try {
    for (; added < keys.size(); ++added) ++shard.map[keys[added]];
  } catch (...) {
    subtract_each(shard.map, keys.first(added));
    throw;
  }
}

void DocumentFrequencyTable::remove_from_shard(std::size_t shard_number, std::span<const NgramKey> keys) noexcept {
  Shard& shard = shards_[shard_number];
  std::lock_guard lock(shard.mutex);
  subtract_each(shard.map, keys);
}

void DocumentFrequencyTable::subtract_each(Map& map, std::span<const NgramKey> keys) noexcept {
  for (NgramKey key : keys) {
    const auto found = map.find(key);
    if (found == map.end()) continue;
    // A count brought to zero is erased, so the map holds only keys with a positive count and
    // size() stays the number of keys present.
    if (--found->second == 0) map.erase(found);
  }
}

void DocumentFrequencyTable::subtract_counts(Map& map, std::span<const KeyDocumentFrequency> entries) noexcept {
  for (const KeyDocumentFrequency& entry : entries) {
    const auto found = map.find(entry.key);
    if (found == map.end()) continue;
    // A key absent from the map is skipped; a count reaching zero is erased, as in subtract_each.
    found->second -= entry.document_frequency;
    if (found->second == 0) map.erase(found);
  }
}

void DocumentFrequencyTable::add_counts(std::span<const KeyDocumentFrequency> entries) {
  // Entries are bucketed by shard first, so each shard is locked once. This allocation happens
  // before any count changes, so a failure here leaves the table untouched.
  Vec<Vec<KeyDocumentFrequency>> by_shard(shard_count_);
  for (const KeyDocumentFrequency& entry : entries) by_shard[shard_index(entry.key)].push_back(entry);
  std::size_t shard = 0;
  std::size_t added = 0;  // entries of `shard` added so far
  try {
    for (; shard < shard_count_; ++shard) {
      added = 0;
      Shard& target = shards_[shard];
      std::lock_guard lock(target.mutex);
      // Reserving for every entry being new avoids rehashing under the lock; if the reserve
      // throws, `added` is still 0 for this shard.
      target.map.reserve(target.map.size() + by_shard[shard].size());
      for (added = 0; added < by_shard[shard].size(); ++added) {
        const KeyDocumentFrequency& entry = by_shard[shard][added];
        target.map[entry.key] += entry.document_frequency;
      }
    }
  } catch (...) {
    // Shards before the failing one are taken back whole, and the failing one only for its first
    // `added` entries.
    for (std::size_t done = 0; done <= shard && done < shard_count_; ++done) {
      std::span<const KeyDocumentFrequency> taken(by_shard[done]);
      if (done == shard) taken = taken.first(added);
      std::lock_guard lock(shards_[done].mutex);
      subtract_counts(shards_[done].map, taken);
    }
    throw;
  }
}

Vec<KeyDocumentFrequency> DocumentFrequencyTable::entries() const {
  Vec<KeyDocumentFrequency> all;
  // size() locks each shard once more; the reserve is exact only when no writer runs in between.
  all.reserve(size());
  for (std::size_t i = 0; i < shard_count_; ++i) {
    std::lock_guard lock(shards_[i].mutex);
    for (const auto& [key, count] : shards_[i].map) all.push_back({key, count});
  }
  return all;
}

void DocumentFrequencyTable::reserve_shard(std::size_t shard_number, std::size_t keys) {
  Shard& shard = shards_[shard_number];
  std::lock_guard lock(shard.mutex);
  shard.map.reserve(keys);
}

std::uint64_t DocumentFrequencyTable::size() const {
  std::uint64_t keys = 0;
  for (std::size_t i = 0; i < shard_count_; ++i) {
    std::lock_guard lock(shards_[i].mutex);
    keys += shards_[i].map.size();
  }
  return keys;
}

std::uint64_t DocumentFrequencyTable::drain_shard_filtered(std::size_t shard_number, std::uint64_t min_threshold,
                                                           std::uint64_t max_threshold,
                                                           Vec<KeyDocumentFrequency>& kept) {
  Shard& shard = shards_[shard_number];
  std::lock_guard lock(shard.mutex);
  // The count is taken before draining, so it is the shard's distinct keys, whether kept or not.
  const std::uint64_t keys = shard.map.size();
  for (const auto& [key, count] : shard.map) {
    if (vectorizer::passes_df_filter(count, min_threshold, max_threshold)) kept.push_back({key, count});
  }
  // Swapping with an empty map releases the shard's storage at once, rather than only erasing its
  // entries.
  Map().swap(shard.map);
  return keys;
}

PoolFilledVec<KeyDocumentFrequency> DocumentFrequencyTable::drain_filtered(std::uint64_t min_threshold,
                                                                 std::uint64_t max_threshold) {
  Vec<Vec<KeyDocumentFrequency>> kept_per_shard(shard_count_);
  // Each task writes only its own kept_per_shard slot, so the tasks share nothing.
  // join_in_key_order then merges the per-shard lists into ascending key order.
  pool::for_each_index(shard_count_, [&](std::size_t shard) {
    drain_shard_filtered(shard, min_threshold, max_threshold, kept_per_shard[shard]);
  });
  return vectorizer::join_in_key_order(kept_per_shard);
}

}  // namespace pre_processor
