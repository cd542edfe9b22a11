#include "pre_processor/tokenizer/piece_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pre_processor/tokenizer/byte_pair_encoder.h"
#include "pre_processor/tokenizer/pretokenizer.h"
#include "pre_processor/tokenizer/encoding.h"
#include "pre_processor/tokenizer/vocabulary.h"
#include "tokenizer_fixtures.h"

namespace pre_processor::tokenizer {
namespace {

// The tokens of a text without the cache: piece by piece, by merging.
TokenSequence uncached(std::string_view text) {
  TokenSequence ids;
  for_each_piece(text, [&](std::string_view piece) { encode_piece_by_merging(Encoding::o200k_base().vocabulary(), piece, ids); });
  return ids;
}

std::vector<std::string> texts_with_repeated_pieces() {
  std::vector<std::string> texts;
  for (const auto& c : testing::corpus_sample_cases()) texts.push_back(c.text);
  texts.resize(300);
  for (const auto& c : testing::tricky_cases()) texts.push_back(c.text);
  return texts;
}

// As many distinct made-up pieces of ten bytes (" q<round>zx<letters>"), each
// remembered once with two tokens, as the table of such pieces has entries;
// each round's pieces differ from every other round's and from any text's.
void flood_the_cache(char round) {
  PieceCache& cache = Encoding::o200k_base().piece_cache();
  const TokenSequence tokens = {1, 2};
  for (std::size_t i = 0; i < PieceCache::ShortPieces::kFull; ++i) {
    std::string piece = " q";
    piece += round;
    piece += "zx";
    for (std::size_t n = i, letter = 0; letter < 5; ++letter, n /= 26) piece += static_cast<char>('a' + n % 26);
    cache.remember(piece, PieceCache::hash(piece), tokens);
  }
}

// The pieces of `texts` that the table of short pieces may hold: those that are not tokens.
std::vector<std::string> cacheable_pieces(const std::vector<std::string>& texts) {
  std::vector<std::string> pieces;
  for (const std::string& text : texts)
    for_each_piece(text, [&](std::string_view piece) {
      if (piece.size() >= kMinCachedPieceBytes && piece.size() <= kMaxShortPieceBytes &&
          Encoding::o200k_base().vocabulary().find_rank(piece) == Vocabulary::kNoRank)
        pieces.emplace_back(piece);
    });
  return pieces;
}

std::size_t cached_count(const std::vector<std::string>& pieces) {
  std::size_t cached = 0;
  TokenSequence ignored;
  for (const std::string& piece : pieces)
    cached += Encoding::o200k_base().piece_cache().append_cached(piece, PieceCache::hash(piece), ignored);
  return cached;
}

TEST(PieceCache, ResultsAreTheSameColdWarmAndAfterEviction) {
  const auto texts = texts_with_repeated_pieces();
  std::vector<TokenSequence> expected;
  for (const std::string& text : texts) expected.push_back(uncached(text));

  Encoding::o200k_base().piece_cache().clear();
  for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(encode(texts[i]), expected[i]) << "cold, text " << i;
  for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(encode(texts[i]), expected[i]) << "warm, text " << i;
  const auto pieces = cacheable_pieces(texts);
  ASSERT_GT(pieces.size(), 100u);
  const std::size_t cached_before = cached_count(pieces);
  EXPECT_GT(cached_before, pieces.size() / 2);
  // Pieces in use outlast one stream of pieces seen once...
  flood_the_cache('a');
  EXPECT_GT(cached_count(pieces), cached_before / 2);
  // ...but not a stream that goes on, so the cache follows what the text is now.
  for (char round = 'b'; round < 'b' + 2 * kMaxPieceUses; ++round) flood_the_cache(round);
  EXPECT_LT(cached_count(pieces), cached_before / 2);
  for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(encode(texts[i]), expected[i]) << "evicted, text " << i;
}

TEST(PieceCache, KeepsOnlyPiecesThatFitAnEntry) {
  struct Case {
    std::size_t bytes, tokens;
    bool kept;
  };
  const Case cases[] = {
      {kMinCachedPieceBytes - 1, 2, false},
      {kMinCachedPieceBytes, 2, true},
      {kMaxShortPieceBytes, kMaxShortPieceTokens, true},
      {kMaxShortPieceBytes, kMaxShortPieceTokens + 1, false},
      {kMaxShortPieceBytes + 1, kMaxShortPieceTokens + 1, true},
      {kMaxMediumPieceBytes, kMaxMediumPieceTokens, true},
      {kMaxMediumPieceBytes, kMaxMediumPieceTokens + 1, false},
      {kMaxMediumPieceBytes + 1, kMaxMediumPieceTokens + 1, true},
      {kMaxCachedPieceBytes, kMaxCachedPieceTokens, true},
      {kMaxCachedPieceBytes, kMaxCachedPieceTokens + 1, false},
      {kMaxCachedPieceBytes + 1, 2, false},
  };
  for (const Case& c : cases) {
    PieceCache cache;
    const std::string piece(c.bytes, 'x');
    TokenSequence tokens(c.tokens);
    for (std::size_t i = 0; i < c.tokens; ++i) tokens[i] = static_cast<TokenId>(i * 31);
    const std::uint64_t hash = PieceCache::hash(piece);
    cache.remember(piece, hash, tokens);
    TokenSequence out = {9};
    EXPECT_EQ(cache.append_cached(piece, hash, out), c.kept) << c.bytes << " bytes, " << c.tokens << " tokens";
    if (!c.kept) continue;
    tokens.insert(tokens.begin(), 9);
    EXPECT_EQ(out, tokens);
    const std::string suffix = piece.substr(1);  // another piece
    EXPECT_FALSE(cache.append_cached(suffix, PieceCache::hash(suffix), out));
    cache.clear();
    EXPECT_FALSE(cache.append_cached(piece, hash, out));
  }
}

// A table starts small and grows once, when its pieces come back; growing
// keeps what it held.
template <class Table>
class PieceTableGrowth : public ::testing::Test {
 protected:
  static std::string piece(std::size_t i) {
    std::string text = "piece" + std::to_string(i);
    text.resize(Table::kMaxBytes, '.');
    return text;
  }
  static TokenSequence tokens(std::size_t i) { return TokenSequence{static_cast<TokenId>(i), 7}; }
  void remember(std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) table.remember(piece(i), hash_piece(piece(i)), tokens(i));
  }
  // The pieces below `end` that the table finds (finding them counts as hits).
  std::vector<std::size_t> held(std::size_t end) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < end; ++i) {
      TokenSequence out;
      if (table.append_cached(piece(i), hash_piece(piece(i)), out)) {
        EXPECT_EQ(out, tokens(i)) << i;
        found.push_back(i);
      }
    }
    return found;
  }

  Table table;
};
using AllTables = ::testing::Types<PieceCache::ShortPieces, PieceCache::MediumPieces, PieceCache::LongPieces>;
TYPED_TEST_SUITE(PieceTableGrowth, AllTables);

TYPED_TEST(PieceTableGrowth, KeepsItsPiecesWhenItGrows) {
  using Table = TypeParam;
  const std::size_t before_growth = Table::kFirst / 2 - 1;
  this->remember(0, before_growth);
  const std::vector<std::size_t> small = this->held(before_growth);
  ASSERT_GT(small.size(), before_growth / 2);

  this->remember(before_growth, before_growth + 1);  // the piece that makes it grow
  EXPECT_EQ(this->held(before_growth), small);

  const std::size_t many = 2 * Table::kFirst;
  this->remember(before_growth + 1, many);
  EXPECT_GT(this->held(many).size(), Table::kFirst);  // more than the small table could hold
}

TYPED_TEST(PieceTableGrowth, StaysSmallWhileItsPiecesDoNotComeBack) {
  using Table = TypeParam;
  const std::size_t many = std::min(2 * Table::kFirst, Table::kGrowAfter - 1);
  this->remember(0, many);
  EXPECT_LE(this->held(many).size(), Table::kFirst);
}

// A corpus passed over again brings its long pieces back only after more
// others than the small table holds: that table grows on their number.
using LongPieceTable = PieceTableGrowth<PieceCache::LongPieces>;
TEST_F(LongPieceTable, GrowsAfterManyPiecesEvenWhenNoneCameBack) {
  using Table = PieceCache::LongPieces;
  const std::size_t many = Table::kGrowAfter + 2 * Table::kFirst;
  remember(0, many);
  EXPECT_GT(held(many).size(), Table::kFirst);  // more than the small table could hold
}

}  // namespace
}  // namespace pre_processor::tokenizer
