/*
 * Checks that TfidfVectorizerBuilder gives the same model as a one-pass fit over the same
 * documents. Documents are fed in batches through partial_fit or partial_fit_tokenized, then
 * finalize is called. This must hold whatever the batching, batch order, thread count or
 * concurrent use of one builder. The helpers build models from batch lists and compare them,
 * comparing idf by bit pattern. Other tests cover the inclusive document-frequency thresholds,
 * empty and short texts, the finalized state and the empty-builder refusal, the debug log records,
 * and cancellation, which must leave the builder as it was before the cancelled batch.
 */
#include "pre_processor/vectorizer/tfidf_vectorizer_builder.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "../support/log_capture.h"
#include "pre_processor/common/cancellation.h"
#include "../support/random_corpus.h"

namespace pre_processor {
namespace {

using testing::key_of;
using testing::params_of;
using testing::tokens;

// Only records under this target are kept by the logging test; records from other targets are
// skipped.
constexpr std::string_view kTarget = "ordwen_preprocessing::pre_processor::vectorizer::tfidf_vectorizer";
using CapturedRecordFields = std::vector<std::pair<std::string, std::string>>;


// Finalizes and unwraps the model. On failure, the error message is attached to the test failure.
TfidfVectorizer finalized(TfidfVectorizerBuilder& builder) {
  Result<TfidfVectorizer> model = builder.finalize();
  EXPECT_TRUE(model.ok()) << (model.ok() ? "" : model.error().message);
  return std::move(model).value();
}

// The reference that every built model is compared with. The whole corpus goes through
// fit_transform_tokenized at once, and only the model is kept, not the matrix.
TfidfVectorizer one_pass_fit(std::span<const TokenSequence> corpus, const VectorizerParams& params) {
  Result<TfidfFit> fitted = TfidfVectorizer::fit_transform_tokenized(corpus, params);
  EXPECT_TRUE(fitted.ok());
  return std::move(fitted->model);
}

// Feeds the documents in `batches` (each a list of document indices), in order.
TfidfVectorizer build_from_batches(const Vec<TokenSequence>& corpus, const std::vector<std::vector<std::size_t>>& batches,
                                   const VectorizerParams& params) {
  // Each call starts a fresh builder, so models from different batchings never share counts.
  TfidfVectorizerBuilder builder(params);
  for (const auto& batch : batches) {
    Vec<TokenSequence> documents;
    // Documents are copied in the batch's index order, so the order inside a batch follows the
    // shuffle.
    for (std::size_t doc : batch) documents.push_back(corpus[doc]);
    EXPECT_TRUE(builder.partial_fit_tokenized(documents).ok());
  }
  // Every index appears in exactly one batch, so the builder must have counted the whole corpus
  // before finalizing.
  EXPECT_EQ(builder.total_docs(), corpus.size());
  return finalized(builder);
}

// The documents shuffled and cut at random points into batches (some empty),
// the batches themselves then in random order.
std::vector<std::vector<std::size_t>> random_batches(std::size_t documents, std::mt19937& random) {
  // Starts as the identity order 0..documents-1 before the shuffle.
  std::vector<std::size_t> order(documents);
  for (std::size_t i = 0; i < documents; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), random);
  std::uniform_int_distribution<std::size_t> cut(0, documents);
  // Both ends are fixed and six random cut points are added, always giving seven batches. A batch
  // is empty wherever two cuts coincide.
  std::vector<std::size_t> cuts{0, documents};
  for (int i = 0; i < 6; ++i) cuts.push_back(cut(random));
  // Sorting turns each neighbouring pair of cuts into the half-open range [cuts[i], cuts[i+1]) of
  // the shuffled order.
  std::sort(cuts.begin(), cuts.end());
  std::vector<std::vector<std::size_t>> batches;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    batches.emplace_back(order.begin() + cuts[i], order.begin() + cuts[i + 1]);
  }
  // Shuffling the batches makes the feeding order differ from the document order as well.
  std::shuffle(batches.begin(), batches.end(), random);
  return batches;
}

// Equal models, idf compared by bit pattern as well.
void expect_identical(const TfidfVectorizer& built, const TfidfVectorizer& fitted) {
  // Vocabulary and params are compared through the count vectorizer's equality operator.
  EXPECT_EQ(built.count_vectorizer, fitted.count_vectorizer);
  ASSERT_EQ(built.idf.size(), fitted.idf.size());
  // With an empty idf, data() may be null, so memcmp is not called.
  if (built.idf.empty()) return;
  // memcmp compares bit patterns, which is stricter than float ==: 0.0 and -0.0 differ here, for
  // example.
  EXPECT_EQ(std::memcmp(built.idf.data(), fitted.idf.data(), built.idf.size() * sizeof(float)), 0);
}

TEST(TfidfVectorizerBuilderTest, WorkedExamplesOfIdfAndColumns) {
  // Here min_df 1 (absolute) means one document and max_df 1.0 (proportion) means all of them, so
  // no key is filtered out.
  TfidfVectorizerBuilder builder(params_of(1.0f, 1.0f));
  // Four documents: (1, 2) is in all of them; (2, 1) and (1, 2, 1) in two;
  // (2, 3), (1, 2, 3), (2, 1, 2) and (1, 2, 1, 2) in one. The last token weighs
  // most in the key order, so (2, 1) gets a smaller column than (1, 2).
  ASSERT_TRUE(builder.partial_fit_tokenized(Vec<TokenSequence>{tokens({1, 2}), tokens({1, 2, 3})}).ok());
  ASSERT_TRUE(builder.partial_fit_tokenized(Vec<TokenSequence>{tokens({1, 2, 1}), tokens({1, 2, 1, 2})}).ok());
  const TfidfVectorizer model = finalized(builder);

  // With four documents the idf is ln((4 + 1) / (df + 1)) + 1. df 4 gives ln 1 + 1 = 1, df 2 gives
  // ln(5/3) + 1, and df 1 gives ln(5/2) + 1. Keys compare from the last lane back, so every bigram
  // comes before every trigram, and (1, 2, 1) comes before (2, 1, 2) because 1 < 2 in the third
  // lane.
  const std::vector<std::pair<std::vector<TokenId>, float>> expected = {
      {{2, 1}, 1.5108256f},  // ln(5 / 3) + 1
      {{1, 2}, 1.0f},        // in every document
      {{2, 3}, 1.9162908f},  // ln(5 / 2) + 1
      {{1, 2, 1}, 1.5108256f},
      {{2, 1, 2}, 1.9162908f},
      {{1, 2, 3}, 1.9162908f},
      {{1, 2, 1, 2}, 1.9162908f},
  };
  // All seven distinct keys survive, since the bounds filter nothing.
  ASSERT_EQ(model.num_features(), expected.size());
  for (std::size_t column = 0; column < expected.size(); ++column) {
    const auto& [ids, idf] = expected[column];
    // column_of returns an optional column, which is compared with the expected index.
    EXPECT_EQ(model.count_vectorizer.column_of(key_of(ids)), column) << column;
    EXPECT_EQ(model.idf[column], idf) << column;
  }
  // The builder's params are carried unchanged into the finalized model.
  EXPECT_EQ(model.count_vectorizer.params, params_of(1.0f, 1.0f));
}

TEST(TfidfVectorizerBuilderTest, ThresholdsAreInclusiveDocumentCounts) {
  // Three documents: (1, 2) in all, (3, 4) in two, (5, 6) in one.
  const Vec<TokenSequence> corpus = {tokens({1, 2, 3, 4}), tokens({1, 2, 9, 3, 4}), tokens({1, 2, 8, 5, 6})};
  // In the corpus, tokens 9 and 8 break up the other pairs, so (1, 2) is in three documents, (3,
  // 4) in two and (5, 6) in one.
  struct Case {
    float min_df;
    float max_df;
    std::vector<std::vector<TokenId>> kept;  // the bigrams among the features
  };
  // 0.5 of three documents gives ceil(1.5) = 2 for either bound. 2.0 for both bounds keeps only
  // keys in exactly two documents.
  const std::vector<Case> cases = {
      {1.0f, 1.0f, {{1, 2}, {3, 4}, {5, 6}}},
      {0.5f, 1.0f, {{1, 2}, {3, 4}}},  // threshold 2: a key in one document is dropped
      {1.0f, 0.5f, {{3, 4}, {5, 6}}},  // threshold 2: a key in all three is dropped
      {2.0f, 2.0f, {{3, 4}}},          // absolute counts, both bounds inclusive
      {3.0f, 2.0f, {}},                // min above max: no features, not an error
  };
  for (const Case& c : cases) {
    TfidfVectorizerBuilder builder(params_of(c.min_df, c.max_df));
    ASSERT_TRUE(builder.partial_fit_tokenized(corpus).ok());
    const TfidfVectorizer model = finalized(builder);
    // Only these three bigrams are checked; the other keys are covered by the one-pass comparison
    // below.
    for (const auto& bigram : std::vector<std::vector<TokenId>>{{1, 2}, {3, 4}, {5, 6}}) {
      const bool expected = std::find(c.kept.begin(), c.kept.end(), bigram) != c.kept.end();
      EXPECT_EQ(model.count_vectorizer.column_of(key_of(bigram)).has_value(), expected)
          << c.min_df << " " << c.max_df << " " << bigram[0];
    }
    EXPECT_EQ(model.idf.size(), model.num_features());
    // Every case, including the one with no features, must equal the one-pass fit.
    expect_identical(model, one_pass_fit(corpus, params_of(c.min_df, c.max_df)));
  }
}

TEST(TfidfVectorizerBuilderTest, EveryTextIsADocumentButShortOnesAddNoKeys) {
  TfidfVectorizerBuilder builder(params_of(1.0f, 1.0f));
  // An empty batch is accepted and adds no documents.
  ASSERT_TRUE(builder.partial_fit_tokenized(Vec<TokenSequence>{}).ok());
  EXPECT_EQ(builder.total_docs(), 0u);

  // The empty text and the single-token text each count as a document, but neither has an n-gram
  // of size two or more, so the raw vocabulary stays empty.
  ASSERT_TRUE(builder.partial_fit_tokenized(Vec<TokenSequence>{tokens({}), tokens({7})}).ok());
  EXPECT_EQ(builder.total_docs(), 2u);
  EXPECT_EQ(builder.raw_vocab_size(), 0u);

  // The same text in two batches: two documents for each of its keys.
  for (int batch = 0; batch < 2; ++batch) {
    // (4, 5) occurs twice in this text but counts once per document, so after two batches each of
    // the six keys has document frequency 2.
    ASSERT_TRUE(builder.partial_fit_tokenized(Vec<TokenSequence>{tokens({4, 5, 4, 5, 4})}).ok());
  }
  EXPECT_EQ(builder.total_docs(), 4u);
  // (4, 5), (5, 4), (4, 5, 4), (5, 4, 5), (4, 5, 4, 5), (5, 4, 5, 4)
  EXPECT_EQ(builder.raw_vocab_size(), 6u);

  const TfidfVectorizer model = finalized(builder);
  ASSERT_EQ(model.num_features(), 6u);
  // Every key is in 2 of the 4 documents, so each one gets idf_weight(4, 2) = ln(5/3) + 1.
  for (float idf : model.idf) EXPECT_EQ(idf, idf_weight(4, 2));
}

TEST(TfidfVectorizerBuilderTest, TextsAreTokenizedLikeTheOnePassFit) {
  const Vec<String> texts = {"The quick brown fox jumps over the lazy dog.", "", "fox",
                             "The lazy dog sleeps; the quick fox runs.", "Über den Wolken muss die Freiheit",
                             "The quick brown fox jumps over the lazy dog."};
  TfidfVectorizerBuilder builder(params_of(1.0f, 1.0f, true));
  // The batches go in reverse: the last three texts first, then the first three.
  ASSERT_TRUE(builder.partial_fit(std::span(texts).subspan(3)).ok());
  ASSERT_TRUE(builder.partial_fit(std::span(texts).first(3)).ok());
  // The empty string counts as a document too, making six in all.
  EXPECT_EQ(builder.total_docs(), texts.size());
  const TfidfVectorizer built = finalized(builder);
  const Result<TfidfVectorizer> fitted = TfidfVectorizer::fit(texts, params_of(1.0f, 1.0f, true));
  ASSERT_TRUE(fitted.ok());
  // Guards against the comparison passing between two near-empty models.
  ASSERT_GT(built.num_features(), 20u);
  // The raw-text path of the builder must tokenize exactly as TfidfVectorizer::fit does.
  expect_identical(built, *fitted);
}

TEST(TfidfVectorizerBuilderTest, AnyBatchingAndOrderGivesTheOnePassModel) {
  const Vec<TokenSequence> corpus = testing::random_corpus(1500, 30, 12, 21);
  // The settings mix proportions and absolute counts, with and without sublinear tf.
  const std::vector<VectorizerParams> settings = {params_of(1.0f, 1.0f), params_of(0.01f, 0.5f),
                                                  params_of(3.0f, 400.0f, true), params_of(0.05f, 0.9f, true)};
  // A fixed seed makes the random batchings, and so any failure, reproducible.
  std::mt19937 random(5);
  for (const VectorizerParams& params : settings) {
    const TfidfVectorizer fitted = one_pass_fit(corpus, params);
    ASSERT_GT(fitted.num_features(), 0u);
    for (int round = 0; round < 3; ++round) {
      // The trace labels failures with the setting and round that produced them.
      SCOPED_TRACE(std::to_string(params.min_df) + " round " + std::to_string(round));
      expect_identical(build_from_batches(corpus, random_batches(corpus.size(), random), params), fitted);
    }
  }
}

TEST(TfidfVectorizerBuilderTest, ModelDoesNotDependOnTheThreadCount) {
  const Vec<TokenSequence> corpus = testing::random_corpus(4000, 40, 30, 8);
  const VectorizerParams params = params_of(0.001f, 0.95f);
  std::mt19937 random(17);
  const auto batches = random_batches(corpus.size(), random);
  // Built first under the default parallelism.
  const TfidfVectorizer pooled = build_from_batches(corpus, batches, params);
  ASSERT_GT(pooled.num_features(), 1000u);

  // While this object lives, TBB runs with at most one thread, so the second build runs serially.
  tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
  // The same batches as the pooled build, so only the thread count differs.
  expect_identical(build_from_batches(corpus, batches, params), pooled);
}

TEST(TfidfVectorizerBuilderTest, ConcurrentBatchesOnOneBuilderAreAllCounted) {
  const Vec<TokenSequence> corpus = testing::random_corpus(3000, 25, 10, 3);
  const VectorizerParams params = params_of(2.0f, 0.9f);
  TfidfVectorizerBuilder builder(params);
  constexpr std::size_t kThreads = 4;
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    // Each thread takes a contiguous quarter of the corpus and feeds it in chunks of 100. With
    // 3000 documents, thread 1 covers 750 to 1500, and its last chunk, starting at 1450, is cut at
    // 1500 by std::min.
    threads.emplace_back([&, t] {
      const std::size_t begin = corpus.size() * t / kThreads;
      const std::size_t end = corpus.size() * (t + 1) / kThreads;
      for (std::size_t doc = begin; doc < end; doc += 100) {
        const Vec<TokenSequence> batch(corpus.begin() + doc, corpus.begin() + std::min(end, doc + 100));
        EXPECT_TRUE(builder.partial_fit_tokenized(batch).ok());
        // Reading the count while other threads are adding must not fail, and each thread has
        // already added its own batch.
        EXPECT_GE(builder.raw_vocab_size(), 1u);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // After the joins, every document from all four threads must have been counted.
  EXPECT_EQ(builder.total_docs(), corpus.size());
  expect_identical(finalized(builder), one_pass_fit(corpus, params));
}

TEST(TfidfVectorizerBuilderTest, FinalizedBuilderRefusesEverythingAndReportsZero) {
  TfidfVectorizerBuilder builder(params_of(1.0f, 1.0f));
  ASSERT_TRUE(builder.partial_fit_tokenized(Vec<TokenSequence>{tokens({1, 2, 3})}).ok());
  ASSERT_TRUE(builder.finalize().ok());
  EXPECT_TRUE(builder.is_finalized());
  // After finalize, the builder reports zero documents and zero keys.
  EXPECT_EQ(builder.total_docs(), 0u);
  EXPECT_EQ(builder.raw_vocab_size(), 0u);

  // A second finalize gets the already-finalized message, which differs from the message the
  // partial_fit calls get below.
  const Result<TfidfVectorizer> again = builder.finalize();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, ErrorKind::InvalidState);
  EXPECT_EQ(again.error().message, kBuilderAlreadyFinalizedMessage);

  const Vec<String> texts = {"more text"};
  // Both entry points are refused, even when given an empty batch.
  for (const Status& refused : {builder.partial_fit(texts), builder.partial_fit_tokenized(Vec<TokenSequence>{})}) {
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ErrorKind::InvalidState);
    EXPECT_EQ(refused.error().message, kBuilderFinalizedMessage);
  }
}

TEST(TfidfVectorizerBuilderTest, FinalizeWithoutDocumentsIsRefusedAndTheBuilderStaysUsable) {
  TfidfVectorizerBuilder builder(params_of(1.0f, 1.0f));
  // With no documents, finalize fails with InvalidState.
  const Result<TfidfVectorizer> nothing = builder.finalize();
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error().kind, ErrorKind::InvalidState);
  EXPECT_EQ(nothing.error().message, kBuilderNoDocumentsMessage);

  // Empty batches add no documents either.
  ASSERT_TRUE(builder.partial_fit_tokenized(Vec<TokenSequence>{}).ok());
  // The builder is still not finalized, so it can keep taking batches.
  EXPECT_EQ(builder.finalize().error().message, kBuilderNoDocumentsMessage);
  EXPECT_FALSE(builder.is_finalized());

  ASSERT_TRUE(builder.partial_fit_tokenized(Vec<TokenSequence>{tokens({1, 2}), tokens({1, 2, 3})}).ok());
  const TfidfVectorizer model = finalized(builder);
  // Once documents arrive, finalize succeeds and matches the one-pass fit of the accepted batch
  // only.
  expect_identical(model, one_pass_fit(Vec<TokenSequence>{tokens({1, 2}), tokens({1, 2, 3})}, params_of(1.0f, 1.0f)));
  EXPECT_TRUE(builder.is_finalized());
}

// The records of a builder's life come in one order, and their fields tell
// the builder's state at that point: the batch sizes and running totals, and
// the thresholds that the kept keys' document counts lie within.
TEST(TfidfVectorizerBuilderTest, LogsItsRecordsInOrderWithTheStateTheyDescribe) {
  const Vec<TokenSequence> first = testing::random_corpus(20, 8, 5, 3);
  const Vec<TokenSequence> second = testing::random_corpus(9, 8, 5, 4);
  // Every distinct key of sizes 2 to 4 with the number of documents that hold it.
  std::map<NgramKey, std::uint64_t> frequencies;
  // The reference counts each key once per document, through the set, over both batches.
  for (const Vec<TokenSequence>* batch : {&first, &second})
    for (const TokenSequence& document : *batch) {
      std::set<NgramKey> keys;
      for (std::size_t n = 2; n <= 4; ++n)
        for (std::size_t s = 0; s + n <= document.size(); ++s)
          keys.insert(key_of(std::vector<TokenId>(document.begin() + s, document.begin() + s + n)));
      for (const NgramKey key : keys) ++frequencies[key];
    }
  const std::string n_docs = std::to_string(first.size() + second.size());
  const std::string raw_size = std::to_string(frequencies.size());

  // The bounds include a proportion, an absolute min_df above a proportional max_df, and a pair
  // that filters nothing.
  for (const auto& [min_df, max_df] : {std::pair{0.5f, 1.0f}, std::pair{2.0f, 0.2f}, std::pair{1.0f, 1.0f}}) {
    // Records are collected only while the capture exists, so each bound pair is checked on its
    // own records.
    testing::LogCapture capture;
    TfidfVectorizerBuilder builder(params_of(min_df, max_df));
    std::vector<std::vector<std::pair<std::string, std::string>>> expected_batch_fields;
    for (const Vec<TokenSequence>* batch : {&first, &second}) {
      const std::string size = std::to_string(batch->size());
      // Read before the call, so it matches the total_docs_before field of the batch's first
      // record.
      const std::string before = std::to_string(builder.total_docs());
      ASSERT_TRUE(builder.partial_fit_tokenized(*batch).ok());
      // Each batch yields three records: a start record with the batch size and the earlier total,
      // a processing record with the size, and a completion record with the new totals.
      expected_batch_fields.push_back({{"batch_size", size}, {"total_docs_before", before}});
      expected_batch_fields.push_back({{"batch_size", size}});
      expected_batch_fields.push_back({{"batch_size", size},
                                       {"total_docs", std::to_string(builder.total_docs())},
                                       {"unique_ngrams", std::to_string(builder.raw_vocab_size())}});
    }
    const TfidfVectorizer model = finalized(builder);

    std::vector<std::string> texts;
    std::vector<CapturedRecordFields> fields;
    for (const auto& record : capture.records()) {
      if (record.target != kTarget) continue;
      EXPECT_EQ(record.level, log::Level::Debug) << record.text;
      texts.push_back(record.text);
      fields.push_back(record.fields);
    }
    // Twelve records in all: three for each of the two batches, then six for finalize.
    ASSERT_EQ(texts, (std::vector<std::string>{
                         "partial_fit", "Processing batch in partial_fit", "Batch processing complete",
                         "partial_fit", "Processing batch in partial_fit", "Batch processing complete", "finalize",
                         "Finalizing TfidfVectorizer", "Applying document frequency filtering",
                         "Filtering complete", "Calculating IDF weights", "TfidfVectorizer finalization complete"}));
    for (std::size_t i = 0; i < expected_batch_fields.size(); ++i) EXPECT_EQ(fields[i], expected_batch_fields[i]) << i;
    // Record 6 is "finalize" and record 7 is "Finalizing TfidfVectorizer"; both carry the full
    // document count and the raw vocabulary size.
    EXPECT_EQ(fields[6], (CapturedRecordFields{{"total_docs", n_docs}, {"raw_vocab_size", raw_size}}));
    EXPECT_EQ(fields[7], (CapturedRecordFields{{"n_docs", n_docs}, {"raw_vocab_size", raw_size}}));
    ASSERT_EQ(fields[8].size(), 2u);
    EXPECT_EQ(fields[8][0].first, "min_df");
    EXPECT_EQ(fields[8][1].first, "max_df");
    // The filtering record holds the two thresholds as integer text. Every reference key must be
    // kept exactly when its document count lies inclusively between them.
    const std::uint64_t lo = std::stoull(fields[8][0].second);
    const std::uint64_t hi = std::stoull(fields[8][1].second);
    for (const auto& [key, df] : frequencies)
      EXPECT_EQ(model.count_vectorizer.column_of(key).has_value(), lo <= df && df <= hi)
          << min_df << " " << max_df << ": a key of document count " << df;
    const std::string features = std::to_string(model.num_features());
    // The last three records all report the number of features after filtering.
    EXPECT_EQ(fields[9], (CapturedRecordFields{{"filtered_vocab_size", features}}));
    EXPECT_EQ(fields[10], (CapturedRecordFields{{"num_features", features}}));
    EXPECT_EQ(fields[11], (CapturedRecordFields{{"num_features", features}}));
  }
}

}  // namespace
}  // namespace pre_processor

namespace pre_processor {
namespace {

// A batch stopped at any of its checkpoints (tokens and key grouping, then the
// shard-by-shard adding) leaves the builder as it was; one that runs through
// counts entirely. Either way the builder still finalizes to the one-pass fit
// of the batches it accepted.
TEST(TfidfVectorizerBuilderTest, ACancelledBatchCountsNothing) {
  const Vec<TokenSequence> first = testing::random_corpus(300, 40, 60, 11);
  const Vec<TokenSequence> second = testing::random_corpus(3000, 40, 60, 12);
  Vec<TokenSequence> both = first;
  both.insert(both.end(), second.begin(), second.end());
  // Absolute min_df 2 and a 90 % max_df, used for the reference fits and for every builder.
  const VectorizerParams params = params_of(2.0f, 0.9f);
  const TfidfVectorizer first_only = one_pass_fit(first, params);
  // The two possible outcomes: the first batch alone, or both batches.
  const TfidfVectorizer all = one_pass_fit(both, params);

  bool saw_cancelled = false;
  bool saw_completed = false;
  // The predicate reports cancellation from its stop_at-th poll onward. 1 << 30 polls are never
  // reached, so that batch runs to the end.
  for (const int stop_at : {1, 2, 3, 5, 8, 13, 21, 1 << 30}) {
    TfidfVectorizerBuilder builder(params);
    ASSERT_TRUE(builder.partial_fit_tokenized(first).ok());
    int polls = 0;
    // The predicate counts its own calls through polls.
    Cancellation cancellation([&] { return ++polls >= stop_at; }, std::chrono::milliseconds(0));
    bool cancelled = false;
    {
      // The scope ties the cancellation to the partial_fit inside this block.
      CancellationScope scope(&cancellation);
      try {
        ASSERT_TRUE(builder.partial_fit_tokenized(second).ok());
      } catch (const Cancelled&) {
        cancelled = true;
      }
    }
    saw_cancelled |= cancelled;
    saw_completed |= !cancelled;
    // A cancelled batch leaves the document count at the first batch's size.
    EXPECT_EQ(builder.total_docs(), cancelled ? first.size() : both.size()) << stop_at;
    expect_identical(finalized(builder), cancelled ? first_only : all);
  }
  // Across the stop points, both the cancelled and the completed outcome must occur, so both
  // branches above are exercised.
  EXPECT_TRUE(saw_cancelled);
  EXPECT_TRUE(saw_completed);
}

}  // namespace
}  // namespace pre_processor
