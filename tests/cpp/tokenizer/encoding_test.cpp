#include "pre_processor/tokenizer/encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "small_encodings.h"

namespace pre_processor::tokenizer {
namespace {

struct EncodeCase {
  const Encoding& (*encoding)();
  const char* name;
  std::string text;
  TokenSequence ids;
};

// "abc" and "abcd" are pieces that are not tokens, so they go through the
// piece cache; the same bytes give other ids in the other encoding.
const std::vector<EncodeCase>& encode_cases() {
  static const std::vector<EncodeCase> cases = {
      {&testing::letters, "letters", "abc", {256, 99}},
      {&testing::shifted, "shifted", "abc", {2000, 1099}},
      {&testing::letters, "letters", "abcd", {256, 257}},
      {&testing::shifted, "shifted", "abcd", {2000, 1099, 1100}},
      {&testing::bytewise, "bytewise", "abcd", {97, 98, 99, 100}},
      {&testing::letters, "letters", "ab cd", {256, 32, 257}},
      {&testing::shifted, "shifted", "ab cd", {2000, 1032, 1099, 1100}},
  };
  return cases;
}

TEST(Encoding, EachEncodingGivesItsOwnIdsAlsoWhenTheyTakeTurnsOnOneThread) {
  // The second round finds the pieces of the first in this thread's cache.
  for (const char* round : {"cold", "warm"})
    for (const EncodeCase& c : encode_cases()) {
      EXPECT_EQ(c.encoding().encode(c.text), c.ids) << round << ", " << c.name << ": " << c.text;
      const std::vector<std::string_view> batch(3, c.text);
      for (const TokenSequence& ids : c.encoding().encode_batch(std::span<const std::string_view>(batch)))
        EXPECT_EQ(ids, c.ids) << round << ", batch, " << c.name << ": " << c.text;
    }
}

TEST(Encoding, DecodesWithItsOwnVocabulary) {
  struct Case {
    const Encoding& (*encoding)();
    TokenSequence ids;
    std::string text;
  };
  const Case cases[] = {
      {&testing::letters, {256, 99}, "abc"},
      {&testing::shifted, {2000, 1099}, "abc"},
      {&testing::shifted, {256, 99}, "[DECODE_ERROR: [256, 99]]"},  // ids of the other encoding
      {&testing::letters, {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string_view(c.encoding().decode(c.ids)), c.text) << c.text;
}

}  // namespace
}  // namespace pre_processor::tokenizer
