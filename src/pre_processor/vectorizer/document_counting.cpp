#include "pre_processor/vectorizer/document_counting.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "pre_processor/common/counting_sort.h"
#include "pre_processor/common/logging.h"
#include "pre_processor/common/thread_pool.h"
#include "pre_processor/vectorizer/count_vectorizer.h"

namespace pre_processor::vectorizer {
namespace {

// Documents per pool task when a batch is added to a table that lives on.
constexpr std::size_t kDocumentsPerTask = 256;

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

// The distinct keys of one task's documents, grouped by the table shard that
// holds them: (*this)[s] are the keys of shard s, in document order.
struct KeysByShard {
  Vec<NgramKey> keys;
  Vec<std::size_t> starts;

  std::span<const NgramKey> operator[](std::size_t shard) const {
    return std::span(keys).subspan(starts[shard], starts[shard + 1] - starts[shard]);
  }
};

// Groups `count` keys by shard with a counting sort: each key is hashed once
// and copied once, straight to its place. for_each_key(visit) calls visit(key)
// for every key, in the same order on both calls.
template <class ForEachKey>
KeysByShard group_by_shard(const DocumentFrequencyTable& table, std::size_t count, ForEachKey&& for_each_key) {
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
  for_each_key([&](NgramKey key) { grouped.keys[next[shard_of_key[position++]]++] = key; });
  grouped.starts = sort.take_starts();
  return grouped;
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

KeptKeys count_and_filter(std::span<const NgramCounts> documents, DocumentFrequencyBounds bounds) {
  std::uint64_t entries = 0;
  for (const NgramCounts& counts : documents) entries += counts.size();
  DocumentFrequencyTable table(documents.size() / 2, random_hash_seed(), fit_shard_count(entries));

  const std::size_t chunk = corpus_chunk_size(documents.size());
  Vec<KeysByShard> task_keys((documents.size() + chunk - 1) / chunk);
  pool::for_each_chunk(documents.size(), chunk, [&](std::size_t begin, std::size_t end) {
    task_keys[begin / chunk] = group_counted(table, documents.subspan(begin, end - begin));
  });

  Vec<Vec<KeyDocumentFrequency>> kept_per_shard(table.shard_count());
  Vec<std::uint64_t> keys_per_shard(table.shard_count(), 0);
  pool::for_each_index(table.shard_count(), [&](std::size_t shard) {
    // The shard's entries bound its distinct keys; its map is drained right
    // away, so room for all of them costs little and saves every rehash.
    std::size_t shard_entries = 0;
    for (const KeysByShard& keys : task_keys) shard_entries += keys[shard].size();
    table.reserve_shard(shard, shard_entries);
    for (const KeysByShard& keys : task_keys) table.add_to_shard(shard, keys[shard]);
    keys_per_shard[shard] =
        table.drain_shard_filtered(shard, bounds.min_threshold, bounds.max_threshold, kept_per_shard[shard]);
  });
  task_keys = Vec<KeysByShard>();

  KeptKeys result;
  for (std::uint64_t keys : keys_per_shard) result.distinct_keys += keys;
  result.kept = DocumentFrequencyTable::join_in_key_order(kept_per_shard);
  return result;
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
