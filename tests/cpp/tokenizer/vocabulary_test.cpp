#include "pre_processor/tokenizer/vocabulary.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "pre_processor/common/logging.h"
#include "pre_processor/tokenizer/encoding.h"

namespace pre_processor::tokenizer {
namespace {

// find_rank() of `key` as the encoder asks for it: with the key read from a
// text, once with the key at the text's end and once followed by other
// bytes, which the key's words must leave out.
std::pair<TokenId, TokenId> rank_of_key_in_texts(const Vocabulary& v, std::string_view key) {
  const std::string followed = std::string(key) + "\xFFzz\x01 tail bytes";
  const std::string_view at_end_key = key;
  const std::string_view followed_key(followed.data(), key.size());
  return {v.find_rank(at_end_key, Vocabulary::rank_key(at_end_key, at_end_key.data() + at_end_key.size())),
          v.find_rank(followed_key, Vocabulary::rank_key(followed_key, followed.data() + followed.size()))};
}

TEST(Vocabulary, ParsesRanksAndTheirBytes) {
  // "a", "bc", "\xff\x00" with a gap at rank 2.
  auto parsed = Vocabulary::parse("YQ== 0\nYmM= 1\n/wA= 3\n");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  const Vocabulary& v = *parsed;
  EXPECT_EQ(v.size(), 3u);
  EXPECT_EQ(v.find_rank("a"), 0u);
  EXPECT_EQ(v.find_rank("bc"), 1u);
  EXPECT_EQ(v.find_rank(std::string_view("\xff\x00", 2)), 3u);
  EXPECT_EQ(v.find_rank("b"), Vocabulary::kNoRank);
  EXPECT_EQ(v.token_bytes(1), "bc");
  EXPECT_EQ(v.token_bytes(3), std::string_view("\xff\x00", 2));
  EXPECT_FALSE(v.token_bytes(2).has_value());
  EXPECT_FALSE(v.token_bytes(4).has_value());
  EXPECT_FALSE(v.token_bytes(UINT32_MAX).has_value());
}

// Keys of three and four bytes that differ only by a trailing zero byte, or
// are all zero bytes, keep apart; so do their neighbours that are no tokens.
TEST(Vocabulary, FindsShortKeysThatDifferByTrailingZeroBytes) {
  auto parsed = Vocabulary::parse(
      "YWJj 10\nYWJjAA== 11\nYWIA 12\nYWIAAA== 13\nAAAA 14\nAAAAAA== 15\nYWJjZA== 16\nYWJjZGVmZ2gA 17\n");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  const Vocabulary& v = *parsed;
  using namespace std::string_view_literals;
  const std::pair<std::string_view, TokenId> cases[] = {
      {"abc"sv, 10},           {"abc\0"sv, 11},         {"ab\0"sv, 12},
      {"ab\0\0"sv, 13},        {"\0\0\0"sv, 14},        {"\0\0\0\0"sv, 15},
      {"abcd"sv, 16},          {"abcdefgh\0"sv, 17},    {"abd"sv, Vocabulary::kNoRank},
      {"abc\1"sv, Vocabulary::kNoRank}, {"\0\0\0\0\0"sv, Vocabulary::kNoRank}, {"abcdefgh"sv, Vocabulary::kNoRank},
  };
  for (const auto& [key, rank] : cases) {
    EXPECT_EQ(v.find_rank(key), rank) << log::debug_form(key);
    EXPECT_EQ(rank_of_key_in_texts(v, key), std::pair(rank, rank)) << log::debug_form(key);
  }
}

TEST(Vocabulary, RefusesMalformedFiles) {
  for (std::string_view file : {"YQ== 0", "YQ==0\n", "YQ= 0\n", "Y!== 0\n", " 0\n", "YQ== x\n",
                                "YQ== 1x\n", "YQ== -1\n", "YQ== 4294967295\n", "YQ== 0\nYg== 0\n",
                                "YQ== 0\nYQ== 1\n"}) {
    EXPECT_FALSE(Vocabulary::parse(file).ok()) << file;
  }
}

TEST(Vocabulary, O200kBaseHasEveryRankBothWays) {
  const Vocabulary& v = Encoding::o200k_base().vocabulary();
  EXPECT_EQ(&v, &Encoding::o200k_base().vocabulary());
  ASSERT_EQ(v.size(), 199'998u);
  for (TokenId id = 0; id < 199'998; ++id) {
    const auto bytes = v.token_bytes(id);
    ASSERT_TRUE(bytes.has_value()) << id;
    ASSERT_EQ(v.find_rank(*bytes), id);
    ASSERT_EQ(rank_of_key_in_texts(v, *bytes), std::pair(id, id));
  }
  EXPECT_FALSE(v.token_bytes(199'998).has_value());
  EXPECT_EQ(v.token_bytes(24912), "hello");
  // Every single byte is a token, so every piece can be encoded.
  for (int b = 0; b < 256; ++b) EXPECT_NE(v.find_rank(std::string(1, static_cast<char>(b))), Vocabulary::kNoRank);
}

}  // namespace
}  // namespace pre_processor::tokenizer
