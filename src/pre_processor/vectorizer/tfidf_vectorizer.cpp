/*
 * Turns count matrices into L2-normalised TF-IDF rows and builds the idf vector a fit needs. Every
 * fit runs CountVectorizer once. fit_from_tf_matrix then derives one idf per vocabulary column
 * from document frequencies, either handed over by the fit or counted from the matrix.
 * apply_tfidf_transform weights that same count matrix in place. transform and
 * vectorize_from_tokens count new documents with the stored vocabulary and take the same weighting
 * path, and the String overloads only forward through utf8_views. Large vocabularies and batches
 * are split into pool chunks, and each idf slot and each row is written by one task only.
 */
#include "pre_processor/vectorizer/tfidf_vectorizer.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "pre_processor/common/logging.h"
#include "pre_processor/common/thread_pool.h"
#include "pre_processor/vectorizer/text_forms.h"

namespace pre_processor {
namespace {

using vectorizer::kTfidfVectorizerLogTarget;
using log::Level;

// Columns whose idf one pool task computes (a logarithm each); a vocabulary
// smaller than this is weighed on the calling thread.
constexpr std::size_t kPoolIdfColumns = std::size_t{1} << 16;

// Runs before any row is weighted, so a refusal leaves the matrix untouched.
Status check_idf_covers_columns(const TfidfVectorizer& model, const CsrMatrix& counts) {
  // Every column is below counts.cols (the matrix's invariant): the scan for
  // the largest, a pass over all entries on one thread, is left for the error.
  if (counts.indices.empty() || counts.cols <= model.idf.size()) return ok_status();
  const std::uint64_t largest = *std::max_element(counts.indices.begin(), counts.indices.end());
  // A matrix may declare more columns than idf covers and still pass when no stored entry reaches
  // them: cols 10 and idf length 8 pass if the largest stored column is 7, and fail naming column
  // 9 if it is 9.
  if (largest < model.idf.size()) return ok_status();
  return Error{ErrorKind::InvalidState, "IDF vector has no weight for column " + std::to_string(largest) +
                                            " (idf length " + std::to_string(model.idf.size()) +
                                            ", vocabulary size " + std::to_string(model.num_features()) + ")"};
}

// ln(v) + 1 for v > 0. Most counts of a document are 1, where ln is exactly 0,
// so they skip the logarithm and give the same 1.0f bit for bit.
float sublinear(float count) {
  if (count == 1.0f) return 1.0f;
  // Zero and negative counts pass through unchanged, since ln is undefined there; a count of 3
  // becomes ln 3 + 1, about 2.0986.
  return count > 0.0f ? std::log(count) + 1.0f : count;
}

// Weights and normalises one row's values; the running sum follows stored order.
void weight_row(std::span<float> values, std::span<const std::uint64_t> columns, const Vec<float>& idf,
                bool sublinear_tf) {
  float sum_of_squares = 0.0f;
  for (std::size_t i = 0; i < values.size(); ++i) {
    float value = sublinear_tf ? sublinear(values[i]) : values[i];
    // Needs every column below idf.size(), which apply_tfidf_transform checks first through
    // check_idf_covers_columns.
    value *= idf[columns[i]];
    values[i] = value;
    sum_of_squares += value * value;
  }
  // An empty row, or one whose weighted values are all zero, is left as it is instead of being
  // divided by zero; the negated comparison also stops on a NaN sum.
  if (!(sum_of_squares > 0.0f)) return;
  const float norm = std::sqrt(sum_of_squares);
  // Weighted values 3 and 4 give a norm of 5, so the row becomes 0.6 and 0.8.
  for (float& value : values) value /= norm;
}

// Shared tail of the fit_transform paths: the count matrix is read for the idf and then moved into
// the transform and weighted in place, so one tokenization pass yields both the model and the
// matrix.
Result<TfidfFit> weight_fitted_counts(CountVectorizerFit counted, std::uint64_t n_docs) {
  // counted.counts is only read here, before the next line moves it; the fit's own document
  // frequencies spare a recount.
  TfidfVectorizer model = TfidfVectorizer::fit_from_tf_matrix(std::move(counted.vectorizer), counted.counts, n_docs,
                                                              counted.document_frequencies);
  Result<CsrMatrix> weighted = apply_tfidf_transform(model, std::move(counted.counts));
  if (!weighted) return weighted.error();
  return TfidfFit{std::move(model), std::move(weighted).value()};
}

}  // namespace

// With 2 documents and a frequency of 1 this gives ln(3/2) + 1, about 1.4055; a frequency of 0
// gives ln(n_docs + 1) + 1.
float idf_weight(std::uint64_t n_docs, std::uint64_t document_frequency) {
  const float documents = static_cast<float>(n_docs);
  const float frequency = static_cast<float>(document_frequency);
  return std::log((documents + 1.0f) / (frequency + 1.0f)) + 1.0f;
}

TfidfVectorizer TfidfVectorizer::fit_from_tf_matrix(CountVectorizer count_vectorizer, const CsrMatrix& counts,
                                                    std::uint64_t n_docs,
                                                    std::span<const std::uint64_t> known_document_frequencies) {
  const std::uint64_t num_features = count_vectorizer.vocab_size();
  PP_LOG_SPAN(Level::Debug, kTfidfVectorizerLogTarget, "fit_from_tf_matrix", log::field("n_docs", n_docs),
              log::field("num_features", num_features));
  PP_LOG_EVENT(Level::Debug, kTfidfVectorizerLogTarget, "Calculating IDF values from TF matrix");

  // Counting goes through every entry of the matrix at random columns, on
  // one thread: tens of milliseconds for a large fit, spared when the fit
  // knew the numbers.
  Vec<std::uint64_t> counted;
  std::span<const std::uint64_t> document_frequencies = known_document_frequencies;
  // The known frequencies are used only when there is exactly one per vocabulary column; any other
  // length, including the default empty span, falls back to counting.
  if (document_frequencies.size() != num_features) {
    counted.assign(num_features, 0);
    for (std::uint64_t column : counts.indices) {
      // Each stored entry adds one to its column's count; columns at or beyond the vocabulary size
      // are skipped rather than written out of range.
      if (column < num_features) ++counted[column];
    }
    // The span now points into counted, which outlives every use of it in this function.
    document_frequencies = counted;
  }
  Vec<float> idf(num_features);
  // Writes only idf[first, last), so callers handing out disjoint ranges never share a slot.
  const auto weigh_columns = [&](std::size_t first, std::size_t last) {
    for (std::size_t column = first; column < last; ++column)
      idf[column] = idf_weight(n_docs, document_frequencies[column]);
  };
  if (num_features < kPoolIdfColumns) {
    weigh_columns(0, num_features);
  } else {
    pool::for_each_chunk(num_features, kPoolIdfColumns, weigh_columns);
  }

  PP_LOG_EVENT(Level::Debug, kTfidfVectorizerLogTarget, "IDF calculation complete");
  // The idf length equals vocab_size(), which is what check_idf_covers_columns later relies on.
  return TfidfVectorizer{std::move(count_vectorizer), std::move(idf)};
}

// counts is taken by value and returned, so a caller that moves its matrix in gets it back
// weighted without a copy.
Result<CsrMatrix> apply_tfidf_transform(const TfidfVectorizer& model, CsrMatrix counts) {
  PP_LOG_SPAN(Level::Debug, kTfidfVectorizerLogTarget, "apply_tfidf_transform",
              log::raw_field("matrix_shape", text_forms::shape_debug_form(counts.rows, counts.cols)),
              log::field("nnz", counts.nnz()));
  PP_LOG_EVENT(Level::Debug, kTfidfVectorizerLogTarget, "Applying TF-IDF transformation");
  if (Status covered = check_idf_covers_columns(model, counts); !covered) return covered.error();

  const bool sublinear_tf = model.count_vectorizer.params.sublinear_tf;
  const auto weight_rows = [&](std::size_t first, std::size_t last) {
    for (std::size_t row = first; row < last; ++row) {
      const std::size_t begin = counts.indptr[row];
      // A row's entries run from indptr[row] up to indptr[row + 1]: indptr values 4 and 7 give
      // entries 4, 5 and 6.
      const std::size_t length = counts.indptr[row + 1] - begin;
      weight_row(std::span(counts.data).subspan(begin, length), std::span(counts.indices).subspan(begin, length),
                 model.idf, sublinear_tf);
    }
  };
  // Rows are weighted independently, so the split never changes a value; a
  // batch the counting kept on the calling thread stays there.
  if (counts.rows < vectorizer::kTransformChunk) {
    weight_rows(0, counts.rows);
  } else {
    pool::for_each_chunk(counts.rows, vectorizer::kTransformChunk, weight_rows);
  }
  // The same buffers come back, now holding weights.
  return counts;
}

Result<TfidfVectorizer> TfidfVectorizer::fit(std::span<const unicode::CodeUnitText> texts,
                                             const VectorizerParams& params, const tokenizer::Encoding& encoding) {
  PP_LOG_SPAN(Level::Debug, kTfidfVectorizerLogTarget, "fit",
              log::raw_field("count_vectorizer_params", text_forms::params_debug_form(params)),
              log::field("num_texts", texts.size()));
  PP_LOG_EVENT(Level::Debug, kTfidfVectorizerLogTarget, "Fitting TfidfVectorizer",
               log::field("num_texts", texts.size()));
  Result<CountVectorizerFit> counted = CountVectorizer::fit_transform(texts, params, encoding);
  if (!counted) return counted.error();
  // No frequencies are passed on here, so fit_from_tf_matrix recounts them from counts; n_docs is
  // the number of texts, empty ones included.
  return fit_from_tf_matrix(std::move(counted->vectorizer), counted->counts, texts.size());
}

Result<TfidfVectorizer> TfidfVectorizer::fit(std::span<const String> texts, const VectorizerParams& params,
                                             const tokenizer::Encoding& encoding) {
  return fit(unicode::utf8_views(texts), params, encoding);
}

Result<TfidfFit> TfidfVectorizer::fit_transform(std::span<const unicode::CodeUnitText> texts,
                                                const VectorizerParams& params, const tokenizer::Encoding& encoding) {
  PP_LOG_SPAN(Level::Debug, kTfidfVectorizerLogTarget, "fit_transform",
              log::raw_field("count_vectorizer_params", text_forms::params_debug_form(params)),
              log::field("num_texts", texts.size()));
  PP_LOG_EVENT(Level::Debug, kTfidfVectorizerLogTarget, "Fitting and transforming texts using TfidfVectorizer",
               log::field("num_texts", texts.size()));
  Result<CountVectorizerFit> counted = CountVectorizer::fit_transform(texts, params, encoding);
  if (!counted) return counted.error();
  // The document count is texts.size(), so every text counts as a document.
  Result<TfidfFit> fitted = weight_fitted_counts(std::move(counted).value(), texts.size());
  // Logged only on success; an error is returned as it came.
  if (fitted) {
    PP_LOG_EVENT(Level::Debug, kTfidfVectorizerLogTarget, "fit_transform complete with single tokenization pass");
  }
  return fitted;
}

Result<TfidfFit> TfidfVectorizer::fit_transform(std::span<const String> texts, const VectorizerParams& params,
                                                const tokenizer::Encoding& encoding) {
  return fit_transform(unicode::utf8_views(texts), params, encoding);
}

Result<TfidfFit> TfidfVectorizer::fit_transform_tokenized(std::span<const TokenSequence> sequences,
                                                          const VectorizerParams& params) {
  Result<CountVectorizerFit> counted = CountVectorizer::fit_transform_tokenized(sequences, params);
  if (!counted) return counted.error();
  // Here the document count is the number of token sequences.
  return weight_fitted_counts(std::move(counted).value(), sequences.size());
}

Result<CsrMatrix> transform(const TfidfVectorizer& model, std::span<const unicode::CodeUnitText> texts,
                            const tokenizer::Encoding& encoding) {
  PP_LOG_SPAN(Level::Debug, kTfidfVectorizerLogTarget, "transform", log::field("num_texts", texts.size()),
              log::field("num_features", model.num_features()));
  PP_LOG_EVENT(Level::Debug, kTfidfVectorizerLogTarget, "Transforming texts using TfidfVectorizer",
               log::field("num_texts", texts.size()));
  // Counted with the stored vocabulary; a refusal returns before any weighting.
  Result<CsrMatrix> counts = model.count_vectorizer.transform(texts, encoding);
  if (!counts) return counts.error();
  return apply_tfidf_transform(model, std::move(counts).value());
}

Result<CsrMatrix> transform(const TfidfVectorizer& model, std::span<const String> texts,
                            const tokenizer::Encoding& encoding) {
  return transform(model, unicode::utf8_views(texts), encoding);
}

Result<CsrMatrix> vectorize_from_tokens(const TfidfVectorizer& model, std::span<const TokenSequence> sequences) {
  // Same as transform, minus tokenization.
  Result<CsrMatrix> counts = model.count_vectorizer.transform_from_tokenized(sequences);
  if (!counts) return counts.error();
  return apply_tfidf_transform(model, std::move(counts).value());
}

}  // namespace pre_processor
