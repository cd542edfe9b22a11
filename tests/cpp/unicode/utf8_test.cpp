#include "pre_processor/unicode/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace pre_processor::unicode {
namespace {

// Bytes and the character they decode to.
struct Case {
  std::string_view bytes;
  char32_t code_point;
  std::uint32_t length;
};

TEST(Utf8, DecodesWellFormedAndReplacesIllFormedSequences) {
  const Case cases[] = {
      {"a", U'a', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\x80", kReplacementCharacter, 1},          // lone continuation byte
      {"\xC0\xAF", kReplacementCharacter, 1},      // overlong
      {"\xE0\x80\xAF", kReplacementCharacter, 1},  // overlong
      {"\xED\xA0\x80", kReplacementCharacter, 1},  // surrogate
      {"\xF4\x90\x80\x80", kReplacementCharacter, 1},  // above U+10FFFF
      {"\xF0\x9F\x98", kReplacementCharacter, 1},  // cut short
      {"\xFF", kReplacementCharacter, 1},
  };
  for (const Case& c : cases) {
    const DecodedChar d = decode_utf8(c.bytes, 0);
    EXPECT_EQ(d.code_point, c.code_point) << std::hex << static_cast<unsigned>(c.bytes[0] & 0xFF);
    EXPECT_EQ(d.length, c.length);
  }
}

TEST(Utf8, ValidationIsStrict) {
  const struct {
    std::string_view bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"plain ascii text, longer than one word", true},
      {"\xEF\xBF\xBD replacement character itself", true},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", true},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},
      {"\xf4\x8f\xbf\xbf", true},     // U+10FFFF
      {"caf\xC3", false},                // cut short after ASCII
      {"ascii ascii ascii \xED\xA0\x80", false},  // surrogate after a run of whole ASCII words
      {"\xF0\x9D\x94", false},
      {"\xc0\x80", false},              // overlong
      {"\xe0\x80\xaf", false},         // overlong
      {"\xed\xa0\x80", false},         // surrogate
      {"\xf4\x90\x80\x80", false},    // above U+10FFFF
      {"\xc3", false},                   // cut short
      {"\x80", false},                   // stray continuation
      {"\xe2\x82", false},
      {"\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(std::string(c.bytes));
}

// The character that ends a text, as trimming from the right reads it.
TEST(Utf8, DecodesTheLastCharacter) {
  const Case cases[] = {
      {"a", U'a', 1},
      {"x\xC3\xA9", 0xE9, 2},
      {"\xE3\x80\x80", 0x3000, 3},                // ideographic space
      {"ab\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xE2\x80\xA9\xC2\xA0", 0xA0, 2},          // the last of two characters
      {"a\x80", kReplacementCharacter, 1},          // lone continuation byte
      {"\x80\x80\x80\x80\x80", kReplacementCharacter, 1},  // more continuation bytes than a sequence holds
      {"\xE2\x82", kReplacementCharacter, 1},      // cut short
      {"\xED\xA0\x80", kReplacementCharacter, 1},  // surrogate
      {"\xC3\xA9\xA9", kReplacementCharacter, 1},  // one continuation byte too many
  };
  for (const Case& c : cases) {
    const DecodedChar d = decode_utf8_before(c.bytes, c.bytes.size());
    EXPECT_EQ(d.code_point, c.code_point) << ::testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(d.length, c.length) << ::testing::PrintToString(std::string(c.bytes));
  }
}

}  // namespace
}  // namespace pre_processor::unicode
