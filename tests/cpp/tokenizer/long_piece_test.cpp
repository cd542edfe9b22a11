// The backtracking encoder against merging, on pieces long enough to take it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pre_processor/tokenizer/backtracking_encoder.h"
#include "pre_processor/tokenizer/byte_pair_encoder.h"
#include "pre_processor/tokenizer/encoding.h"
#include "pre_processor/tokenizer/vocabulary.h"
#include "tokenizer_fixtures.h"

namespace pre_processor::tokenizer {
namespace {

// Appends whole units until the size reaches `bytes`, so the text may run past it by less than one
// unit.
std::string repeated(std::string_view unit, std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += unit;
  return text;
}

// A fixed seed makes each run build the same text. Code points are drawn from first to last
// inclusive, and the last character may carry the text a few bytes past `bytes`.
std::string utf8_run(char32_t first, char32_t last, std::size_t bytes, unsigned seed) {
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < bytes)
    testing::append_utf8(text, first + static_cast<char32_t>(random() % (last - first + 1)));
  return text;
}

// Single bytes drawn from alphabet with a fixed seed; the alphabet must not be empty, or the
// modulo divides by zero.
std::string drawn_from(std::string_view alphabet, std::size_t bytes, unsigned seed) {
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < bytes) text += alphabet[random() % alphabet.size()];
  return text;
}

// The reference result: the merging encoder on the o200k_base vocabulary, appending to a fresh
// sequence.
TokenSequence by_merging(std::string_view piece) {
  TokenSequence ids;
  encode_piece_by_merging(Encoding::o200k_base().vocabulary(), piece, ids);
  return ids;
}

TokenSequence by_encoder(std::string_view piece) {
  TokenSequence ids;
  // A false return means the backtracking encoder did not take the piece; the expectation turns
  // that into a failure instead of a quiet comparison of partial ids.
  EXPECT_TRUE(encode_by_backtracking(Encoding::o200k_base().vocabulary(), piece, ids));
  return ids;
}

// Byte strings need not be pieces the split would make: merging is defined
// for any bytes, and hostile ones step back the most.
TEST(LongPiece, GivesTheTokensOfMerging) {
  // The random-bytes alphabet is built with an explicit length of 8, so its leading NUL byte is
  // kept; its bytes need not form UTF-8.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"one letter", std::string(3000, 'a')},
      {"one digit", std::string(1000, '7')},
      {"spaces", std::string(2000, ' ')},
      {"newlines and tabs", repeated("\n\t", 700)},
      {"a letter pair", repeated("ab", 900)},
      {"almost a run", repeated(std::string(37, 'a') + "b", 1500)},
      {"digits", drawn_from("0123456789", 1200, 1)},
      {"base64", drawn_from("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", 4000, 2)},
      {"two letters", drawn_from("ab", 2000, 3)},
      {"punctuation", drawn_from("!=-.,;:*#", 800, 4)},
      {"CJK", utf8_run(0x4E00, 0x4E80, 3000, 5)},
      {"Cyrillic", utf8_run(0x0430, 0x044F, 1500, 6)},
      {"mixed scripts", repeated("naïve東京한국어русскийالعربية👍🏽", 1600)},
      {"random bytes", drawn_from(std::string("\x00\x80\xff\xc3\xa9 a1", 8), 1500, 7)},
      {"a repeated word", repeated("tokenization", 2000)},
  };
  for (const auto& [name, piece] : cases) {
    SCOPED_TRACE(name);
    // SCOPED_TRACE adds the case name to any failure inside this turn.
    EXPECT_EQ(by_encoder(piece), by_merging(piece));
  }
}

TEST(LongPiece, RandomPiecesOfSmallAlphabetsGiveTheTokensOfMerging) {
  const std::vector<std::string> alphabets = {"ab", "abc ", "aaab", "0123456789", "etaoinshrdlu",
                                              "\xe4\xb8\x80\xe4\xba\x8c", "!!..--== ", "Aa1/"};
  // A fixed seed makes the 300 rounds repeatable, and the alphabets are taken in turn by round
  // number.
  std::mt19937 random(17);
  for (int round = 0; round < 300; ++round) {
    const std::string& alphabet = alphabets[round % alphabets.size()];
    std::string piece;
    // Target lengths run from 129 to 828 bytes; the last run may carry the piece further.
    const std::size_t length = 129 + random() % 700;
    while (piece.size() < length) {
      // Runs of one character mixed with random picks make both long tokens
      // and many step-backs likely.
      const char c = alphabet[random() % alphabet.size()];
      // One pick in three appends a run of 1 to 24 copies of the byte, the others a single byte.
      // Picks are single bytes even from the multi-byte alphabet, so those pieces are often not
      // valid UTF-8.
      piece.append(random() % 3 == 0 ? 1 + random() % 24 : 1, c);
    }
    // ASSERT stops at the first round that differs and prints its number.
    ASSERT_EQ(by_encoder(piece), by_merging(piece)) << "round " << round;
  }
}

}  // namespace
}  // namespace pre_processor::tokenizer
