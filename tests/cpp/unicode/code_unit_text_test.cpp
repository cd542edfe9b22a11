#include "pre_processor/unicode/code_unit_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pre_processor/unicode/utf8.h"

namespace pre_processor::unicode {
namespace {

template <class Unit>
CodeUnitText view_of(const std::vector<Unit>& units) {
  return {units.data(), units.size(), static_cast<CodeUnitText::Units>(sizeof(Unit))};
}

// The bytes that utf8_size() counts and encode_utf8() writes into exactly
// that many: what utf8_form() must give however it sizes its buffer.
template <class Unit>
std::string counted_encoding(const std::vector<Unit>& units) {
  std::string bytes(utf8_size(std::span<const Unit>(units)).bytes, '\0');
  encode_utf8(std::span<const Unit>(units), bytes.data());
  return bytes;
}

template <class Unit>
std::vector<Unit> repeated(std::u32string_view code_points, std::size_t times) {
  std::vector<Unit> units;
  for (std::size_t i = 0; i < times; ++i) units.insert(units.end(), code_points.begin(), code_points.end());
  return units;
}

// Texts of every width, short ones in the room of a reused buffer and long
// ones past it, one after the other through one buffer: a shorter text after
// a longer one must not keep any of the longer one's bytes. Both sizings give
// the counted encoding.
TEST(CodeUnitText, Utf8FormIsTheCountedEncodingWhateverTheBufferHeldBefore) {
  const std::size_t past_kept = kKeptUtf8BufferBytes;  // units: past the kept bytes at any width
  const std::vector<std::uint8_t> latin1_short = repeated<std::uint8_t>(U"caf\xE9 na\xEFve ", 3);
  const std::vector<std::uint8_t> latin1_long = repeated<std::uint8_t>(U"\xE9t\xE9 ", past_kept / 4);
  const std::vector<std::uint16_t> ucs2_short = repeated<std::uint16_t>(U"\x41F\x440\x438 \x4E2D\x6587 a", 5);
  const std::vector<std::uint16_t> ucs2_long = repeated<std::uint16_t>(U"\x41C\x438\x440 ", past_kept / 4);
  const std::vector<std::uint32_t> ucs4_short = repeated<std::uint32_t>(U"\x1F600 x\xE9\x4E2D", 4);
  const std::vector<std::uint32_t> ucs4_long = repeated<std::uint32_t>(U"\x1F600\x10FFFF", past_kept / 2);

  String reused;
  const auto check = [&](const auto& units) {
    const std::string expected = counted_encoding(units);
    const std::optional<std::string_view> form = utf8_form_in_reused_buffer(view_of(units), reused);
    ASSERT_TRUE(form.has_value());
    EXPECT_EQ(std::string(*form), expected);
    EXPECT_EQ(reused.size(), form->size());
    String own;
    const std::optional<std::string_view> counted = utf8_form(view_of(units), own);
    ASSERT_TRUE(counted.has_value());
    EXPECT_EQ(std::string(*counted), expected);
    EXPECT_EQ(own.size(), expected.size());
  };
  check(ucs2_long);
  check(latin1_short);
  check(ucs4_long);
  check(ucs2_short);
  check(latin1_long);
  check(ucs4_short);
  check(latin1_short);
  check(std::vector<std::uint16_t>{});

  // A lone surrogate has no form, short or long.
  for (const std::size_t times : {std::size_t{1}, past_kept}) {
    std::vector<std::uint16_t> units = repeated<std::uint16_t>(U"a\x41F", times);
    units.push_back(0xDC00);
    EXPECT_FALSE(utf8_form_in_reused_buffer(view_of(units), reused).has_value()) << times;
    String own;
    EXPECT_FALSE(utf8_form(view_of(units), own).has_value()) << times;
  }
}

}  // namespace
}  // namespace pre_processor::unicode
