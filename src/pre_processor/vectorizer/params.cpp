/*
 * Turns the vectorizer's document-frequency bounds into inclusive document counts and builds and
 * reads its settings. Each bound is first sorted into proportion or absolute by
 * min_df_is_proportion() or max_df_is_proportion(). A proportion becomes ceil(num_docs * bound) in
 * single precision, while an absolute bound is kept as given. saturating_to_u64 then turns either
 * float into the count.
 */
#include "pre_processor/vectorizer/params.h"

#include <cmath>
#include <string>

#include "pre_processor/common/saturating_cast.h"

namespace pre_processor {
namespace vectorizer {
namespace {

Error invalid_argument(std::string_view message) {
  return Error{ErrorKind::InvalidArgument, std::string(message)};
}

}  // namespace

// The two tests disagree only at exactly 1.0: a min_df of 1.0 is an absolute count of one
// document, while a max_df of 1.0 is the whole corpus.
bool min_df_is_proportion(float min_df) { return min_df < kWholeCorpusProportion; }
bool max_df_is_proportion(float max_df) { return max_df <= kWholeCorpusProportion; }

float proportion_of_documents(float bound, std::uint64_t num_docs) {
  // Both the document count and the product are single precision, so 200 documents at 0.5 give
  // 100.0f and a threshold of 100.
  const float product = static_cast<float>(num_docs) * bound;
  return std::ceil(product);
}

std::uint64_t min_df_threshold(float min_df, std::uint64_t num_docs) {
  return saturating_to_u64(min_df_is_proportion(min_df) ? proportion_of_documents(min_df, num_docs) : min_df);
}

std::uint64_t max_df_threshold(float max_df, std::uint64_t num_docs) {
  // 100 % of the documents keeps every n-gram. Past 2^24 documents the count
  // in single precision may round down, and its product would then leave out
  // the n-grams found in (nearly) every document.
  if (max_df == kWholeCorpusProportion) return num_docs;
  // An absolute max_df such as 3.0 skips the product and is used as the count itself.
  return saturating_to_u64(max_df_is_proportion(max_df) ? proportion_of_documents(max_df, num_docs) : max_df);
}

}  // namespace vectorizer

Result<VectorizerParams> VectorizerParams::create(float min_df, float max_df, bool sublinear_tf) {
  if (!(min_df > 0.0f)) return vectorizer::invalid_argument(kMinDfNotPositiveMessage);
  if (!(max_df > 0.0f)) return vectorizer::invalid_argument(kMaxDfNotPositiveMessage);
  VectorizerParams params;
  // Every params built here get the sizes 2, 3, 4 whatever is passed; only a loaded model can
  // carry other sizes.
  params.ngram_range.assign(std::begin(kDefaultNgramSizes), std::end(kDefaultNgramSizes));
  params.min_df = min_df;
  params.max_df = max_df;
  params.sublinear_tf = sublinear_tf;
  return params;
}

Result<std::uint64_t> VectorizerParams::largest_ngram_size() const {
  if (ngram_range.empty()) return Error{ErrorKind::InvalidState, std::string(kEmptyNgramRangeMessage)};
  return ngram_range.back();
}

Result<NgramRangeBounds> VectorizerParams::ngram_range_bounds() const {
  if (ngram_range.empty()) return Error{ErrorKind::InvalidState, std::string(kEmptyNgramRangeMessage)};
  // front() and back() are the smallest and largest sizes because the list is kept ascending, so
  // the default sizes give {2, 4}.
  return NgramRangeBounds{ngram_range.front(), ngram_range.back()};
}

std::uint64_t VectorizerParams::min_df_threshold(std::uint64_t num_docs) const {
  return vectorizer::min_df_threshold(min_df, num_docs);
}

std::uint64_t VectorizerParams::max_df_threshold(std::uint64_t num_docs) const {
  return vectorizer::max_df_threshold(max_df, num_docs);
}

std::string_view VectorizerParams::min_df_interpretation() const {
  return vectorizer::min_df_is_proportion(min_df) ? kProportionInterpretation : kAbsoluteInterpretation;
}

std::string_view VectorizerParams::max_df_interpretation() const {
  return vectorizer::max_df_is_proportion(max_df) ? kProportionInterpretation : kAbsoluteInterpretation;
}

}  // namespace pre_processor
