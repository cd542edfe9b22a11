/*
 * Implements the mergeable counting state. Texts are encoded into token sequences and counted
 * through vectorizer::count_documents into the sharded table. merge() adds another state's entries
 * through add_counts. Both finalize paths turn counts into a model through the same
 * document_frequency_bounds and model_from_kept_keys. finalize reads the table's unordered
 * entries, drops keys outside the bounds and sorts the rest by key, while finalize_sorted receives
 * entries already in key order and only filters them.
 */
#include "pre_processor/vectorizer/document_frequencies.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>

#include <tbb/parallel_sort.h>

#include "pre_processor/vectorizer/document_counting.h"

namespace pre_processor {
namespace {

// Orders by key alone. A table's entries have distinct keys, so no two compare equal and the
// unstable parallel sort still gives a single order.
void sort_by_key(Vec<KeyDocumentFrequency>& entries) {
  tbb::parallel_sort(entries.begin(), entries.end(),
                     [](const KeyDocumentFrequency& a, const KeyDocumentFrequency& b) { return a.key < b.key; });
}

}  // namespace

DocumentFrequencies::DocumentFrequencies() = default;

DocumentFrequencies DocumentFrequencies::from_entries(std::uint64_t total_docs,
                                                      std::span<const KeyDocumentFrequency> entries) {
  DocumentFrequencies state;
  // add_counts spreads the entries over the fresh table's shards; with distinct keys each count
  // lands exactly as given.
  state.table_.add_counts(entries);
  state.total_docs_ = total_docs;
  return state;
}

Status DocumentFrequencies::add_texts(std::span<const unicode::CodeUnitText> texts,
                                     const tokenizer::Encoding& encoding) {
  // Every text is encoded before anything is counted, so an encoding error returns with the state
  // untouched.
  const Result<Vec<TokenSequence>> sequences = encoding.encode_batch(texts);
  if (!sequences) return sequences.error();
  add_tokens(*sequences);
  return ok_status();
}

Status DocumentFrequencies::add_texts(std::span<const String> texts, const tokenizer::Encoding& encoding) {
  return add_texts(unicode::utf8_views(texts), encoding);
}

void DocumentFrequencies::add_tokens(std::span<const TokenSequence> sequences) {
  // total_docs_ is raised only after count_documents returns; if counting throws, the table is
  // restored by it and the total is never touched.
  vectorizer::count_documents(table_, sequences, kDefaultNgramSizes);
  total_docs_ += sequences.size();
}

Status DocumentFrequencies::merge(const DocumentFrequencies& other) {
  // Checked before any count moves, so a refused merge changes nothing. With total_docs_ = 2^64 -
  // 5 the room left is 4, so a state of 10 documents is refused.
  if (other.total_docs_ > std::numeric_limits<std::uint64_t>::max() - total_docs_) {
    return Error{ErrorKind::InvalidArgument, std::string(kTotalDocsOverflowMessage)};
  }
  // Other's entries are copied out under its shard locks, then added all or nothing; the total is
  // raised only after the counts are in.
  table_.add_counts(other.table_.entries());
  total_docs_ += other.total_docs_;
  return ok_status();
}

Vec<KeyDocumentFrequency> DocumentFrequencies::entries_in_key_order() const {
  Vec<KeyDocumentFrequency> entries = table_.entries();
  sort_by_key(entries);
  return entries;
}

namespace {

// The parameters of a finalize, refused as VectorizerParams::create refuses
// them, then for a state without documents.
Result<VectorizerParams> finalize_params(std::uint64_t total_docs, float min_df, float max_df, bool sublinear_tf) {
  // create's errors take precedence; the empty-state error is returned only when the parameters
  // themselves are valid.
  Result<VectorizerParams> params = VectorizerParams::create(min_df, max_df, sublinear_tf);
  if (params && total_docs == 0) return Error{ErrorKind::InvalidState, std::string(kNoDocumentsCountedMessage)};
  return params;
}

bool outside(const vectorizer::DocumentFrequencyBounds& bounds, const KeyDocumentFrequency& entry) {
  // passes_df_filter's bounds are inclusive, so a count equal to either threshold is kept.
  return !vectorizer::passes_df_filter(entry.document_frequency, bounds.min_threshold, bounds.max_threshold);
}

}  // namespace

Result<TfidfVectorizer> DocumentFrequencies::finalize(float min_df, float max_df, bool sublinear_tf) const {
  Result<VectorizerParams> params = finalize_params(total_docs_, min_df, max_df, sublinear_tf);
  if (!params) return params.error();
  const vectorizer::DocumentFrequencyBounds bounds = vectorizer::document_frequency_bounds(*params, total_docs_);
  // Filtered before sorting: most keys of a large corpus fall below min_df.
  Vec<KeyDocumentFrequency> kept = table_.entries();
  std::erase_if(kept, [&](const KeyDocumentFrequency& entry) { return outside(bounds, entry); });
  // model_from_kept_keys needs ascending key order, because column i is kept[i].
  sort_by_key(kept);
  return vectorizer::model_from_kept_keys(std::move(params).value(), total_docs_, kept);
}

Result<TfidfVectorizer> DocumentFrequencies::finalize_sorted(std::uint64_t total_docs,
                                                            std::span<const KeyDocumentFrequency> sorted,
                                                            float min_df, float max_df, bool sublinear_tf) {
  Result<VectorizerParams> params = finalize_params(total_docs, min_df, max_df, sublinear_tf);
  if (!params) return params.error();
  const vectorizer::DocumentFrequencyBounds bounds = vectorizer::document_frequency_bounds(*params, total_docs);
  Vec<KeyDocumentFrequency> kept;
  // Reserved for the whole input, since how many keys pass is unknown; copy_if keeps the input's
  // ascending order, so no sort is needed.
  kept.reserve(sorted.size());
  std::copy_if(sorted.begin(), sorted.end(), std::back_inserter(kept),
               [&](const KeyDocumentFrequency& entry) { return !outside(bounds, entry); });
  return vectorizer::model_from_kept_keys(std::move(params).value(), total_docs, kept);
}

}  // namespace pre_processor
