// A fitting state that can be counted anywhere, shipped, merged and finalized.
//
// It holds what an incremental fit keeps between batches (the number of
// documents and one document count per distinct n-gram key, sizes 2, 3 and 4)
// and counts documents exactly as TfidfVectorizerBuilder::partial_fit does.
// Because a model depends only on those counts, states counted on separate
// machines and merged in any order and grouping finalize to the model of the
// one-pass fit of all their documents.
//
// Exception guarantees: add_texts(), add_tokens() and merge() change the
// state entirely or not at all, also when memory runs out or the call is
// cancelled. finalize() leaves the state unchanged.
//
// Thread-safety: const members may run concurrently with each other; a
// mutating member needs exclusive access.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "pre_processor/common/error.h"
#include "pre_processor/common/memory.h"
#include "pre_processor/tokenizer/encoding.h"
#include "pre_processor/tokenizer/tokenizer.h"
#include "pre_processor/unicode/code_unit_text.h"
#include "pre_processor/vectorizer/document_frequency_table.h"
#include "pre_processor/vectorizer/params.h"
#include "pre_processor/vectorizer/tfidf_vectorizer.h"

namespace pre_processor {

inline constexpr std::string_view kNoDocumentsCountedMessage =
    "DocumentFrequencies: no documents counted, add texts or merge a state that has some";
inline constexpr std::string_view kTotalDocsOverflowMessage =
    "DocumentFrequencies: the merged document count does not fit 64 bits";

class DocumentFrequencies {
 public:
  // An empty state: no documents, no keys.
  DocumentFrequencies();

  DocumentFrequencies(DocumentFrequencies&&) noexcept = default;
  DocumentFrequencies& operator=(DocumentFrequencies&&) noexcept = default;

  // A state of `total_docs` documents with the given counts. The caller
  // guarantees distinct keys and counts from 1 to total_docs (the reader of
  // the stored form checks them).
  static DocumentFrequencies from_entries(std::uint64_t total_docs, std::span<const KeyDocumentFrequency> entries);

  // Counts each text as one document (tokenized first with `encoding`), as
  // partial_fit does. The counts do not record the encoding: every text of a
  // state, and of the states merged into it, is tokenized with the same one.
  // Refused with unicode::kNoUtf8FormMessage, with nothing counted, when a
  // text has no UTF-8 form.
  Status add_texts(std::span<const unicode::CodeUnitText> texts,
                   const tokenizer::Encoding& encoding = tokenizer::Encoding::o200k_base());
  Status add_texts(std::span<const String> texts,
                   const tokenizer::Encoding& encoding = tokenizer::Encoding::o200k_base());
  // The same for documents given as token sequences.
  void add_tokens(std::span<const TokenSequence> sequences);

  // Adds the other state's documents and counts to this one. Refused, with
  // nothing changed, when the document total would overflow.
  Status merge(const DocumentFrequencies& other);

  std::uint64_t total_docs() const { return total_docs_; }
  // The distinct keys counted, before any filtering.
  std::uint64_t raw_vocab_size() const { return table_.size(); }

  // Every key with its count, in ascending key order.
  Vec<KeyDocumentFrequency> entries_in_key_order() const;

  // The model that TfidfVectorizer::fit gives on all the documents counted,
  // with VectorizerParams::create(min_df, max_df, sublinear_tf). Refused with
  // that function's messages for bounds that are not positive, then with
  // kNoDocumentsCountedMessage when no document was counted.
  Result<TfidfVectorizer> finalize(float min_df, float max_df, bool sublinear_tf) const;

  // finalize() of a state given as its entries in ascending key order, as a
  // stored state holds them, without building its hash table.
  static Result<TfidfVectorizer> finalize_sorted(std::uint64_t total_docs,
                                                 std::span<const KeyDocumentFrequency> sorted, float min_df,
                                                 float max_df, bool sublinear_tf);

 private:
  DocumentFrequencyTable table_;
  std::uint64_t total_docs_ = 0;
};

}  // namespace pre_processor
