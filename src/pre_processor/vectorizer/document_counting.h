// The one counting path of every incremental fit: how a batch of documents
// enters a document-frequency table, and how a table's counts become a model.
//
// The builder (tfidf_vectorizer_builder.h) and the mergeable
// DocumentFrequencies state (document_frequencies.h) both count and finalize
// through these functions, so that a model made from either equals the
// one-pass TfidfVectorizer::fit of the same documents.
#pragma once

#include <cstdint>
#include <span>

#include "pre_processor/common/memory.h"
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

// The model of the keys that passed the bounds, given in ascending key order:
// column i is kept[i], with its idf weight for `n_docs` documents.
TfidfVectorizer model_from_kept_keys(VectorizerParams params, std::uint64_t n_docs,
                                     std::span<const KeyDocumentFrequency> kept);

}  // namespace pre_processor::vectorizer
