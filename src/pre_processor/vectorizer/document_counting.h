// The one document-frequency counting path: how documents enter a
// document-frequency table, and how a table's counts become a model.
//
// Every fit counts through these functions: the builder
// (tfidf_vectorizer_builder.h) and the mergeable DocumentFrequencies state
// (document_frequencies.h) with count_documents(), the one-pass fit
// (count_vectorizer.h) with count_and_filter(). Both group each pool task's
// distinct keys by table shard with one counting sort, and add a shard's groups
// from one task per shard, so that a model made from either equals the other.
#pragma once

#include <cstdint>
#include <span>

#include "pre_processor/common/memory.h"
#include "pre_processor/ngrams/ngram_extraction.h"
#include "pre_processor/tokenizer/tokenizer.h"
#include "pre_processor/vectorizer/document_frequency_table.h"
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
  Vec<KeyDocumentFrequency> kept;  // ascending key order
  std::uint64_t distinct_keys = 0;  // before filtering
};

// Counts the documents, each given as its NgramCounts (every key listed once),
// in a table of its own and keeps the keys within `bounds`. Each shard is
// drained by the task that filled it as soon as it is full, so only the shards
// being worked on hold a map.
KeptKeys count_and_filter(std::span<const NgramCounts> documents, DocumentFrequencyBounds bounds);

// The model of the keys that passed the bounds, given in ascending key order:
// column i is kept[i], with its idf weight for `n_docs` documents.
TfidfVectorizer model_from_kept_keys(VectorizerParams params, std::uint64_t n_docs,
                                     std::span<const KeyDocumentFrequency> kept);

}  // namespace pre_processor::vectorizer
