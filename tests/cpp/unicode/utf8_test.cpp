#include "pre_processor/unicode/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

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
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(std::string(c.bytes));
    std::vector<std::uint32_t> units(utf8_contents(c.bytes).code_points);
    EXPECT_EQ(decode_utf8(c.bytes, std::span<std::uint32_t>(units)), c.valid)
        << ::testing::PrintToString(std::string(c.bytes));
  }
}

// Code points in the units of every width that holds them.
template <class Unit>
std::vector<Unit> units_of(std::u32string_view code_points) {
  return std::vector<Unit>(code_points.begin(), code_points.end());
}

template <class Unit>
std::string encoded(std::u32string_view code_points) {
  const std::vector<Unit> units = units_of<Unit>(code_points);
  const Utf8Size size = utf8_size(std::span<const Unit>(units));
  EXPECT_EQ(size.unencodable, Utf8Size::kEncodable);
  std::string bytes(size.bytes, '\0');
  EXPECT_EQ(encode_utf8(std::span<const Unit>(units), bytes.data()), bytes.data() + bytes.size());
  return bytes;
}

template <class Unit>
std::u32string decoded(std::string_view bytes, std::size_t code_points) {
  std::vector<Unit> units(code_points);
  EXPECT_TRUE(decode_utf8(bytes, std::span<Unit>(units)));
  return std::u32string(units.begin(), units.end());
}

struct Transcoding {
  std::u32string code_points;
  std::string bytes;
  CodePointRange range;
};

// Short texts across the word-sized ASCII steps of the scans and the
// boundaries of each range, in the order of their ranges; then long ones made
// of them, which span several of the blocks that the counting loops sum over.
std::vector<Transcoding> transcodings() {
  std::vector<Transcoding> cases = {
      {U"", "", CodePointRange::Ascii},
      {U"\x7F plain ascii longer than a word", "\x7F plain ascii longer than a word", CodePointRange::Ascii},
      {U"caf\xE9 au lait, cr\xE8me \x80\xFF", "caf\xC3\xA9 au lait, cr\xC3\xA8me \xC2\x80\xC3\xBF", CodePointRange::Latin1},
      {U"\x100 \x7FF \x800 \x20AC words \xFFFF", "\xC4\x80 \xDF\xBF \xE0\xA0\x80 \xE2\x82\xAC words \xEF\xBF\xBF",
       CodePointRange::Bmp},
      {U"\xD7FF\xE000\xFFFD", "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD", CodePointRange::Bmp},  // around the surrogates
      {U"\x10000 emoji \x1F600 and \x10FFFF", "\xF0\x90\x80\x80 emoji \xF0\x9F\x98\x80 and \xF4\x8F\xBF\xBF",
       CodePointRange::Astral},
  };
  const std::size_t short_cases = cases.size();
  for (std::size_t last = 1; last < short_cases; ++last) {
    Transcoding long_case{U"", "", cases[last].range};
    for (int repeat = 0; repeat < 2000; ++repeat) {
      for (std::size_t i = 0; i <= last; ++i) {
        long_case.code_points += cases[i].code_points;
        long_case.bytes += cases[i].bytes;
      }
    }
    cases.push_back(std::move(long_case));
  }
  return cases;
}

// Texts in fixed-width units and in UTF-8, both ways.
TEST(Utf8, TranscodesFixedWidthUnitsBothWays) {
  for (const Transcoding& c : transcodings()) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes.substr(0, 40)));
    if (c.range <= CodePointRange::Latin1) EXPECT_EQ(encoded<std::uint8_t>(c.code_points), c.bytes);
    if (c.range <= CodePointRange::Bmp) EXPECT_EQ(encoded<std::uint16_t>(c.code_points), c.bytes);
    EXPECT_EQ(encoded<std::uint32_t>(c.code_points), c.bytes);

    const Utf8Contents contents = utf8_contents(c.bytes);
    EXPECT_EQ(contents.code_points, c.code_points.size());
    EXPECT_EQ(contents.range, c.range);
    if (c.range <= CodePointRange::Latin1) EXPECT_EQ(decoded<std::uint8_t>(c.bytes, c.code_points.size()), c.code_points);
    if (c.range <= CodePointRange::Bmp) EXPECT_EQ(decoded<std::uint16_t>(c.bytes, c.code_points.size()), c.code_points);
    EXPECT_EQ(decoded<std::uint32_t>(c.bytes, c.code_points.size()), c.code_points);

    // Units too narrow or too few or too many are refused, and never written past.
    std::vector<std::uint8_t> narrow(c.code_points.size());
    if (c.range > CodePointRange::Latin1) EXPECT_FALSE(decode_utf8(c.bytes, std::span<std::uint8_t>(narrow)));
    std::vector<std::uint32_t> wrong(c.code_points.size() + 1);
    EXPECT_FALSE(decode_utf8(c.bytes, std::span<std::uint32_t>(wrong)));
    if (!c.code_points.empty()) {
      EXPECT_FALSE(decode_utf8(c.bytes, std::span<std::uint32_t>(wrong).first(c.code_points.size() - 1)));
    }
  }
}

// Long text of words and spaces, as decoding takes it sixteen bytes at a
// time, with one sequence put in at every offset across a few blocks: the
// text decodes exactly when it is well-formed, to the code points that
// decoding one character at a time gives, whichever way the processor lets
// blocks be written. The words are of ASCII and Latin-1 characters, of one-
// and two-byte characters, or of one- to three-byte ones.
TEST(Utf8, DecodesLongTextWithAnySequenceAtAnyOffset) {
  const std::string word_sets[] = {
      "d\xC3\xA9j\xC3\xA0 vu, se\xC3\xB1or \xC3\xBF\xC2\xA0Gr\xC3\xB6\xC3\x9F""e ",
      "\xD0\xBC\xD0\xB8\xD1\x80 \xC3\xA9t\xC3\xA9, \xCE\xB1\xCE\xB2 text ",
      "\xE4\xB8\xAD\xE6\x96\x87 \xE6\x96\x87\xE6\x9C\xAC\xEF\xBC\x8C\xD0\xBC\xE0\xA4\x95 9 ",
  };
  const std::string_view sequences[] = {
      "\xC3\xA9", "\xDF\xBF", "\xE2\x82\xAC", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80",
      "\xEF\xBF\xBF", "\xF0\x9F\x98\x80", "x",  // well-formed
      "\x80", "\xBF\xBF", "\xC3", "\xC3x", "\xC0\x80", "\xC1\xBF", "\xE0\x80\xAF", "\xE0\x9F\xBF",
      "\xED\xA0\x80", "\xED\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80", "\xFF", "\xE2\x82", "\xE2x\x82",
      "\xE2\x82x",  // ill-formed
  };
  std::vector<BlockWrites> block_writes;
  for (BlockWrites writes : {BlockWrites::OneLaneAtATime, BlockWrites::ByShuffles}) {
    if (has_block_writes(writes)) block_writes.push_back(writes);
  }
  for (const BlockWrites writes : block_writes) {
    for (const std::string& words : word_sets) {
      for (const std::string_view sequence : sequences) {
        for (std::size_t offset = 0; offset < 48; ++offset) {
          std::string text = words + words + words;
          text.insert(offset, sequence);
          SCOPED_TRACE(::testing::PrintToString(text) + (writes == BlockWrites::ByShuffles ? " by shuffles" : ""));
          const bool valid = is_valid_utf8(text);
          std::u32string expected;
          for (std::size_t pos = 0; pos < text.size();) {
            const DecodedChar c = decode_utf8(text, pos);
            expected += c.code_point;
            pos += c.length;
          }
          const Utf8Contents contents = utf8_contents(text);
          std::vector<std::uint8_t> latin1(contents.code_points);
          std::vector<std::uint16_t> ucs2(contents.code_points);
          std::vector<std::uint32_t> ucs4(contents.code_points);
          const bool fits_latin1 = valid && contents.range <= CodePointRange::Latin1;
          const bool fits_ucs2 = valid && contents.range <= CodePointRange::Bmp;
          EXPECT_EQ(decode_utf8(text, std::span<std::uint8_t>(latin1), writes), fits_latin1);
          EXPECT_EQ(decode_utf8(text, std::span<std::uint16_t>(ucs2), writes), fits_ucs2);
          ASSERT_EQ(decode_utf8(text, std::span<std::uint32_t>(ucs4), writes), valid);
          if (valid) EXPECT_EQ(std::u32string(ucs4.begin(), ucs4.end()), expected);
          if (fits_ucs2) EXPECT_EQ(std::u32string(ucs2.begin(), ucs2.end()), expected);
          if (fits_latin1) EXPECT_EQ(std::u32string(latin1.begin(), latin1.end()), expected);
        }
      }
    }
  }
}

// Long text in code units, as encoding takes it eight units at a time, with
// one character put in at every offset across a few blocks, and cut at every
// length that ends in or after them: the bytes are those of the characters
// encoded one at a time. The words are of ASCII and Latin-1 characters, of
// one- and two-byte characters, of three-byte ones, or of all three.
TEST(Utf8, EncodesLongTextWithAnyCharacterAtAnyOffset) {
  const std::u32string word_sets[] = {
      U"d\xE9j\xE0 vu, se\xF1or \xFF\xA0Gr\xF6\xDF" U"e ",
      U"\x43C\x438\x440 \xE9t\xE9, \x3B1\x3B2 text ",
      U"\x4E2D\x6587\x6587\x672C\xFF0C\x3002\x3042\x3044",
      U"\x4E2D\x6587 \x6587\x672C\xFF0C\x43C\x915 9 ",
  };
  const char32_t characters[] = {U'x', 0x7F, 0x80, 0xFF, 0x100, 0x7FF, 0x800, 0x20AC, 0xD7FF, 0xE000, 0xFFFF, 0x1F600};
  const auto one_at_a_time = [](std::u32string_view code_points) {
    std::string bytes;
    for (const char32_t c : code_points) bytes += encoded<std::uint32_t>(std::u32string_view(&c, 1));
    return bytes;
  };
  for (const std::u32string& words : word_sets) {
    for (const char32_t character : characters) {
      for (std::size_t offset = 0; offset < 40; ++offset) {
        std::u32string text = words + words + words + words + words + words;
        text.insert(offset, 1, character);
        for (std::size_t length = offset; length <= offset + 24 && length <= text.size(); ++length) {
          const std::u32string_view cut = std::u32string_view(text).substr(0, length);
          const std::string expected = one_at_a_time(cut);
          SCOPED_TRACE(::testing::PrintToString(expected));
          const char32_t largest = *std::max_element(text.begin(), text.end());
          if (largest <= 0xFF) EXPECT_EQ(encoded<std::uint8_t>(cut), expected);
          if (largest <= 0xFFFF) EXPECT_EQ(encoded<std::uint16_t>(cut), expected);
          EXPECT_EQ(encoded<std::uint32_t>(cut), expected);
        }
      }
    }
  }
}

// Units without a UTF-8 form are found, the first of them wherever it is.
TEST(Utf8, FindsTheFirstUnitWithoutUtf8Form) {
  const struct {
    std::u32string code_points;
    std::size_t unencodable;
  } cases[] = {
      {U"\xD800 at the start", 0},
      {U"a lone low \xDC00 in the middle", 11},
      {U"at the end \xDBFF", 11},
      {U"\xDFFF\xD800 two", 0},
      {U"x\xD83D\xDE00", 1},  // a surrogate pair is two surrogates here
      {std::u32string(100'000, U'\xE9') + U"\xDC00", 100'000},  // in a later block of the counting loop
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unencodable);
    const std::vector<std::uint16_t> ucs2 = units_of<std::uint16_t>(c.code_points);
    const std::vector<std::uint32_t> ucs4 = units_of<std::uint32_t>(c.code_points);
    EXPECT_EQ(utf8_size(std::span<const std::uint16_t>(ucs2)).unencodable, c.unencodable);
    EXPECT_EQ(utf8_size(std::span<const std::uint32_t>(ucs4)).unencodable, c.unencodable);
    EXPECT_FALSE(has_utf8_form(std::span<const std::uint16_t>(ucs2)));
    EXPECT_FALSE(has_utf8_form(std::span<const std::uint32_t>(ucs4)));
    // Without its unencodable unit, the same text has a form.
    std::u32string kept = c.code_points;
    std::erase_if(kept, [](char32_t u) { return u >= 0xD800 && u <= 0xDFFF; });
    EXPECT_TRUE(has_utf8_form(std::span<const std::uint16_t>(units_of<std::uint16_t>(kept))));
    EXPECT_TRUE(has_utf8_form(std::span<const std::uint32_t>(units_of<std::uint32_t>(kept))));
  }
  const std::vector<std::uint32_t> above{U'a', 0x110000};
  EXPECT_EQ(utf8_size(std::span<const std::uint32_t>(above)).unencodable, 1u);
  EXPECT_FALSE(has_utf8_form(std::span<const std::uint32_t>(above)));
  const std::vector<std::uint32_t> highest{U'a', 0x10FFFF, 0xE000, 0xD7FF};
  EXPECT_TRUE(has_utf8_form(std::span<const std::uint32_t>(highest)));
  const std::vector<std::uint8_t> latin1{'a', 0xE9, 0xFF, 0x80};
  EXPECT_TRUE(has_utf8_form(std::span<const std::uint8_t>(latin1)));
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
