/*
 * Tests DocumentFrequencies, a state that counts n-gram document frequencies, can be merged,
 * exports its counts as key-ordered entries and finalizes them into a TfidfVectorizer under
 * min_df, max_df and sublinear_tf. References come from TfidfVectorizer::fit_transform_tokenized
 * and TfidfVectorizerBuilder on the same random corpora. Models are compared both as objects and
 * as written archive bytes. Further cases cover finalize_sorted, counts too large for single
 * precision, the handoff archive, finalize leaving the state as it was, merging a state with
 * itself, and cancellation leaving earlier counts untouched.
 */
#include "pre_processor/vectorizer/document_frequencies.h"

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "../support/random_corpus.h"
#include "pre_processor/common/cancellation.h"
#include "pre_processor/persistence/archive_reader.h"
#include "pre_processor/persistence/archive_writer.h"
#include "pre_processor/vectorizer/tfidf_vectorizer_builder.h"

namespace pre_processor {
namespace {

using testing::params_of;
using testing::random_corpus;

// One finalize setting, applied alike to the one-pass fit and to the state.
struct Bounds {
  float min_df;
  float max_df;
  bool sublinear_tf;
};

// Mixes bounds of 1.0 and above with fractions below 1.0, and runs with sublinear_tf both off and
// on.
constexpr Bounds kBoundCases[] = {{1.0f, 1.0f, false}, {2.0f, 0.9f, true}, {0.05f, 0.5f, false}, {3.0f, 40.0f, true}};

// Uses EXPECT, not ASSERT, because gtest's ASSERT cannot return from a function with a value;
// value() is taken either way.
Vec<std::uint8_t> archive_of(const TfidfVectorizer& model) {
  Result<Vec<std::uint8_t>> bytes = persistence::write_archive(model);
  EXPECT_TRUE(bytes.ok());
  return std::move(bytes).value();
}

TfidfVectorizer finalized(const DocumentFrequencies& state, const Bounds& bounds) {
  Result<TfidfVectorizer> model = state.finalize(bounds.min_df, bounds.max_df, bounds.sublinear_tf);
  EXPECT_TRUE(model.ok()) << (model.ok() ? "" : model.error().message);
  return std::move(model).value();
}

// States over random slices of the corpus, merged in a random grouping: each
// step merges one randomly chosen state into another.
DocumentFrequencies merged_at_random(const Vec<TokenSequence>& corpus, std::size_t parts, std::mt19937& random) {
  // With 50 parts and a few hundred documents, some states may get no document at all, so merging
  // empty states is also exercised.
  std::vector<DocumentFrequencies> states(parts);
  std::uniform_int_distribution<std::size_t> part(0, parts - 1);
  // Each document is added alone, as a one-element span.
  for (const TokenSequence& document : corpus) states[part(random)].add_tokens(std::span(&document, 1));
  // Each round removes one state and merges it into another chosen at random, so parts states take
  // parts - 1 merges and end as one.
  while (states.size() > 1) {
    std::shuffle(states.begin(), states.end(), random);
    DocumentFrequencies last = std::move(states.back());
    states.pop_back();
    EXPECT_TRUE(states[std::uniform_int_distribution<std::size_t>(0, states.size() - 1)(random)].merge(last).ok());
  }
  return std::move(states.front());
}

TEST(DocumentFrequencies, AnySplitAndMergeOrderFinalizesToTheOnePassArchive) {
  const Vec<TokenSequence> corpus = random_corpus(300, 14, 40, 7);
  // A fixed seed makes every split and merge order repeatable.
  std::mt19937 random(11);
  for (const Bounds& bounds : kBoundCases) {
    Result<TfidfFit> reference =
        TfidfVectorizer::fit_transform_tokenized(corpus, params_of(bounds.min_df, bounds.max_df, bounds.sublinear_tf));
    ASSERT_TRUE(reference.ok());
    // With 1 part nothing is merged, so the state is simply filled in one pass.
    for (std::size_t parts : {1u, 2u, 7u, 50u}) {
      const DocumentFrequencies state = merged_at_random(corpus, parts, random);
      EXPECT_EQ(state.total_docs(), corpus.size());
      const TfidfVectorizer model = finalized(state, bounds);
      EXPECT_EQ(model, reference->model) << parts << " parts";
      // Matching archive bytes show that the column layout is written the same, not only that the
      // models compare equal.
      EXPECT_EQ(archive_of(model), archive_of(reference->model)) << parts << " parts";
    }
  }
}

TEST(DocumentFrequencies, FinalizingSortedEntriesEqualsFinalizingTheState) {
  DocumentFrequencies state;
  state.add_tokens(random_corpus(400, 12, 50, 21));
  // Entries are exported once and reused for every bound.
  const Vec<KeyDocumentFrequency> sorted = state.entries_in_key_order();
  for (const Bounds& bounds : kBoundCases) {
    Result<TfidfVectorizer> from_entries = DocumentFrequencies::finalize_sorted(
        state.total_docs(), sorted, bounds.min_df, bounds.max_df, bounds.sublinear_tf);
    ASSERT_TRUE(from_entries.ok());
    EXPECT_EQ(*from_entries, finalized(state, bounds));
  }
  // Zero documents is refused with the same message as finalizing an empty state.
  EXPECT_EQ(DocumentFrequencies::finalize_sorted(0, {}, 1.0f, 1.0f, false).error().message,
            kNoDocumentsCountedMessage);
}

// A merged state may count more documents than single precision holds
// exactly: max_df 1.0 still keeps the n-grams of every document.
TEST(DocumentFrequencies, AllOfMoreThanTwoToTheTwentyFourDocumentsKeepsEveryNgram) {
  // 2^24 + 1 = 16777217, which single precision rounds down to 16777216.
  const std::uint64_t documents = (std::uint64_t{1} << 24) + 1;  // 2^24 in single precision
  DocumentFrequencies state;
  state.add_tokens(random_corpus(50, 10, 30, 5));
  Vec<KeyDocumentFrequency> entries = state.entries_in_key_order();
  // Every n-gram now appears in every one of these documents.
  for (KeyDocumentFrequency& entry : entries) entry.document_frequency = documents;
  // from_entries builds a state straight from the edited counts, without adding any documents.
  const DocumentFrequencies big = DocumentFrequencies::from_entries(documents, entries);
  for (const Result<TfidfVectorizer>& model :
       {big.finalize(1.0f, 1.0f, false), DocumentFrequencies::finalize_sorted(documents, entries, 1.0f, 1.0f, false)}) {
    ASSERT_TRUE(model.ok());
    // Since max_df 1.0 keeps every n-gram found in all documents, the feature count must equal the
    // entry count.
    EXPECT_EQ(model->num_features(), entries.size());
  }
}

// The handoff archive reads back into a model whose vocabulary was inserted in
// column order, so that it writes the archive of the fit itself.
TEST(DocumentFrequencies, TheHandoffArchiveReadsBackToTheFitsArchive) {
  const Vec<TokenSequence> corpus = random_corpus(500, 14, 300, 8);
  DocumentFrequencies state;
  state.add_tokens(corpus);
  // Bounds of 1.0 keep every counted n-gram.
  const TfidfVectorizer model = finalized(state, {1.0f, 1.0f, false});
  Result<Vec<std::uint8_t>> handoff = persistence::write_handoff_archive(model);
  ASSERT_TRUE(handoff.ok());
  Result<TfidfVectorizer> read = persistence::read_archive(*handoff);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, model);
  EXPECT_EQ(archive_of(*read), archive_of(model));
  // The handoff bytes differ from the archive, but both read back to the same model.
  EXPECT_NE(*handoff, archive_of(model));  // the slots differ; only the order read back matters
}

TEST(DocumentFrequencies, CountsAsTheBuilderDoes) {
  const Vec<TokenSequence> corpus = random_corpus(200, 10, 30, 3);
  DocumentFrequencies state;
  state.add_tokens(corpus);
  TfidfVectorizerBuilder builder(params_of(1.0f, 1.0f));
  ASSERT_TRUE(builder.partial_fit_tokenized(corpus).ok());
  // Counting the same corpus must give the same document total and raw vocabulary size as the
  // builder.
  EXPECT_EQ(state.total_docs(), builder.total_docs());
  EXPECT_EQ(state.raw_vocab_size(), builder.raw_vocab_size());
  EXPECT_EQ(finalized(state, {1.0f, 1.0f, false}), *builder.finalize());
}

TEST(DocumentFrequencies, FinalizeLeavesTheStateAndRefusesWithoutDocuments) {
  DocumentFrequencies state;
  Result<TfidfVectorizer> empty = state.finalize(1.0f, 1.0f, false);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message, kNoDocumentsCountedMessage);
  // A min_df of 0.0 does not make an empty state finalizable either.
  EXPECT_FALSE(state.finalize(0.0f, 1.0f, false).ok());

  state.add_tokens(random_corpus(20, 8, 10, 5));
  const Vec<KeyDocumentFrequency> before = state.entries_in_key_order();
  const TfidfVectorizer first = finalized(state, {1.0f, 1.0f, false});
  // Finalize leaves the entries unchanged, and a second finalize repeats the first.
  EXPECT_EQ(state.entries_in_key_order(), before);
  EXPECT_EQ(finalized(state, {1.0f, 1.0f, false}), first);
}

TEST(DocumentFrequencies, MergeWithItselfDoublesEveryCount) {
  DocumentFrequencies state;
  state.add_tokens(random_corpus(30, 8, 10, 9));
  const Vec<KeyDocumentFrequency> before = state.entries_in_key_order();
  // 30 documents merged with themselves give 60.
  ASSERT_TRUE(state.merge(state).ok());
  EXPECT_EQ(state.total_docs(), 60u);
  Vec<KeyDocumentFrequency> doubled = before;
  for (KeyDocumentFrequency& entry : doubled) entry.document_frequency *= 2;
  EXPECT_EQ(state.entries_in_key_order(), doubled);
}

// Stopped at any checkpoint (grouping keys, then adding shard by shard), a
// batch leaves the state as it was; one that runs through counts entirely.
TEST(DocumentFrequencies, ACancelledBatchCountsNothing) {
  const Vec<TokenSequence> first = random_corpus(100, 20, 40, 1);
  const Vec<TokenSequence> second = random_corpus(3000, 30, 60, 2);
  DocumentFrequencies whole;
  whole.add_tokens(first);
  const Vec<KeyDocumentFrequency> before = whole.entries_in_key_order();
  whole.add_tokens(second);
  const Vec<KeyDocumentFrequency> after = whole.entries_in_key_order();
  bool saw_cancelled = false;
  for (const int stop_at : {1, 2, 5, 13, 1 << 30}) {
    DocumentFrequencies state;
    state.add_tokens(first);
    int polls = 0;
    // The predicate counts polls and reports a stop once the count reaches stop_at: 1 stops at the
    // first poll, and 1 << 30 is not reached within this batch.
    Cancellation cancellation([&] { return ++polls >= stop_at; }, std::chrono::milliseconds(0));
    bool cancelled = false;
    {
      // The scope applies the cancellation to add_tokens inside this block only.
      CancellationScope scope(&cancellation);
      try {
        state.add_tokens(second);
      } catch (const Cancelled&) {
        cancelled = true;
      }
    }
    saw_cancelled |= cancelled;
    // A cancelled batch leaves only the first corpus counted; a batch that finishes counts both.
    EXPECT_EQ(state.total_docs(), cancelled ? first.size() : first.size() + second.size()) << stop_at;
    EXPECT_EQ(state.entries_in_key_order(), cancelled ? before : after) << stop_at;
  }
  // At least one stop point must really cancel, or the rollback checks above would prove nothing.
  EXPECT_TRUE(saw_cancelled);
}

}  // namespace
}  // namespace pre_processor
