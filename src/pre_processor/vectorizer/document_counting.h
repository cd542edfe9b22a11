// The one document-frequency counting path: how documents enter a
// document-frequency table, and how a table's counts become a model.
//
// Every fit counts through these functions: the builder
// (tfidf_vectorizer_builder.h) and the mergeable DocumentFrequencies state
// (document_frequencies.h) with count_documents(), the one-pass fit
// (count_vectorizer.h) with count_number_and_filter(), or count_and_filter()
// for a batch too large for its 32-bit numbers. All group each pool task's
// distinct keys by table shard with one counting sort (keys_by_shard.h), and
// add a shard's groups from one task per shard, so that a model made from
// any of them equals the others.
#pragma once

#include <cstdint>
#include <span>

#include "pre_processor/common/memory.h"
#include "pre_processor/ngrams/ngram_extraction.h"
#include "pre_processor/tokenizer/tokenizer.h"
#include "pre_processor/vectorizer/document_frequency_table.h"
#include "pre_processor/vectorizer/keys_by_shard.h"
#include "pre_processor/vectorizer/params.h"
#include "pre_processor/vectorizer/tfidf_vectorizer.h"

namespace pre_processor::vectorizer {

// Adds 1 to the count of every distinct key (n-gram sizes `ngram_range`) of
// each document, on the pool. All or nothing: when memory runs out or the
// call is cancelled, the table is left as it was before the batch.
void count_documents(DocumentFrequencyTable& table, std::span<const TokenSequence> sequences,
                     std::span<const std::uint64_t> ngram_range);

// The inclusive document-count bounds of `params` for a corpus of `n_docs`.
struct DocumentFrequencyBounds {
  std::uint64_t min_threshold;
  std::uint64_t max_threshold;
};
DocumentFrequencyBounds document_frequency_bounds(const VectorizerParams& params, std::uint64_t n_docs);

// The keys of a corpus whose document count lies within the bounds.
struct KeptKeys {
  PoolFilledVec<KeyDocumentFrequency> kept;  // ascending key order
  std::uint64_t distinct_keys = 0;  // before filtering
};

// Counts the documents, each given as its NgramCounts (every key listed once),
// in a table of its own and keeps the keys within `bounds`. Each shard is
// drained by the task that filled it as soon as it is full, so only the shards
// being worked on hold a map.
KeptKeys count_and_filter(std::span<const NgramCounts> documents, DocumentFrequencyBounds bounds);

// A one-pass fit's table for about `entries` (document, distinct key) pairs:
// enough shards that each one's map stays small enough to sit in a core's
// cache while it is filled.
DocumentFrequencyTable one_pass_table(std::uint64_t entries);

// Where a kept key of a one-pass fit was counted: its table shard and its
// number there (NumberedKeyCounts).
struct KeyNumber {
  std::uint32_t shard;
  std::uint32_t number;
};

// The kept keys of a one-pass fit and where each was counted.
struct NumberedKeptKeys {
  KeptKeys kept;
  PoolFilledVec<KeyNumber> numbers;  // numbers[i] is kept.kept[i]'s
  Vec<std::size_t> keys_per_shard;  // shard s numbered its keys from 0 to keys_per_shard[s] - 1
};

// Counts the grouped documents of every task (grouped with `table`, made by
// one_pass_table()) and keeps the keys within `bounds`, one pool task per
// shard; each task's keys are replaced by their numbers in their shard. The
// kept keys equal count_and_filter()'s of the same documents given as
// NgramCounts.
NumberedKeptKeys count_number_and_filter(const DocumentFrequencyTable& table, std::span<ShardGroupedCounts> tasks,
                                         DocumentFrequencyBounds bounds);

// The limits of ShardGroupedCounts' 32-bit document numbers and counts.
inline constexpr std::uint64_t kMaxGroupedDocuments = std::uint64_t{1} << 32;
inline constexpr std::uint64_t kMaxGroupedCount = (std::uint64_t{1} << 32) - 1;

// Whether every document number and every window count of the batch fits
// ShardGroupedCounts, and its windows in all fit the key numbers of
// count_number_and_filter().
bool fits_grouped_counts(std::span<const TokenSequence> sequences, std::span<const std::uint64_t> ngram_range);

// Working room for group_document_counts(): the documents' triples before
// they are grouped. Calls on one thread may share one, so that its lists keep
// their capacity from call to call.
struct GroupingScratch {
  ngrams::NgramCounter counter;
  Vec<NgramKey> keys;
  Vec<std::uint32_t> documents;
  Vec<std::uint32_t> counts;
};

// The distinct keys of each sequence, with the document's number
// (first_document + its position) and the key's window count, grouped by the
// shards of `table`. The batch must fit (fits_grouped_counts()).
ShardGroupedCounts group_document_counts(const DocumentFrequencyTable& table, std::span<const TokenSequence> sequences,
                                         std::size_t first_document, std::span<const std::uint64_t> ngram_range,
                                         GroupingScratch& scratch);

// The model of the keys that passed the bounds, given in ascending key order:
// column i is kept[i], with its idf weight for `n_docs` documents.
TfidfVectorizer model_from_kept_keys(VectorizerParams params, std::uint64_t n_docs,
                                     std::span<const KeyDocumentFrequency> kept);

}  // namespace pre_processor::vectorizer
