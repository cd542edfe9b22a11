/*
 * Checks ColumnVocabulary, a map from n-gram keys to columns that iterates in first-insertion
 * order, against a std::map plus a key list that replays the same operations. Random keys from
 * small pools force frequent repeats, which exercise emplace (the first column stays),
 * insert_or_assign (a later column replaces it), and from_entries on short and long lists,
 * distinct and repeated. expect_matches walks the vocabulary in its own order and checks position,
 * column and column_of() together. Further tests check that equality ignores order and reserved
 * capacity, and that batched look-ups answer like single ones.
 */
#include "pre_processor/vectorizer/column_vocabulary.h"

#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace pre_processor {
namespace {

// Keys drawn from a small pool, so that lists repeat keys often.
NgramKey pooled_key(std::mt19937_64& random, std::uint32_t pool) {
  // Lane 0 is the draw itself, so a pool of p gives at most p distinct keys; with pool 1, every
  // call gives the same key.
  const auto first = static_cast<std::uint32_t>(random() % pool);
  return NgramKey::from_lanes({first, first * 7919u, first % 3, 0});
}

// What a map with insertion order would hold after the same operations.
struct Reference {
  std::map<NgramKey, std::uint64_t> columns;
  std::vector<NgramKey> order;

  void add(NgramKey key, std::uint64_t column, bool replace) {
    // try_emplace inserts only an absent key, so a key keeps its first position, and replace
    // decides whether a later column overwrites the stored one.
    auto [it, inserted] = columns.try_emplace(key, column);
    if (inserted) {
      order.push_back(key);
    } else if (replace) {
      it->second = column;
    }
  }
};

void expect_matches(const ColumnVocabulary& vocabulary, const Reference& reference) {
  ASSERT_EQ(vocabulary.size(), reference.order.size());
  std::size_t position = 0;
  // Iteration must follow first-insertion order, so position steps through reference.order in
  // lockstep.
  for (const auto& [key, column] : vocabulary) {
    EXPECT_EQ(key, reference.order[position++]);
    EXPECT_EQ(column, reference.columns.at(key));
    EXPECT_EQ(vocabulary.column_of(key), column);
  }
}

TEST(NgramVocabularyTest, AddsAndFindsLikeAnOrderedMapThroughEveryGrowth) {
  for (const std::uint32_t pool : {1u, 10u, 5000u}) {
    std::mt19937_64 random(pool);
    ColumnVocabulary vocabulary;
    Reference reference;
    for (int step = 0; step < 20000; ++step) {
      const NgramKey key = pooled_key(random, pool);
      const std::uint64_t column = random() % 100000;
      const bool replace = random() % 2 == 0;
      if (replace) {
        vocabulary.insert_or_assign(key, column);
      } else {
        // emplace must return whether the key was new; this is checked against the reference
        // before the reference is updated, which is why add() comes after.
        EXPECT_EQ(vocabulary.emplace(key, column), !reference.columns.contains(key));
      }
      reference.add(key, column, replace);
    }
    SCOPED_TRACE(pool);
    expect_matches(vocabulary, reference);
    // Every pooled key has lane 0 below pool, so a key with lane 0 equal to pool + 1 was never
    // stored, and find() must return null.
    EXPECT_EQ(vocabulary.find(NgramKey::from_lanes({pool + 1, 1, 1, 1})), nullptr);
  }
}

TEST(NgramVocabularyTest, FromEntriesKeepsFirstPositionsAndLastColumns) {
  // Long lists of distinct keys are indexed region by region in parallel; a
  // long list with repeats falls back to the ordered build.
  struct Case {
    std::size_t length;
    bool distinct;
  };
  for (const Case& c : {Case{0, true}, Case{1, true}, Case{17, false}, Case{50000, false}, Case{300000, true},
                        Case{300000, false}}) {
    std::mt19937_64 random(c.length);
    VocabularyEntries entries;
    Reference reference;
    for (std::size_t i = 0; i < c.length; ++i) {
      const NgramKey key = c.distinct ? NgramKey::from_lanes({static_cast<std::uint32_t>(i), 1, 2, 3})
                                      : pooled_key(random, static_cast<std::uint32_t>(c.length / 2 + 1));
      const VocabularyEntry entry{key, random()};
      entries.push_back(entry);
      // Replacing matches from_entries: a repeated key keeps its first position but takes its last
      // column.
      reference.add(entry.key, entry.column, true);
    }
    if (!c.distinct && c.length > 1) {  // a repeat at the very end too
      const VocabularyEntry repeat = entries.front();
      entries.push_back(repeat);
      reference.add(repeat.key, repeat.column, true);
    }
    SCOPED_TRACE(c.length);
    const ColumnVocabulary vocabulary = ColumnVocabulary::from_entries(std::move(entries));
    expect_matches(vocabulary, reference);
  }
}

TEST(NgramVocabularyTest, EqualityIgnoresOrderButNotColumnsOrKeys) {
  const NgramKey a = NgramKey::from_lanes({1, 2, 0, 0});
  const NgramKey b = NgramKey::from_lanes({2, 1, 0, 0});
  const NgramKey c = NgramKey::from_lanes({3, 0, 0, 0});
  const ColumnVocabulary forward = ColumnVocabulary::from_entries({{a, 0}, {b, 1}});
  ColumnVocabulary backward;
  // backward is built in the opposite order and with reserved capacity, so equality must ignore
  // both.
  backward.reserve(100);
  backward.emplace(b, 1);
  backward.emplace(a, 0);
  EXPECT_EQ(forward, backward);
  EXPECT_NE(forward, ColumnVocabulary::from_entries({{a, 0}, {b, 2}}));
  EXPECT_NE(forward, ColumnVocabulary::from_entries({{a, 0}, {c, 1}}));
  EXPECT_NE(forward, ColumnVocabulary::from_entries({{a, 0}}));
  // A default vocabulary and one built from an empty list are equal.
  EXPECT_EQ(ColumnVocabulary(), ColumnVocabulary::from_entries({}));
}

// The interleaved look-ups against column_of() one key at a time: present and
// absent keys mixed, batches shorter and longer than the look-ahead, a crowded
// index (the keys share few home slots) and an empty vocabulary.
TEST(NgramVocabularyTest, InterleavedLookUpsAnswerLikeOneByOne) {
  std::mt19937_64 random(7);
  for (const std::size_t vocabulary_size : {0u, 1u, 40u, 5000u}) {
    ColumnVocabulary vocabulary;
    // Repeated draws make some emplaces fail, so the vocabulary can hold fewer entries than
    // vocabulary_size.
    for (std::size_t i = 0; i < vocabulary_size; ++i) vocabulary.emplace(pooled_key(random, 20000), random() % 100000);
    for (const std::size_t count : {0u, 1u, 3u, 11u, 12u, 13u, 700u}) {
      std::vector<NgramKey> keys(count);
      // Queries come from a pool of 40000, twice the pool of stored keys, so most queried keys are
      // absent.
      for (NgramKey& key : keys) key = pooled_key(random, 40000);
      std::vector<std::pair<std::size_t, std::uint64_t>> one_by_one, interleaved;
      for (std::size_t i = 0; i < count; ++i) {
        if (const auto column = vocabulary.column_of(keys[i])) one_by_one.emplace_back(i, *column);
      }
      // for_each_column takes a count, a function giving the key at each index, and a callback for
      // each index whose key is present; the pairs are compared as ordered vectors, so the
      // callbacks must come in index order.
      vocabulary.for_each_column(
          count, [&](std::size_t i) { return keys[i]; },
          [&](std::size_t i, std::uint64_t column) { interleaved.emplace_back(i, column); });
      EXPECT_EQ(interleaved, one_by_one) << vocabulary_size << " entries, " << count << " keys";
      // 5000 draws over 20000 keys give about 4400 distinct keys, and 4400 of a 40000 query pool
      // is about 11 %; requiring more than 35 of 700 hits fails a look-up that finds almost
      // nothing.
      if (vocabulary_size >= 5000 && count >= 700) EXPECT_GT(one_by_one.size(), count / 20);  // about 11 % are present
    }
  }
}

}  // namespace
}  // namespace pre_processor
