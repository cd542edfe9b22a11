// N-gram keys grouped by the document-frequency table shard that holds them.
//
// Every fit counts one pool task's keys at a time into the shards: the task
// groups its keys by shard with one counting sort, and one task per shard then
// adds that shard's groups from every task (document_counting.h). A one-pass
// fit also carries, beside each key, the document it came from and how many of
// that document's windows gave it (ShardGroupedCounts), so that the same
// grouping later yields the matrix rows without a look-up in a large table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "pre_processor/common/counting_sort.h"
#include "pre_processor/common/memory.h"
#include "pre_processor/ngrams/ngram_key.h"
#include "pre_processor/vectorizer/document_frequency_table.h"

namespace pre_processor::vectorizer {

// (*this)[s] are the keys of shard s, in the order they were given.
struct KeysByShard {
  Vec<NgramKey> keys;
  Vec<std::size_t> starts;

  std::span<const NgramKey> operator[](std::size_t shard) const {
    return std::span(keys).subspan(starts[shard], starts[shard + 1] - starts[shard]);
  }
  // The same keys, for a one-pass fit that replaces them by their numbers
  // and then their columns (document_counting.h, grouped_count_rows.h).
  std::span<NgramKey> operator[](std::size_t shard) {
    return std::span(keys).subspan(starts[shard], starts[shard + 1] - starts[shard]);
  }
};

// One task's documents as (key, document, count) triples grouped by shard:
// keys[i] is a distinct key of document documents[i] (numbered in the whole
// batch), which counts[i] of its windows gave.
struct ShardGroupedCounts {
  KeysByShard keys;
  Vec<std::uint32_t> documents;
  Vec<std::uint32_t> counts;
};

// Groups `count` keys by shard with a counting sort: each key is hashed once
// and copied once, straight to its place. for_each_key(visit) calls visit(key)
// for every key, in the same order on both calls; moved(from, to) is called
// once per key with its position in that order and its position in the
// result, so that a caller can move what it keeps beside each key.
template <class ForEachKey, class Moved>
KeysByShard group_by_shard(const DocumentFrequencyTable& table, std::size_t count, ForEachKey&& for_each_key,
                           Moved&& moved) {
  Vec<std::uint32_t> shard_of_key;
  shard_of_key.reserve(count);
  CountingSort sort(1, table.shard_count());
  std::size_t* const keys_per_shard = sort.counters(0);
  for_each_key([&](NgramKey key) {
    const std::size_t shard = table.shard_index(key);
    shard_of_key.push_back(static_cast<std::uint32_t>(shard));
    ++keys_per_shard[shard];
  });
  sort.finish();

  KeysByShard grouped;
  grouped.keys.resize(count);
  std::size_t* const next = sort.counters(0);
  std::size_t position = 0;
  for_each_key([&](NgramKey key) {
    const std::size_t to = next[shard_of_key[position]]++;
    grouped.keys[to] = key;
    moved(position++, to);
  });
  grouped.starts = sort.take_starts();
  return grouped;
}

template <class ForEachKey>
KeysByShard group_by_shard(const DocumentFrequencyTable& table, std::size_t count, ForEachKey&& for_each_key) {
  return group_by_shard(table, count, for_each_key, [](std::size_t, std::size_t) {});
}

}  // namespace pre_processor::vectorizer
