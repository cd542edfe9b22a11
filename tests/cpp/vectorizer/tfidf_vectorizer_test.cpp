/*
 * Tests the TF-IDF pipeline. It covers the smoothed idf weight, and the transform that multiplies
 * each count (or 1 + ln of it) by its column's idf and scales each row to unit length. It also
 * covers refusing idf vectors too short for the stored columns, matching fit_transform with a
 * later vectorize, and independence from the thread count. An independent double-precision
 * reference is built with std::map, and the log spans and events of a fit are checked. Helpers
 * wrap the Result-returning calls, build a three-column model by hand and assemble CSR count
 * matrices from row lists.
 */
#include "pre_processor/vectorizer/tfidf_vectorizer.h"

#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "../support/log_capture.h"
#include "../support/random_corpus.h"

namespace pre_processor {
namespace {

using testing::key_of;
using testing::params_of;
using testing::tokens;

constexpr std::string_view kTarget = "ordwen_preprocessing::pre_processor::vectorizer::tfidf_vectorizer";


// Fits and transforms in one call. On failure, the error message is attached to the test failure.
TfidfFit fit_transform(const Vec<TokenSequence>& corpus, const VectorizerParams& params) {
  Result<TfidfFit> fitted = TfidfVectorizer::fit_transform_tokenized(corpus, params);
  EXPECT_TRUE(fitted.ok()) << (fitted.ok() ? "" : fitted.error().message);
  return std::move(fitted).value();
}

CsrMatrix vectorize(const TfidfVectorizer& model, const Vec<TokenSequence>& corpus) {
  Result<CsrMatrix> matrix = vectorize_from_tokens(model, corpus);
  EXPECT_TRUE(matrix.ok()) << (matrix.ok() ? "" : matrix.error().message);
  return std::move(matrix).value();
}

// A model with keys (1, 2), (2, 3), (3, 4) as columns 0, 1, 2.
TfidfVectorizer hand_made_model(Vec<float> idf, bool sublinear_tf = false) {
  // The idf is taken as given, so its length can differ from the three vocabulary columns, which
  // the refusal test relies on.
  TfidfVectorizer model{{params_of(1.0f, 1.0f, sublinear_tf), {}}, std::move(idf)};
  model.count_vectorizer.vocab.emplace(key_of({1, 2}), 0);
  model.count_vectorizer.vocab.emplace(key_of({2, 3}), 1);
  model.count_vectorizer.vocab.emplace(key_of({3, 4}), 2);
  return model;
}

// indptr starts at 0 and gains the running entry count after each row. For example, rows {a}, {},
// {b, c} give 0, 1, 1, 3.
CsrMatrix counts_matrix(std::uint64_t cols, std::vector<std::vector<std::pair<std::uint64_t, float>>> rows) {
  VecForOverwrite<std::uint64_t> indptr{0};
  VecForOverwrite<std::uint64_t> indices;
  VecForOverwrite<float> data;
  for (const auto& row : rows) {
    for (const auto& [column, value] : row) {
      indices.push_back(column);
      data.push_back(value);
    }
    indptr.push_back(indices.size());
  }
  Result<CsrMatrix> matrix = CsrMatrix::from_parts(rows.size(), cols, indptr, indices, data);
  EXPECT_TRUE(matrix.ok());
  return std::move(matrix).value();
}

std::vector<float> values(const CsrMatrix& matrix) { return {matrix.data.begin(), matrix.data.end()}; }

TEST(TfidfIdfTest, WorkedExamples) {
  // idf_weight(n, df) is ln((n + 1) / (df + 1)) + 1. (2, 2) and (0, 0) give ln 1 + 1 = 1, (2, 1)
  // gives ln(3/2) + 1, and (4, 1) gives ln(5/2) + 1.
  EXPECT_EQ(idf_weight(2, 2), 1.0f);
  EXPECT_EQ(idf_weight(2, 1), 1.4054651f);
  EXPECT_EQ(idf_weight(4, 1), 1.9162908f);
  EXPECT_EQ(idf_weight(0, 0), 1.0f);

  // 1 2 / 1 2 1 2: (1, 2), column 1, is in both documents.
  const TfidfFit fitted = fit_transform({tokens({1, 2}), tokens({1, 2, 1, 2})}, params_of(1.0f, 1.0f));
  EXPECT_EQ(std::vector<float>(fitted.model.idf.begin(), fitted.model.idf.end()),
            (std::vector<float>{1.4054651f, 1.0f, 1.4054651f, 1.4054651f, 1.4054651f}));
  EXPECT_EQ(fitted.model.num_features(), 5u);
  // The first document holds only (1, 2): a single entry becomes 1.0.
  EXPECT_EQ(fitted.matrix.indptr[1], 1u);
  EXPECT_EQ(fitted.matrix.data[0], 1.0f);
}

TEST(TfidfWeightingTest, NormalisesRowsAndLeavesEmptyRowsAlone) {
  const TfidfVectorizer model = hand_made_model({1.5f, 1.5f, 2.0f});
  // Row 0: 5 × 1.5 = 7.5 alone, which normalises to 1.0. Row 2: 3 × 1.5 = 4.5 in two columns, each
  // 4.5 / sqrt(2 × 4.5²) = 1/√2. Rows 1 and 3 have no entries, so no zero norm is divided by.
  const CsrMatrix counts = counts_matrix(3, {{{0, 5.0f}}, {}, {{0, 3.0f}, {1, 3.0f}}, {}});
  const Result<CsrMatrix> weighted = apply_tfidf_transform(model, counts);
  ASSERT_TRUE(weighted.ok());
  EXPECT_EQ(values(*weighted), (std::vector<float>{1.0f, 0.70710677f, 0.70710677f}));
  // Weighting changes only the values; the sparsity pattern and the shape stay as they were.
  EXPECT_EQ(weighted->indptr, counts.indptr);
  EXPECT_EQ(weighted->indices, counts.indices);
  EXPECT_EQ(weighted->rows, 4u);
  EXPECT_EQ(weighted->cols, 3u);
}

TEST(TfidfWeightingTest, SublinearTfReplacesCountsByOnePlusTheirLog) {
  const CsrMatrix counts = counts_matrix(3, {{{0, 1.0f}, {1, 2.0f}}});
  for (bool sublinear_tf : {false, true}) {
    const Result<CsrMatrix> weighted = apply_tfidf_transform(hand_made_model({1.0f, 1.0f, 1.0f}, sublinear_tf), counts);
    ASSERT_TRUE(weighted.ok());
    // With all idf 1, the normalisation cancels in the ratio. Counts 1 and 2 give ratio 2, or (ln
    // 2 + 1) / (ln 1 + 1) ≈ 1.6931472 with sublinear tf.
    const double ratio = static_cast<double>(weighted->data[1]) / weighted->data[0];
    EXPECT_NEAR(ratio, sublinear_tf ? 1.6931472 : 2.0, 1e-6) << sublinear_tf;
  }
}

TEST(TfidfWeightingTest, IdfShorterThanTheStoredColumnsIsRefused) {
  const TfidfVectorizer loaded = hand_made_model({1.0f, 2.0f});  // three columns, two weights
  // Row 1 stores column 2, but the idf has only two weights.
  const Result<CsrMatrix> refused = apply_tfidf_transform(loaded, counts_matrix(3, {{{0, 1.0f}}, {{2, 1.0f}}}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "IDF vector has no weight for column 2 (idf length 2, vocabulary size 3)");

  // Tokens 3, 4 form key (3, 4), column 2, so the full flow is refused too.
  const Result<CsrMatrix> refused_flow = vectorize_from_tokens(loaded, Vec<TokenSequence>{tokens({3, 4})});
  EXPECT_FALSE(refused_flow.ok());

  // Only stored entries need a weight.
  EXPECT_TRUE(vectorize_from_tokens(loaded, Vec<TokenSequence>{tokens({1, 2, 3})}).ok());
}

TEST(TfidfFlowTest, TransformOfTheFittedCorpusEqualsFitTransform) {
  const Vec<TokenSequence> corpus = testing::random_corpus(300, 20, 8, 5);
  for (bool sublinear_tf : {false, true}) {
    const TfidfFit fitted = fit_transform(corpus, params_of(2.0f, 0.8f, sublinear_tf));
    // Vectorizing the corpus the model was fitted on must reproduce the fit's matrix exactly.
    EXPECT_EQ(vectorize(fitted.model, corpus), fitted.matrix);
  }
}

TEST(TfidfFlowTest, UnknownNgramsGiveEmptyRowsAndEmptyCorporaEmptyModels) {
  const TfidfFit fitted = fit_transform({tokens({1, 2}), tokens({1, 2, 1, 2})}, params_of(1.0f, 1.0f));
  // Unknown keys, an empty text and a single-token text give empty rows, but the matrix still has
  // all five columns.
  const CsrMatrix unknown = vectorize(fitted.model, {tokens({7, 8, 9}), tokens({}), tokens({5})});
  EXPECT_EQ(unknown.rows, 3u);
  EXPECT_EQ(unknown.cols, 5u);
  EXPECT_EQ(unknown.nnz(), 0u);

  // An empty corpus gives an empty model and a matrix whose indptr is just {0}.
  const TfidfFit empty = fit_transform({}, params_of(1.0f, 1.0f));
  EXPECT_EQ(empty.model.num_features(), 0u);
  EXPECT_TRUE(empty.model.idf.empty());
  EXPECT_EQ(empty.matrix.rows, 0u);
  EXPECT_EQ(empty.matrix.cols, 0u);
  EXPECT_EQ(std::vector<std::uint64_t>(empty.matrix.indptr.begin(), empty.matrix.indptr.end()),
            std::vector<std::uint64_t>{0});
}

TEST(TfidfFlowTest, ResultsDoNotDependOnTheThreadCount) {
  const Vec<TokenSequence> corpus = testing::random_corpus(2500, 40, 20, 9);
  const TfidfFit pooled = fit_transform(corpus, params_of(0.002f, 0.9f, true));
  ASSERT_GT(pooled.model.num_features(), 100u);

  // While this object lives, TBB runs single-threaded, so the second fit runs serially.
  tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
  const TfidfFit single = fit_transform(corpus, params_of(0.002f, 0.9f, true));
  EXPECT_EQ(single.model, pooled.model);
  EXPECT_EQ(single.matrix, pooled.matrix);
}

// ---- an independent reference, in double precision ----

using Lanes = std::array<std::uint32_t, 4>;

// Key order: the last lane weighs most.
bool reference_less(const Lanes& a, const Lanes& b) {
  // std::tie compares lane 3 first, so the last lane decides first.
  return std::tie(a[3], a[2], a[1], a[0]) < std::tie(b[3], b[2], b[1], b[0]);
}

// Counts every n-gram of sizes 2 to 4. Lanes{} leaves unused lanes at zero, so a bigram's lanes 2
// and 3 are 0.
std::map<Lanes, int> reference_counts(const TokenSequence& sequence) {
  std::map<Lanes, int> counts;
  for (std::size_t n = 2; n <= 4; ++n) {
    for (std::size_t s = 0; s + n <= sequence.size(); ++s) {
      Lanes lanes{};
      for (std::size_t i = 0; i < n; ++i) lanes[i] = sequence[s + i];
      ++counts[lanes];
    }
  }
  return counts;
}

TEST(TfidfFlowTest, MatchesAReferenceComputedInDoublePrecision) {
  const Vec<TokenSequence> corpus = testing::random_corpus(400, 25, 6, 21);
  const double n_docs = static_cast<double>(corpus.size());
  std::vector<std::map<Lanes, int>> documents;
  std::map<Lanes, int> document_frequency;
  for (const TokenSequence& sequence : corpus) {
    documents.push_back(reference_counts(sequence));
    for (const auto& entry : documents.back()) ++document_frequency[entry.first];
  }
  // min_df 2 (absolute), max_df 0.5 of 400 = 200.
  std::vector<Lanes> columns;
  for (const auto& [lanes, frequency] : document_frequency) {
    // Both bounds are inclusive: 2 <= df <= 200.
    if (frequency >= 2 && frequency <= 200) columns.push_back(lanes);
  }
  std::sort(columns.begin(), columns.end(), reference_less);
  // Guards that the filter both keeps enough columns and drops some keys.
  ASSERT_GT(columns.size(), 50u);
  ASSERT_LT(columns.size(), document_frequency.size());

  for (bool sublinear_tf : {false, true}) {
    const TfidfFit fitted = fit_transform(corpus, params_of(2.0f, 0.5f, sublinear_tf));
    const TfidfVectorizer& model = fitted.model;
    ASSERT_EQ(model.num_features(), columns.size());
    for (std::size_t column = 0; column < columns.size(); ++column) {
      // find returns a null pointer for a key that is not in the vocabulary.
      const VocabularyEntry* found = model.count_vectorizer.vocab.find(NgramKey::from_lanes(columns[column]));
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->column, column);
      const double idf = std::log((n_docs + 1) / (document_frequency[columns[column]] + 1)) + 1;
      EXPECT_NEAR(model.idf[column], idf, 1e-6);
    }

    const CsrMatrix& matrix = fitted.matrix;
    ASSERT_EQ(matrix.rows, corpus.size());
    for (std::size_t row = 0; row < corpus.size(); ++row) {
      std::vector<std::pair<std::uint64_t, double>> expected;
      double sum_of_squares = 0;
      for (std::size_t column = 0; column < columns.size(); ++column) {
        const auto count = documents[row].find(columns[column]);
        if (count == documents[row].end()) continue;
        // Sublinear tf replaces a count c with ln c + 1.
        const double tf = sublinear_tf ? std::log(count->second) + 1 : count->second;
        const double weight = tf * (std::log((n_docs + 1) / (document_frequency[columns[column]] + 1)) + 1);
        expected.emplace_back(column, weight);
        sum_of_squares += weight * weight;
      }
      // Each row must store exactly the kept keys that occur in that document.
      ASSERT_EQ(matrix.indptr[row + 1] - matrix.indptr[row], expected.size()) << "row " << row;
      double norm_of_row = 0;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::size_t entry = matrix.indptr[row] + i;
        EXPECT_EQ(matrix.indices[entry], expected[i].first);
        // The single-precision value is checked against the double-precision weight divided by the
        // row's L2 norm.
        EXPECT_NEAR(matrix.data[entry], expected[i].second / std::sqrt(sum_of_squares), 2e-6);
        norm_of_row += static_cast<double>(matrix.data[entry]) * matrix.data[entry];
      }
      // Rows with entries must have unit length; empty rows stay empty and are skipped.
      if (!expected.empty()) EXPECT_NEAR(norm_of_row, 1.0, 1e-6);
    }
  }
}

// The spans of the idf computation and of the weighting describe the fit
// that they belong to: its documents, its columns, its matrix.
TEST(TfidfFlowTest, LogsIdfAndWeightingSpansWithTheShapeOfTheFit) {
  for (const Vec<TokenSequence>& corpus :
       {Vec<TokenSequence>{tokens({1, 2}), tokens({1, 2, 1, 2})}, testing::random_corpus(30, 12, 9, 5)}) {
    testing::LogCapture capture;
    const TfidfFit fitted = fit_transform(corpus, params_of(1.0f, 1.0f));
    const std::string columns = std::to_string(fitted.model.num_features());
    ASSERT_GT(fitted.model.num_features(), 0u);

    // named returns every captured record with that name; the idf span must occur exactly once.
    const auto idf_span = capture.named("fit_from_tf_matrix");
    ASSERT_EQ(idf_span.size(), 1u);
    EXPECT_EQ(idf_span[0].target, kTarget);
    EXPECT_EQ(idf_span[0].kind, log::RecordKind::Span);
    EXPECT_EQ(idf_span[0].field("n_docs"), std::to_string(corpus.size()));
    EXPECT_EQ(idf_span[0].field("num_features"), columns);
    const auto weighting = capture.named("apply_tfidf_transform");
    ASSERT_EQ(weighting.size(), 1u);
    // The shape uses the same "(rows, cols)" text as shape_debug_form.
    EXPECT_EQ(weighting[0].field("matrix_shape"), "(" + std::to_string(corpus.size()) + ", " + columns + ")");
    // nnz equals the number of stored column indices.
    EXPECT_EQ(weighting[0].field("nnz"), std::to_string(fitted.matrix.indices.size()));
    // Each of these events must be logged exactly once per fit, at debug level.
    for (const char* event : {"Calculating IDF values from TF matrix", "IDF calculation complete",
                              "Applying TF-IDF transformation", "Computing n-grams for all documents",
                              "Fitting vectorizer from cached n-grams", "Transforming using cached n-grams",
                              "fit_transform complete with single n-gram computation"}) {
      const auto found = capture.named(event);
      ASSERT_EQ(found.size(), 1u) << event;
      EXPECT_EQ(found[0].level, log::Level::Debug) << event;
      EXPECT_EQ(found[0].kind, log::RecordKind::Event) << event;
    }
  }
}

}  // namespace
}  // namespace pre_processor
