#include "pre_processor/tokenizer/pretokenizer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pre_processor/common/logging.h"

namespace pre_processor::tokenizer {
namespace {

std::vector<std::string> pieces_of(std::string_view text) {
  std::vector<std::string> pieces;
  for_each_piece(text, [&](std::string_view piece) { pieces.emplace_back(piece); });
  return pieces;
}

// Splits that depend on the backtracking of the pattern, as a backtracking
// engine gives them.
TEST(Pretokenizer, SplitsLikeTheBacktrackingPattern) {
  struct Case {
    std::string_view text;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"", {}},
      {"Hello world", {"Hello", " world"}},
      // \s+(?!\S) leaves the last blank to lead the next piece, except at the end.
      {"x   y", {"x", "  ", " y"}},
      {"x   ", {"x", "   "}},
      {"  ", {"  "}},
      {"  ...x", {" ", " ...", "x"}},
      {" 12", {" ", "12"}},
      {"\xC2\xA0\xC2\xA0x", {"\xC2\xA0", "\xC2\xA0x"}},          // NBSP leads a word
      {"\xE3\x80\x80\xE3\x80\x80x", {"\xE3\x80\x80", "\xE3\x80\x80x"}},  // ideographic space
      {"a\xC2\x85\xC2\x85" "b", {"a", "\xC2\x85", "\xC2\x85" "b"}},    // NEL is a space, not a break
      {"\tx", {"\tx"}},
      // \s*[\r\n]+ ends after the last line break of a blank run.
      {"  \n  x", {"  \n", " ", " x"}},
      {"x\r\n\r\ny", {"x", "\r\n\r\n", "y"}},
      {" \n", {" \n"}},
      // Punctuation takes one leading blank and trailing breaks and slashes.
      {".\r\n/x", {".\r\n/", "x"}},
      {" !!\n\n/a", {" !!\n\n/", "a"}},
      // Numbers go in threes.
      {"1234567", {"123", "456", "7"}},
      {"A1B", {"A", "1", "B"}},
      // Upper runs, lower runs and contractions.
      {"aBC", {"a", "BC"}},
      {"ABc", {"ABc"}},
      {"HELLO'S", {"HELLO'S"}},
      {"don't STOP'LL", {"don't", " STOP'LL"}},
      {"a'\xC5\xBFx", {"a'\xC5\xBF", "x"}},  // long s folds to s
      {"\xC7\x85ungla", {"\xC7\x85ungla"}},  // title case letter
      // A combining mark may lead a piece and is itself a lower character:
      // after it, an upper-only run cannot complete the first alternative.
      {"\xCC\x81" "AB", {"\xCC\x81", "AB"}},
      {"\xCC\x81\xCC\x81" "a", {"\xCC\x81\xCC\x81" "a"}},
      // An ASCII run goes on into the letters, digits, spaces and punctuation
      // outside ASCII.
      {"caf\xC3\xA9s", {"caf\xC3\xA9s"}},
      {"AB\xC3\x89", {"AB\xC3\x89"}},
      {" \xC3\xA9t\xC3\xA9", {" \xC3\xA9t\xC3\xA9"}},
      {"12\xD9\xA3\xD9\xA4", {"12\xD9\xA3", "\xD9\xA4"}},
      {"x\xE2\x80\x94y", {"x", "\xE2\x80\x94y"}},
      {".\xE2\x80\x94!", {".\xE2\x80\x94!"}},
      {"  \xC2\xA0x", {"  ", "\xC2\xA0x"}},
      {"\n\xC2\x85\n", {"\n\xC2\x85\n"}},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x80\x82", {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xE3\x80\x82"}},
  };
  for (const Case& c : cases) EXPECT_EQ(pieces_of(c.text), c.pieces) << log::debug_form(c.text);
}

// Any bytes, UTF-8 or not, are tiled by non-empty pieces, which end where
// the general scanner ends them (runs of ASCII letters as long as a word
// window and longer included).
TEST(Pretokenizer, PiecesTileArbitraryBytes) {
  std::mt19937 random(20240611);
  const std::string alphabet[] = {"a", "Z", "1", " ", "\n", "\r", "'", "s", ".", "/", "\xC3\xA9",
                                  "\xCC\x81", "\xE3\x80\x80", "\xF0\x9F\x98\x80", "\xF0", "\x80", "\xFF",
                                  "bcdefgh", "IJKLMNO", "pqrstuvwxyz"};
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) text += alphabet[random() % std::size(alphabet)];
    std::string joined;
    for (const std::string& piece : pieces_of(text)) {
      ASSERT_FALSE(piece.empty());
      ASSERT_EQ(piece_end_by_scanner(text, joined.size()), joined.size() + piece.size()) << log::debug_form(text);
      joined += piece;
    }
    ASSERT_EQ(joined, text);
  }
}

// Runs of ASCII letters longer than the windows the fast path reads them in
// end where the general scanner ends them, whatever the run's length against
// the window, where the case changes inside it, what stops it and how near
// the end of the text it stops.
TEST(Pretokenizer, LongLetterRunsEndWhereTheScannerEnds) {
  const std::size_t run_lengths[] = {15, 16, 17, 31, 32, 33, 47, 48, 49, 100, 1000};
  const std::size_t upper_lengths[] = {0, 1, 15, 16, 17, 40};
  const std::string stops[] = {"", " x", "1", "\xC3\xA9", "\xCC\x81", "'s", "'S x", ".", "@", "[", "`", "{"};
  const auto letter = [](std::size_t i, char first) { return static_cast<char>(first + (i * 7) % 26); };
  for (const std::size_t run : run_lengths) {
    for (const std::size_t upper : upper_lengths) {
      for (const std::string& stop : stops) {
        std::string text;
        for (std::size_t i = 0; i < run; ++i) text += letter(i, i < upper ? 'A' : 'a');
        text += stop;
        EXPECT_EQ(piece_end(text, 0), piece_end_by_scanner(text, 0)) << log::debug_form(text);
      }
    }
  }
}

}  // namespace
}  // namespace pre_processor::tokenizer
