/*
 * Checks the Unicode property lookups against fixed expectations: general_category() on sample
 * code points, is_white_space() by scanning every code point, and the class predicates on a few
 * characters each. The tests share no state and can run in any order.
 */
#include "pre_processor/unicode/unicode_properties.h"

#include <gtest/gtest.h>

#include <vector>

namespace pre_processor::unicode {
namespace {

TEST(UnicodeProperties, GeneralCategoriesOfSampleCharacters) {
  using C = GeneralCategory;
  struct Case {
    char32_t cp;
    GeneralCategory category;
  };
  // The rows cover each category listed, plus two that must read as Cn: 0x10FFFF and 0x110000,
  // which lies past the Unicode range and must not fail. The version-marked rows pin the table's
  // Unicode version: a newer table would give 0x088F an assigned category and fail that row.
  const Case cases[] = {
      {U'a', C::Ll},      {U'Z', C::Lu},      {U'0', C::Nd},      {U' ', C::Zs},
      {U'\n', C::Cc},     {U'\'', C::Po},     {U'$', C::Sc},      {U'_', C::Pc},
      {0x01C5, C::Lt},    {0x02B0, C::Lm},    {0x65E5, C::Lo},    {0x0301, C::Mn},
      {0x0903, C::Mc},    {0x20DD, C::Me},    {0x0663, C::Nd},    {0x216B, C::Nl},
      {0x00B2, C::No},    {0x2028, C::Zl},    {0x2029, C::Zp},    {0x200B, C::Cf},
      {0xD800, C::Cs},    {0xE000, C::Co},    {0x10FFFF, C::Cn},  {0x110000, C::Cn},
      {0x1F600, C::So},   {0x0378, C::Cn},
      // New in Unicode 16.0.
      {0x1C89, C::Lu},    {0x1C8A, C::Ll},    {0x0897, C::Mn},    {0x10D50, C::Lu},
      // New in Unicode 15.1.
      {0x2EBF0, C::Lo},
      // Assigned only after Unicode 16.0.
      {0x088F, C::Cn},
  };
  // The code point in hex names the failing row.
  for (const Case& c : cases)
    EXPECT_EQ(general_category(c.cp), c.category) << std::hex << static_cast<unsigned>(c.cp);
}

TEST(UnicodeProperties, WhiteSpaceIsExactlyThePropertySet) {
  std::vector<char32_t> white_space;
  // The scan includes kMaxCodePoint, and the points are collected in ascending order. Comparing
  // whole vectors catches both a missing point and an extra one.
  for (char32_t cp = 0; cp <= kMaxCodePoint; ++cp)
    if (is_white_space(cp)) white_space.push_back(cp);
  const std::vector<char32_t> expected = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                          0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                          0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                          0x2029, 0x202F, 0x205F, 0x3000};
  EXPECT_EQ(white_space, expected);
}

TEST(UnicodeProperties, ClassPredicates) {
  EXPECT_TRUE(is_letter(U'a') && is_letter(0x01C5) && is_letter(0x02B0) && is_letter(0x65E5));
  // The first test gives 0x0301 as Mn and '_' as Pc, so is_letter must turn away marks and
  // connector punctuation.
  EXPECT_FALSE(is_letter(0x0301) || is_letter(U'1') || is_letter(U'_'));
  EXPECT_TRUE(is_mark(0x0301) && is_mark(0x0903) && is_mark(0x20DD));
  EXPECT_TRUE(is_number(U'7') && is_number(0x216B) && is_number(0x00B2));
  EXPECT_TRUE(is_decimal_digit(0x0663));
  // is_decimal_digit is narrower than is_number: 0x00B2 (No) and 0x216B (Nl) count as numbers
  // above, yet neither is a digit.
  EXPECT_FALSE(is_decimal_digit(0x00B2) || is_decimal_digit(0x216B));
  EXPECT_TRUE(is_alphanumeric(U'x') && is_alphanumeric(U'5'));
  EXPECT_FALSE(is_alphanumeric(U'-'));
  EXPECT_TRUE(is_uppercase_letter(U'Q') && is_lowercase_letter(U'q'));
}

}  // namespace
}  // namespace pre_processor::unicode
