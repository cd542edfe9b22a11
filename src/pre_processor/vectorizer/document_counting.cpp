#include "pre_processor/vectorizer/document_counting.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "pre_processor/common/counting_sort.h"
#include "pre_processor/common/logging.h"
#include "pre_processor/common/thread_pool.h"
#include "pre_processor/vectorizer/count_vectorizer.h"
#include "pre_processor/vectorizer/key_order_join.h"
#include "pre_processor/vectorizer/keys_by_shard.h"
#include "pre_processor/vectorizer/numbered_key_counts.h"
#include "pre_processor/vectorizer/params.h"

namespace pre_processor::vectorizer {
namespace {

// Documents per pool task when a batch is added to a table that lives on.
constexpr std::size_t kDocumentsPerTask = 256;

// Kept keys per pool task when the joined keys are split into their lists.
constexpr std::size_t kSplitKeysPerTask = std::size_t{1} << 16;

// A one-pass fit's table gets one shard per this many (document, distinct key)
// pairs, rounded up to a power of two, at most kMaxFitShards: enough shards
// that each one's map stays small enough to sit in a core's cache while it is
// filled, never fewer than the default.
constexpr std::uint64_t kFitEntriesPerShard = std::uint64_t{1} << 16;
constexpr std::uint64_t kMaxFitShards = 4096;

std::size_t fit_shard_count(std::uint64_t entries) {
  const std::uint64_t wanted = std::bit_ceil(std::max<std::uint64_t>(entries / kFitEntriesPerShard, 1));
  const std::size_t shards = std::max<std::size_t>(DocumentFrequencyTable::default_shard_count(), wanted);
  return std::min<std::size_t>(shards, kMaxFitShards);
}

// The distinct keys of each token sequence, grouped by shard.
KeysByShard group_sequences(const DocumentFrequencyTable& table, std::span<const TokenSequence> sequences,
                            std::span<const std::uint64_t> ngram_range) {
  ngrams::NgramCounter counter;
  Vec<NgramKey> keys;
  for (const TokenSequence& sequence : sequences) {
    const NgramSet distinct = counter.unique(sequence, ngram_range);
    keys.insert(keys.end(), distinct.begin(), distinct.end());
  }
  return group_by_shard(table, keys.size(), [&](auto&& visit) {
    for (NgramKey key : keys) visit(key);
  });
}

// The keys of each document's NgramCounts, grouped by shard.
KeysByShard group_counted(const DocumentFrequencyTable& table, std::span<const NgramCounts> documents) {
  std::size_t count = 0;
  for (const NgramCounts& counts : documents) count += counts.size();
  return group_by_shard(table, count, [&](auto&& visit) {
    for (const NgramCounts& counts : documents) {
      for (const auto& entry : counts) visit(entry.first);
    }
  });
}

// Each shard's kept keys, in no particular order, and how many keys the
// shards held before filtering.
struct ShardsFiltered {
  Vec<Vec<KeyDocumentFrequency>> kept_per_shard;
  std::uint64_t distinct_keys = 0;
};

// Adds every task's keys to the table, one pool task per shard, and drains
// each shard through the bounds as soon as it is full, so only the shards
// being worked on hold a map. keys_of(t) is task t's KeysByShard.
template <class KeysOf>
ShardsFiltered count_shards_and_filter(DocumentFrequencyTable& table, std::size_t tasks, KeysOf&& keys_of,
                                       DocumentFrequencyBounds bounds) {
  ShardsFiltered filtered;
  filtered.kept_per_shard.resize(table.shard_count());
  Vec<std::uint64_t> keys_per_shard(table.shard_count(), 0);
  pool::for_each_index(table.shard_count(), [&](std::size_t shard) {
    // The shard's entries bound its distinct keys; its map is drained right
    // away, so room for all of them costs little and saves every rehash.
    std::size_t shard_entries = 0;
    for (std::size_t task = 0; task < tasks; ++task) shard_entries += keys_of(task)[shard].size();
    table.reserve_shard(shard, shard_entries);
    for (std::size_t task = 0; task < tasks; ++task) table.add_to_shard(shard, keys_of(task)[shard]);
    keys_per_shard[shard] = table.drain_shard_filtered(shard, bounds.min_threshold, bounds.max_threshold,
                                                       filtered.kept_per_shard[shard]);
  });
  for (std::uint64_t keys : keys_per_shard) filtered.distinct_keys += keys;
  return filtered;
}

KeptKeys join_filtered(ShardsFiltered& filtered) {
  KeptKeys result;
  result.distinct_keys = filtered.distinct_keys;
  result.kept = join_in_key_order(filtered.kept_per_shard);
  return result;
}

}  // namespace

void count_documents(DocumentFrequencyTable& table, std::span<const TokenSequence> sequences,
                     std::span<const std::uint64_t> ngram_range) {
  // Each document is reduced to its distinct keys first, so a document adds 1
  // to each key it holds. One pool task per shard then adds that shard's keys
  // from every task, so no two workers of a call ever share a shard. The
  // counts do not depend on the grouping.
  const std::size_t tasks = (sequences.size() + kDocumentsPerTask - 1) / kDocumentsPerTask;
  Vec<KeysByShard> task_keys(tasks);
  pool::for_each_chunk(sequences.size(), kDocumentsPerTask, [&](std::size_t begin, std::size_t end) {
    task_keys[begin / kDocumentsPerTask] = group_sequences(table, sequences.subspan(begin, end - begin), ngram_range);
  });
  add_all_or_nothing(table, std::span<const KeysByShard>(task_keys));
}

DocumentFrequencyTable one_pass_table(std::uint64_t entries) {
  return DocumentFrequencyTable(0, random_hash_seed(), fit_shard_count(entries));
}

KeptKeys count_and_filter(std::span<const NgramCounts> documents, DocumentFrequencyBounds bounds) {
  std::uint64_t entries = 0;
  for (const NgramCounts& counts : documents) entries += counts.size();
  DocumentFrequencyTable table = one_pass_table(entries);

  const std::size_t chunk = corpus_chunk_size(documents.size());
  Vec<KeysByShard> task_keys((documents.size() + chunk - 1) / chunk);
  pool::for_each_chunk(documents.size(), chunk, [&](std::size_t begin, std::size_t end) {
    task_keys[begin / chunk] = group_counted(table, documents.subspan(begin, end - begin));
  });
  ShardsFiltered filtered =
      count_shards_and_filter(table, task_keys.size(), [&](std::size_t task) -> const KeysByShard& { return task_keys[task]; }, bounds);
  task_keys = Vec<KeysByShard>();
  return join_filtered(filtered);
}

NumberedKeptKeys count_number_and_filter(const DocumentFrequencyTable& table, std::span<ShardGroupedCounts> tasks,
                                         DocumentFrequencyBounds bounds) {
  // A kept key with its count and number, as the join moves it.
  struct NumberedKept {
    NgramKey key;
    std::uint64_t document_frequency;
    KeyNumber number;
  };
  const std::size_t shards = table.shard_count();
  Vec<Vec<NumberedKept>> kept_per_shard(shards);
  NumberedKeptKeys result;
  result.keys_per_shard.resize(shards);
  pool::for_each_index(shards, [&](std::size_t shard) {
    // The shard's pairs bound its distinct keys; its counts are freed right
    // away, so room for all of them costs little and saves every rehash.
    std::size_t shard_entries = 0;
    for (const ShardGroupedCounts& task : tasks) shard_entries += task.keys[shard].size();
    NumberedKeyCounts counts(shard_entries);
    for (ShardGroupedCounts& task : tasks) counts.add_and_number(task.keys[shard]);
    result.keys_per_shard[shard] = counts.size();
    counts.for_each([&](NgramKey key, std::uint64_t count, std::uint32_t number) {
      if (passes_df_filter(count, bounds.min_threshold, bounds.max_threshold))
        kept_per_shard[shard].push_back({key, count, {static_cast<std::uint32_t>(shard), number}});
    });
  });
  const PoolFilledVec<NumberedKept> joined = join_in_key_order(kept_per_shard);
  for (std::size_t keys : result.keys_per_shard) result.kept.distinct_keys += keys;
  result.kept.kept.resize(joined.size());
  result.numbers.resize(joined.size());
  pool::for_each_chunk(joined.size(), kSplitKeysPerTask, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      result.kept.kept[i] = {joined[i].key, joined[i].document_frequency};
      result.numbers[i] = joined[i].number;
    }
  });
  return result;
}

bool fits_grouped_counts(std::span<const TokenSequence> sequences, std::span<const std::uint64_t> ngram_range) {
  if (sequences.size() > kMaxGroupedDocuments) return false;
  std::uint64_t windows = 0;
  for (const TokenSequence& sequence : sequences) {
    const std::uint64_t count = ngrams::window_count(sequence.size(), ngram_range);
    if (count > kMaxGroupedCount) return false;
    windows += count;
    if (windows > kMaxNumberedKeys) return false;
  }
  return true;
}

ShardGroupedCounts group_document_counts(const DocumentFrequencyTable& table, std::span<const TokenSequence> sequences,
                                         std::size_t first_document, std::span<const std::uint64_t> ngram_range,
                                         GroupingScratch& scratch) {
  // The windows bound the triples: room for all of them at once spares the
  // lists their doubling, each step of which copies all they hold.
  std::size_t windows = 0;
  for (const TokenSequence& sequence : sequences) windows += ngrams::window_count(sequence.size(), ngram_range);
  scratch.keys.clear();
  scratch.documents.clear();
  scratch.counts.clear();
  scratch.keys.reserve(windows);
  scratch.documents.reserve(windows);
  scratch.counts.reserve(windows);
  for (std::size_t i = 0; i < sequences.size(); ++i) {
    const auto document = static_cast<std::uint32_t>(first_document + i);
    scratch.counter.for_each_count(sequences[i], ngram_range, [&](NgramKey key, std::uint64_t count) {
      scratch.keys.push_back(key);
      scratch.documents.push_back(document);
      scratch.counts.push_back(static_cast<std::uint32_t>(count));
    });
  }
  const std::size_t count = scratch.keys.size();
  ShardGroupedCounts grouped;
  grouped.documents.resize(count);
  grouped.counts.resize(count);
  grouped.keys = group_by_shard(
      table, count,
      [&](auto&& visit) {
        for (NgramKey key : scratch.keys) visit(key);
      },
      [&](std::size_t from, std::size_t to) {
        grouped.documents[to] = scratch.documents[from];
        grouped.counts[to] = scratch.counts[from];
      });
  return grouped;
}

DocumentFrequencyBounds document_frequency_bounds(const VectorizerParams& params, std::uint64_t n_docs) {
  return {params.min_df_threshold(n_docs), params.max_df_threshold(n_docs)};
}

TfidfVectorizer model_from_kept_keys(VectorizerParams params, std::uint64_t n_docs,
                                     std::span<const KeyDocumentFrequency> kept) {
  CountVectorizer count_vectorizer{std::move(params), vocabulary_from_sorted(kept)};
  PP_LOG_EVENT(log::Level::Debug, kTfidfVectorizerLogTarget, "Calculating IDF weights",
               log::field("num_features", kept.size()));
  Vec<float> idf(kept.size());
  for (std::size_t column = 0; column < kept.size(); ++column) {
    idf[column] = idf_weight(n_docs, kept[column].document_frequency);
  }
  return TfidfVectorizer{std::move(count_vectorizer), std::move(idf)};
}

}  // namespace pre_processor::vectorizer
