/*
 * Tests CountVectorizer fitting and transforming on token sequences. A fit counts, per document,
 * each distinct n-gram key of the requested sizes, keeps the keys whose document frequency lies
 * within the inclusive min_df and max_df thresholds, and numbers its columns in NgramKey order.
 * Fits are checked against small hand-worked corpora, against an independent std::map count, and
 * against the same fit run on one TBB thread. Transforms are compared with row-by-row runs, across
 * the boundary between 999 and 1000 documents, with precomputed counts, and with
 * fit_transform_tokenized. Captured log records are checked for their names, fields and levels.
 */
#include "pre_processor/vectorizer/count_vectorizer.h"

#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "../support/log_capture.h"
#include "../support/random_corpus.h"

namespace pre_processor {
namespace {

using testing::tokens;

// The log target carried by this module's records; the warning is checked against it, and it picks
// out the module's records for the level check.
constexpr std::string_view kTarget = "ordwen_preprocessing::pre_processor::vectorizer::count_vectorizer";

using testing::key_of;

// Sizes default to 2, 3 and 4.
VectorizerParams params_of(float min_df, float max_df, std::vector<std::uint64_t> sizes = {2, 3, 4}) {
  VectorizerParams params;
  params.ngram_range.assign(sizes.begin(), sizes.end());
  params.min_df = min_df;
  params.max_df = max_df;
  return params;
}

// Counts each document's n-grams outside the vectorizer in the form fit_from_tokenized takes; for
// these fits the span field has_precomputed reads true.
Vec<NgramCounts> counts_of(const Vec<TokenSequence>& corpus, const VectorizerParams& params) {
  Vec<NgramCounts> counts;
  for (const TokenSequence& sequence : corpus) counts.push_back(ngrams::count_ngrams(sequence, params.ngram_range));
  return counts;
}

CountVectorizer fit(const Vec<TokenSequence>& corpus, const VectorizerParams& params) {
  Result<CountVectorizer> fitted = CountVectorizer::fit_from_tokenized(params, counts_of(corpus, params));
  EXPECT_TRUE(fitted.ok());
  return std::move(fitted).value();
}

// The vocabulary as column -> key.
std::vector<NgramKey> columns_of(const CountVectorizer& vectorizer) {
  std::vector<NgramKey> columns(vectorizer.vocab_size());
  // at() makes any column at or beyond vocab_size throw rather than write out of range.
  for (const auto& [key, column] : vectorizer.vocab) columns.at(column) = key;
  return columns;
}

CsrMatrix transform(const CountVectorizer& vectorizer, const Vec<TokenSequence>& corpus) {
  Result<CsrMatrix> matrix = vectorizer.transform_from_tokenized(corpus);
  // The error message is read only when the result failed.
  EXPECT_TRUE(matrix.ok()) << (matrix.ok() ? "" : matrix.error().message);
  return std::move(matrix).value();
}

// The 1 2 / 1 2 1 2 corpus: document frequencies (1, 2) 2, and 1 for (2, 1),
// (1, 2, 1), (2, 1, 2) and (1, 2, 1, 2).
Vec<TokenSequence> two_document_corpus() { return {tokens({1, 2}), tokens({1, 2, 1, 2})}; }

TEST(CountVectorizerFitTest, KeepsDocumentFrequenciesWithinInclusiveThresholdsInKeyOrder) {
  struct Case {
    const char* name;
    float min_df;
    float max_df;
    std::vector<NgramKey> expected_columns;
  };
  // With two documents, min_df 1.0 gives a threshold of 1 and max_df 1.0 gives 2, so every key
  // stays; max_df 0.5 gives 0.5 × 2 = 1, which drops (1, 2) with its frequency of 2; min_df 3.0
  // over max_df 2.0 leaves no frequency between 3 and 2.
  const Case cases[] = {
      {"everything passes (thresholds 1 and 2)",
       1.0f,
       1.0f,
       {key_of({2, 1}), key_of({1, 2}), key_of({1, 2, 1}), key_of({2, 1, 2}), key_of({1, 2, 1, 2})}},
      {"min_df 2.0 keeps the n-gram of both documents", 2.0f, 1.0f, {key_of({1, 2})}},
      {"max_df 0.5 (threshold 1) drops it",
       1.0f,
       0.5f,
       {key_of({2, 1}), key_of({1, 2, 1}), key_of({2, 1, 2}), key_of({1, 2, 1, 2})}},
      {"min_df above max_df", 3.0f, 2.0f, {}},
  };
  for (const Case& c : cases) {
    const CountVectorizer vectorizer = fit(two_document_corpus(), params_of(c.min_df, c.max_df));
    EXPECT_EQ(columns_of(vectorizer), c.expected_columns) << c.name;
    // The fitted vectorizer keeps the params it was given, unchanged.
    EXPECT_EQ(vectorizer.params, params_of(c.min_df, c.max_df)) << c.name;
  }
}

TEST(CountVectorizerFitTest, ADocumentAddsOneToTheFrequencyOfEachDistinctKey) {
  TokenSequence repetitive;
  // Fifty copies of 7 8 hold only the bigrams (7, 8) and (8, 7); the other document holds (7, 9),
  // (9, 8) and (8, 7), so only (8, 7) reaches frequency 2.
  for (int i = 0; i < 50; ++i) repetitive.insert(repetitive.end(), {7, 8});
  // (7, 8) occurs 50 times in one document: frequency 1, below min_df 2.
  const CountVectorizer vectorizer = fit({repetitive, tokens({7, 9, 8, 7})}, params_of(2.0f, 1.0f, {2}));
  EXPECT_EQ(columns_of(vectorizer), (std::vector<NgramKey>{key_of({8, 7})}));
}

TEST(CountVectorizerFitTest, EmptyCorpusGivesAnEmptyVocabulary) {
  const CountVectorizer vectorizer = fit({}, params_of(0.5f, 1.0f));
  EXPECT_EQ(vectorizer.vocab_size(), 0u);
}

TEST(CountVectorizerFitTest, EmptyNgramRangeIsRefused) {
  // The refusal comes even with no documents, so the range is checked on its own.
  const Result<CountVectorizer> fitted = CountVectorizer::fit_from_tokenized(params_of(1.0f, 1.0f, {}), {});
  ASSERT_FALSE(fitted.ok());
  EXPECT_EQ(fitted.error().message, "ngram_range is not empty");
}

TEST(CountVectorizerFitTest, SizesAboveFourWarnOnceAndKeyByTheFirstFourTokens) {
  testing::LogCapture capture;
  const CountVectorizer vectorizer = fit({tokens({1, 2, 3, 4, 5, 6})}, params_of(1.0f, 1.0f, {2, 3, 4, 5}));
  const auto warnings = capture.named(
      "Requested n-gram size exceeds DEFAULT_MAX_NGRAM; this may lead to suboptimal performance as the n-gram "
      "keys will not fit in the optimized PackedVec size");
  // Four sizes but a single warning, naming the largest size, 5, and the key width, 4.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, log::Level::Warn);
  EXPECT_EQ(warnings[0].target, kTarget);
  EXPECT_EQ(warnings[0].field("max_ngram_size"), "5");
  EXPECT_EQ(warnings[0].field("ngram_const_key"), "4");
  // The 5-grams share the keys of the 4-grams 1 2 3 4 and 2 3 4 5: no new key.
  const std::set<NgramKey> keys = [&] {
    std::set<NgramKey> all;
    for (const auto& entry : vectorizer.vocab) all.insert(entry.key);
    return all;
  }();
  // Six tokens give 5 bigrams, 4 trigrams and 3 four-grams.
  EXPECT_EQ(keys.size(), 5u + 4u + 3u);
  EXPECT_TRUE(keys.count(key_of({1, 2, 3, 4})));
  EXPECT_TRUE(keys.count(key_of({2, 3, 4, 5})));
}

// An independent document-frequency count: std::map, one pass per document.
std::vector<NgramKey> reference_vocabulary(const Vec<TokenSequence>& corpus, std::uint64_t lo, std::uint64_t hi) {
  std::map<NgramKey, std::uint64_t> frequencies;
  for (const TokenSequence& sequence : corpus) {
    // A per-document set counts each distinct key once, however often it occurs in that document.
    std::set<NgramKey> seen;
    for (std::size_t n = 2; n <= 4; ++n) {
      for (std::size_t s = 0; s + n <= sequence.size(); ++s) {
        // Each window fills the first n lanes and the remaining lanes stay zero.
        std::array<std::uint32_t, 4> lanes{};
        std::copy_n(sequence.begin() + s, n, lanes.begin());
        seen.insert(NgramKey::from_lanes(lanes));
      }
    }
    for (NgramKey key : seen) ++frequencies[key];
  }
  std::vector<NgramKey> kept;
  for (const auto& [key, frequency] : frequencies) {
    // Both bounds are inclusive.
    if (lo <= frequency && frequency <= hi) kept.push_back(key);
  }
  return kept;
}

TEST(CountVectorizerFitTest, LargeCorpusMatchesAReferenceWhateverTheThreadCount) {
  // 2500 documents: three counting chunks.
  const Vec<TokenSequence> corpus = testing::random_corpus(2500, 40, 12, 7);
  const VectorizerParams params = params_of(3.0f, 0.5f);
  const CountVectorizer parallel = fit(corpus, params);
  // min_df 3.0 acts as a count of 3, and max_df 0.5 as half of 2500, that is 1250 documents.
  EXPECT_EQ(columns_of(parallel), reference_vocabulary(corpus, 3, 1250));
  // Guards against two empty vocabularies that match trivially.
  EXPECT_GT(parallel.vocab_size(), 100u);

  // Capping TBB at one thread for the rest of the scope must give an equal vectorizer.
  tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
  EXPECT_EQ(fit(corpus, params), parallel);
}

// Each fit logs its filtering once: the record of the thresholds is the rule
// that what was kept follows, and the sizes are those of the corpus and the fit.
TEST(CountVectorizerFitTest, LogsItsFilteringOnceWithTheThresholdsItKeptBy) {
  const Vec<TokenSequence> corpus = testing::random_corpus(40, 12, 5, 11);
  std::map<NgramKey, std::uint64_t> frequencies;
  // Keeping frequencies 1 to n lists every key seen; each later pass over [df, df] then sets that
  // key's exact frequency.
  for (const NgramKey key : reference_vocabulary(corpus, 1, corpus.size())) frequencies[key] = 0;
  for (std::uint64_t df = 1; df <= corpus.size(); ++df)
    for (const NgramKey key : reference_vocabulary(corpus, df, df)) frequencies[key] = df;

  struct Case {
    float min_df;
    float max_df;
  };
  // Proportions and counts on either side, keys dropped on either side.
  for (const Case c : {Case{0.5f, 2.0f}, Case{2.0f, 0.5f}, Case{0.1f, 30.0f}, Case{1.0f, 1.0f}, Case{5.0f, 3.0f}}) {
    const std::string name = std::to_string(c.min_df) + ", " + std::to_string(c.max_df);
    const VectorizerParams params = params_of(c.min_df, c.max_df);
    testing::LogCapture capture;
    const CountVectorizer vectorizer = fit(corpus, params);

    const auto span = capture.named("fit_from_tokenized");
    ASSERT_EQ(span.size(), 1u) << name;
    EXPECT_EQ(span[0].kind, log::RecordKind::Span);
    EXPECT_EQ(span[0].field("num_texts"), std::to_string(corpus.size()));
    // These fits are given precomputed counts.
    EXPECT_EQ(span[0].field("has_precomputed"), "true");

    const auto filtering = capture.named("Applying min_df and max_df filtering");
    ASSERT_EQ(filtering.size(), 1u) << name;
    EXPECT_EQ(filtering[0].field_names(),
              (std::vector<std::string>{"min_df", "min_df_threshold", "min_df_interpretation", "max_df",
                                        "max_df_threshold", "max_df_interpretation", "num_docs"}));
    EXPECT_EQ(std::stof(filtering[0].field("min_df")), c.min_df) << name;
    EXPECT_EQ(std::stof(filtering[0].field("max_df")), c.max_df) << name;
    EXPECT_EQ(filtering[0].field("min_df_interpretation"), "\"" + std::string(params.min_df_interpretation()) + "\"");
    EXPECT_EQ(filtering[0].field("max_df_interpretation"), "\"" + std::string(params.max_df_interpretation()) + "\"");
    EXPECT_EQ(filtering[0].field("num_docs"), std::to_string(corpus.size()));
    // The thresholds are read back from the log rather than computed, and every key's membership
    // is then checked against them, so the log must report the bounds that were actually used.
    const std::uint64_t lo = std::stoull(filtering[0].field("min_df_threshold"));
    const std::uint64_t hi = std::stoull(filtering[0].field("max_df_threshold"));
    std::set<NgramKey> kept;
    for (const auto& entry : vectorizer.vocab) kept.insert(entry.key);
    for (const auto& [key, df] : frequencies)
      ASSERT_EQ(kept.count(key) == 1, lo <= df && df <= hi) << name << ": a key of document frequency " << df;

    const auto filtered = capture.named("Vocabulary filtered by min_df and max_df");
    ASSERT_EQ(filtered.size(), 1u) << name;
    // original_size is the number of distinct keys before filtering, which is the size of
    // frequencies.
    EXPECT_EQ(filtered[0].field("original_size"), std::to_string(frequencies.size()));
    EXPECT_EQ(filtered[0].field("filtered_size"), std::to_string(vectorizer.vocab_size()));
    const auto complete = capture.named("CountVectorizer fitting complete");
    ASSERT_EQ(complete.size(), 1u) << name;
    EXPECT_EQ(complete[0].field("vocab_size"), std::to_string(vectorizer.vocab_size()));
    // Every record of this module during a fit is at debug level.
    for (const auto& record : capture.records()) {
      if (record.target == kTarget) EXPECT_EQ(record.level, log::Level::Debug) << record.text;
    }
  }
}

// The span's params are in the form that the log records show for params.
TEST(CountVectorizerFitTest, SpanShowsTheParamsInTheirDebugForm) {
  testing::LogCapture capture;
  (void)fit(two_document_corpus(), params_of(0.5f, 2.0f));
  const auto span = capture.named("fit_from_tokenized");
  ASSERT_EQ(span.size(), 1u);
  EXPECT_EQ(span[0].field("params"),
            "VectorizerParams { ngram_range: [2, 3, 4], min_df: 0.5, max_df: 2.0, sublinear_tf: false }");
  const auto filtering = capture.named("Applying min_df and max_df filtering");
  ASSERT_EQ(filtering.size(), 1u);
  // The threshold fields use the same form as the params, with 2.0 rather than 2.
  EXPECT_EQ(filtering[0].field("min_df"), "0.5");
  EXPECT_EQ(filtering[0].field("max_df"), "2.0");
}

// ---- counting ----

struct Row {
  std::vector<std::uint64_t> columns;
  std::vector<float> values;
  bool operator==(const Row&) const = default;
};

// The entries of a row sit between indptr[row] and indptr[row + 1] in both indices and data.
Row row_of(const CsrMatrix& matrix, std::size_t row) {
  Row out;
  for (std::uint64_t i = matrix.indptr[row]; i < matrix.indptr[row + 1]; ++i) {
    out.columns.push_back(matrix.indices[i]);
    out.values.push_back(matrix.data[i]);
  }
  return out;
}

TEST(CountVectorizerTransformTest, CountsVocabularyNgramsPerDocument) {
  // Columns in key order are (2, 1) = 0, (1, 2) = 1, (1, 2, 1) = 2, (2, 1, 2) = 3 and (1, 2, 1, 2)
  // = 4.
  const CountVectorizer vectorizer = fit(two_document_corpus(), params_of(1.0f, 1.0f));
  TokenSequence seven_times;
  for (int i = 0; i < 7; ++i) seven_times.insert(seven_times.end(), {2, 1, 9});
  const Vec<TokenSequence> batch = {tokens({1, 2, 1, 2}), tokens({3, 1, 2}), tokens({}), tokens({1}), seven_times};

  const CsrMatrix matrix = transform(vectorizer, batch);
  EXPECT_EQ(matrix.rows, 5u);
  EXPECT_EQ(matrix.cols, 5u);
  // 1 2 1 2 holds (1, 2) twice and each other key once.
  EXPECT_EQ(row_of(matrix, 0), (Row{{0, 1, 2, 3, 4}, {1, 2, 1, 1, 1}}));
  EXPECT_EQ(row_of(matrix, 1), (Row{{1}, {1}}));  // n-grams with token 3 are unknown
  EXPECT_EQ(row_of(matrix, 2), (Row{}));
  EXPECT_EQ(row_of(matrix, 3), (Row{}));
  // Seven repeats of 2 1 9 hold (2, 1) seven times, and every other window involves the unknown
  // token 9.
  EXPECT_EQ(row_of(matrix, 4), (Row{{0}, {7}}));
  // indptr accumulates the row sizes 5, 1, 0, 0 and 1.
  EXPECT_EQ(std::vector<std::uint64_t>(matrix.indptr.begin(), matrix.indptr.end()),
            (std::vector<std::uint64_t>{0, 5, 6, 6, 6, 7}));
}

TEST(CountVectorizerTransformTest, EmptyBatchesAndVocabularies) {
  const CountVectorizer fitted = fit(two_document_corpus(), params_of(1.0f, 1.0f));
  // A batch with no rows still keeps the vocabulary's width and a single indptr entry of 0.
  const CsrMatrix no_rows = transform(fitted, {});
  EXPECT_EQ(no_rows.rows, 0u);
  EXPECT_EQ(no_rows.cols, 5u);
  EXPECT_EQ(std::vector<std::uint64_t>(no_rows.indptr.begin(), no_rows.indptr.end()), std::vector<std::uint64_t>{0});

  // min_df 3.0 over two documents keeps nothing, so the rows remain but the matrix has no columns.
  const CountVectorizer empty = fit(two_document_corpus(), params_of(3.0f, 1.0f));
  const CsrMatrix no_columns = transform(empty, two_document_corpus());
  EXPECT_EQ(no_columns.rows, 2u);
  EXPECT_EQ(no_columns.cols, 0u);
  EXPECT_EQ(no_columns.nnz(), 0u);
}

// Row by row, each document alone, is the sequential path at its simplest.
CsrMatrix transform_one_by_one(const CountVectorizer& vectorizer, const Vec<TokenSequence>& corpus) {
  // indptr starts at 0 and gains each row's end after that row's entries are appended.
  CsrMatrix stacked{corpus.size(), vectorizer.vocab_size(), {0}, {}, {}};
  for (const TokenSequence& sequence : corpus) {
    const CsrMatrix single = transform(vectorizer, {sequence});
    stacked.indices.insert(stacked.indices.end(), single.indices.begin(), single.indices.end());
    stacked.data.insert(stacked.data.end(), single.data.begin(), single.data.end());
    stacked.indptr.push_back(stacked.indices.size());
  }
  return stacked;
}

TEST(CountVectorizerTransformTest, SequentialAndParallelPathsAgree) {
  const Vec<TokenSequence> corpus = testing::random_corpus(2500, 30, 10, 11);
  const CountVectorizer vectorizer = fit(corpus, params_of(2.0f, 1.0f));
  const Vec<NgramCounts> counts = counts_of(corpus, vectorizer.params);

  const CsrMatrix parallel = transform(vectorizer, corpus);
  EXPECT_EQ(parallel, transform_one_by_one(vectorizer, corpus));
  // Passing precomputed counts must give the same matrix as counting inside transform.
  EXPECT_EQ(*vectorizer.transform_from_tokenized(corpus, std::span<const NgramCounts>(counts)), parallel);

  // 999 documents stay on the calling thread, 1000 go to the pool.
  const Vec<TokenSequence> first_999(corpus.begin(), corpus.begin() + 999);
  const Vec<TokenSequence> first_1000(corpus.begin(), corpus.begin() + 1000);
  const CsrMatrix sequential = transform(vectorizer, first_999);
  const CsrMatrix pooled = transform(vectorizer, first_1000);
  EXPECT_EQ(sequential, transform_one_by_one(vectorizer, first_999));
  EXPECT_EQ(pooled, transform_one_by_one(vectorizer, first_1000));
  // The counts of the first 999 documents, for checking the precomputed path below the pool
  // boundary.
  const Vec<NgramCounts> counts_999(counts.begin(), counts.begin() + 999);
  EXPECT_EQ(*vectorizer.transform_from_tokenized(first_999, std::span<const NgramCounts>(counts_999)), sequential);

  // Capping TBB at one thread must not change the matrix.
  tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
  EXPECT_EQ(transform(vectorizer, corpus), parallel);
}

// The one-pass fit counts its documents grouped by table shard and makes its
// matrix from those groups; it must give the model of fit_from_tokenized() and
// the matrix of transform_from_tokenized(), whatever the number of tasks,
// shards and threads.
TEST(CountVectorizerFitTransformTest, EqualsFitThenTransform) {
  struct Case {
    const char* name;
    Vec<TokenSequence> corpus;
    VectorizerParams params;
  };
  const Vec<TokenSequence> repetitive = testing::random_corpus(2500, 80, 12, 21);  // counts above 1, three tasks
  // Every document twice: some 450,000 keys kept, enough that the kept keys are
  // split, grouped and copied, and the matrix joined and checked, by several
  // pool tasks each.
  const Vec<TokenSequence> once = testing::random_corpus(1500, 200, 5000, 31);
  // Each document appears twice, so every key seen has a document frequency of at least 2 and
  // min_df 2.0 keeps it.
  Vec<TokenSequence> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  const std::vector<Case> cases = {
      {"hundreds of thousands of kept keys", twice, params_of(2.0f, 1.0f)},
      {"one task", testing::random_corpus(300, 20, 8, 5), params_of(2.0f, 0.8f)},
      {"three tasks", repetitive, params_of(2.0f, 0.8f)},
      {"sizes 1 and 5", repetitive, params_of(3.0f, 1.0f, {1, 5})},
      {"nothing kept", repetitive, params_of(5000.0f, 1.0f)},
      {"empty documents", Vec<TokenSequence>(1500), params_of(1.0f, 1.0f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CountVectorizer expected = fit(c.corpus, c.params);
    const CsrMatrix expected_counts = transform(expected, c.corpus);
    // 0 leaves the default parallelism, while 1 caps TBB at one thread for as long as limit lives.
    for (int threads : {0, 1}) {
      std::optional<tbb::global_control> limit;
      if (threads == 1) limit.emplace(tbb::global_control::max_allowed_parallelism, 1);
      Result<CountVectorizerFit> fitted = CountVectorizer::fit_transform_tokenized(c.corpus, c.params);
      ASSERT_TRUE(fitted.ok());
      EXPECT_EQ(fitted->vectorizer, expected);
      EXPECT_EQ(fitted->counts, expected_counts);
      // Each column's document frequency, which the fit hands on to the idf,
      // is the number of rows that store the column.
      PoolFilledVec<std::uint64_t> rows_per_column(expected.vocab_size(), 0);
      // Counting a column's appearances in indices counts rows only if a row stores each column at
      // most once.
      for (std::uint64_t column : expected_counts.indices) ++rows_per_column[column];
      EXPECT_EQ(fitted->document_frequencies, rows_per_column);
    }
  }
}

// Each thread keeps its row buffers from one batch to the next. A batch must
// give what a thread that never counted before gives, whatever the thread
// counted earlier: here a long document whose row outgrows what the buffers
// keep, a short one, and the long one again, on one thread and on two at once.
TEST(CountVectorizerTransformTest, BatchesOnAThreadGiveWhatAFreshThreadGives) {
  const CountVectorizer vectorizer = fit(testing::random_corpus(200, 40, 6, 5), params_of(2.0f, 1.0f));
  TokenSequence many_windows(40000);
  // 40000 tokens cycling through six values give a row far longer than any row of the other
  // batches.
  for (std::size_t i = 0; i < many_windows.size(); ++i) many_windows[i] = static_cast<TokenId>(i * 7 % 6);
  const std::vector<Vec<TokenSequence>> batches = {
      {many_windows}, {tokens({1, 2, 3, 1, 2})}, testing::random_corpus(40, 40, 6, 9), {many_windows}};

  const auto on_fresh_thread = [&](const Vec<TokenSequence>& batch) {
    CsrMatrix matrix;
    // A new thread has no kept buffers, so its result serves as the reference.
    std::thread([&] { matrix = transform(vectorizer, batch); }).join();
    return matrix;
  };
  std::vector<CsrMatrix> expected;
  for (const Vec<TokenSequence>& batch : batches) expected.push_back(on_fresh_thread(batch));
  ASSERT_GT(expected[0].nnz(), 0u);

  const auto check_in_turn = [&] {
    for (int round = 0; round < 3; ++round) {
      for (std::size_t i = 0; i < batches.size(); ++i) EXPECT_EQ(transform(vectorizer, batches[i]), expected[i]) << i;
    }
  };
  // check_in_turn runs here and on a second thread at once, so each thread reuses its own buffers
  // across batches and rounds.
  check_in_turn();
  std::thread other(check_in_turn);
  check_in_turn();
  other.join();
}

TEST(CountVectorizerTransformTest, ParallelPathReportsItsEntries) {
  const Vec<TokenSequence> corpus = testing::random_corpus(2500, 30, 10, 3);
  const CountVectorizer vectorizer = fit(corpus, params_of(2.0f, 1.0f));
  {
    testing::LogCapture capture;
    const CsrMatrix matrix = transform(vectorizer, corpus);
    const auto span = capture.named("transform_from_tokenized");
    ASSERT_EQ(span.size(), 1u);
    EXPECT_EQ(span[0].field("num_texts"), "2500");
    EXPECT_EQ(span[0].field("vocab_size"), std::to_string(vectorizer.vocab_size()));
    EXPECT_EQ(span[0].field("has_precomputed"), "false");
    const auto complete = capture.named("Parallel sparse transform complete");
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0].field("non_zero_entries"), std::to_string(matrix.nnz()));
    // avg_nnz_per_doc is an integer quotient, nnz / 2500 rounded down.
    EXPECT_EQ(complete[0].field("avg_nnz_per_doc"), std::to_string(matrix.nnz() / 2500));
  }
  {
    testing::LogCapture capture;
    (void)transform(vectorizer, Vec<TokenSequence>(corpus.begin(), corpus.begin() + 10));
    EXPECT_EQ(capture.named("transform_from_tokenized").size(), 1u);
    EXPECT_TRUE(capture.named("Parallel sparse transform complete").empty());
  }
}

TEST(CountVectorizerTransformTest, LoadedVocabularyWithAColumnBeyondItsSizeIsRefused) {
  CountVectorizer loaded{params_of(1.0f, 1.0f), {}};
  // The vocabulary has one entry, so its size is 1 and column 7 lies outside it.
  loaded.vocab.emplace(key_of({1, 2}), 7);  // one entry, but column 7
  const Result<CsrMatrix> matrix = loaded.transform_from_tokenized(Vec<TokenSequence>{tokens({1, 2})});
  ASSERT_FALSE(matrix.ok());
  EXPECT_EQ(matrix.error().message, "Invalid CSR matrix: column index out of range");
}

TEST(CountVectorizerTransformTest, LoadedVocabularyWithRepeatedColumnsSumsThem) {
  CountVectorizer loaded{params_of(1.0f, 1.0f), {}};
  loaded.vocab.emplace(key_of({1, 2}), 0);
  loaded.vocab.emplace(key_of({2, 3}), 0);
  const CsrMatrix matrix = transform(loaded, {tokens({1, 2, 3})});
  // 1 2 3 holds (1, 2) and (2, 3), both mapped to column 0, so they sum to one entry of 2.
  EXPECT_EQ(row_of(matrix, 0), (Row{{0}, {2}}));
}

// ---- decoded view ----

TEST(CountVectorizerDecodeTest, KeysSpellingNoTokenShareTheEmptyText) {
  CountVectorizer vectorizer{params_of(1.0f, 1.0f), {}};
  // The decoded view spells these two keys as the same empty text, so they collapse into one
  // entry.
  vectorizer.vocab.emplace(key_of({0, 7}), 0);
  vectorizer.vocab.emplace(key_of({0, 9}), 1);
  testing::LogCapture capture;
  for (int call = 0; call < 2; ++call) {
    const DecodedVocabulary decoded = vectorizer.decoded_vocabulary();
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded.begin()->first, "");
    EXPECT_EQ(decoded.begin()->second, 1u);  // the larger column, whatever the map order
  }
  const auto events = capture.named("Decoding vocabulary for the first time (will be cached)");
  ASSERT_EQ(events.size(), 2u);  // every call logs it
  // vocab_size counts the two keys before they merge, not the single decoded entry.
  EXPECT_EQ(events[1].field("vocab_size"), "2");
  EXPECT_EQ(events[1].level, log::Level::Debug);
}

}  // namespace
}  // namespace pre_processor
