// The fitted TF-IDF model: a CountVectorizer plus one idf weight per column,
// and the fit and transform flows that produce L2-normalised TF-IDF rows.
//
// All weighting arithmetic is single precision and runs on the calling thread
// in a fixed order, so every matrix is the same bit for bit whatever the
// thread count, chunking or hash seeds.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "pre_processor/common/error.h"
#include "pre_processor/common/memory.h"
#include "pre_processor/tokenizer/encoding.h"
#include "pre_processor/tokenizer/tokenizer.h"
#include "pre_processor/vectorizer/count_vectorizer.h"
#include "pre_processor/vectorizer/csr_matrix.h"
#include "pre_processor/vectorizer/params.h"

namespace pre_processor {

namespace vectorizer {

inline constexpr std::string_view kTfidfVectorizerLogTarget =
    "ordwen_preprocessing::pre_processor::vectorizer::tfidf_vectorizer";

}  // namespace vectorizer

// ln((n_docs + 1) / (document_frequency + 1)) + 1, every step in single
// precision: 1.0 for a column in every document, more for rarer ones.
float idf_weight(std::uint64_t n_docs, std::uint64_t document_frequency);

struct TfidfFit;

struct TfidfVectorizer {
  CountVectorizer count_vectorizer;
  Vec<float> idf;  // weight of column j at position j; V entries when fitted

  std::uint64_t num_features() const { return count_vectorizer.vocab_size(); }

  // Takes the vectorizer and computes each column's idf from the number of
  // rows of `counts` that store it, for a corpus of `n_docs` documents. A fit
  // that knows those numbers (CountVectorizerFit::document_frequencies) passes
  // them as `known_document_frequencies`, which spares counting them.
  static TfidfVectorizer fit_from_tf_matrix(CountVectorizer count_vectorizer, const CsrMatrix& counts,
                                            std::uint64_t n_docs,
                                            std::span<const std::uint64_t> known_document_frequencies = {});

  // Fits on the texts (tokenized once with `encoding`, n-grams extracted once).
  // Refused with unicode::kNoUtf8FormMessage, before anything is counted,
  // when a text has no UTF-8 form; so are fit_transform() and transform().
  static Result<TfidfVectorizer> fit(std::span<const unicode::CodeUnitText> texts, const VectorizerParams& params,
                                     const tokenizer::Encoding& encoding = tokenizer::Encoding::o200k_base());
  static Result<TfidfVectorizer> fit(std::span<const String> texts, const VectorizerParams& params,
                                     const tokenizer::Encoding& encoding = tokenizer::Encoding::o200k_base());

  // Fits on the texts and returns the weighted matrix of the same texts.
  static Result<TfidfFit> fit_transform(std::span<const unicode::CodeUnitText> texts, const VectorizerParams& params,
                                        const tokenizer::Encoding& encoding = tokenizer::Encoding::o200k_base());
  static Result<TfidfFit> fit_transform(std::span<const String> texts, const VectorizerParams& params,
                                        const tokenizer::Encoding& encoding = tokenizer::Encoding::o200k_base());
  // The same from ready token sequences.
  static Result<TfidfFit> fit_transform_tokenized(std::span<const TokenSequence> sequences,
                                                  const VectorizerParams& params);

  friend bool operator==(const TfidfVectorizer&, const TfidfVectorizer&) = default;
};

struct TfidfFit {
  TfidfVectorizer model;
  CsrMatrix matrix;
};

// Weights a count matrix made with the model's vocabulary, in place: per row,
// each value (ln(v) + 1 first when sublinear_tf is set and v > 0) times its
// column's idf, then the row divided by its Euclidean norm; empty rows stay
// empty. Refused, with nothing weighted, when a stored column has no idf
// weight (a loaded model whose idf is shorter than its vocabulary).
Result<CsrMatrix> apply_tfidf_transform(const TfidfVectorizer& model, CsrMatrix counts);

// The weighted matrix of new texts, one row per text, tokenized with
// `encoding` (the one of the fit).
Result<CsrMatrix> transform(const TfidfVectorizer& model, std::span<const unicode::CodeUnitText> texts,
                            const tokenizer::Encoding& encoding = tokenizer::Encoding::o200k_base());
Result<CsrMatrix> transform(const TfidfVectorizer& model, std::span<const String> texts,
                            const tokenizer::Encoding& encoding = tokenizer::Encoding::o200k_base());

// The weighted matrix of documents given as token sequences (no tokenization).
Result<CsrMatrix> vectorize_from_tokens(const TfidfVectorizer& model, std::span<const TokenSequence> sequences);

}  // namespace pre_processor
