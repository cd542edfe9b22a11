#include "pre_processor/cleaner/text_cleaner.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pre_processor/unicode/utf8.h"
#include "../support/test_data.h"

namespace pre_processor::cleaner {
namespace {

struct CleaningCase {
  std::string input;
  std::string training;   // expected in the Training mode
  std::string inference;  // expected in the Inference mode
};

// Inputs that the rules leave alone come back as they are.
CleaningCase unchanged(std::string text) { return {text, text, text}; }

// cleaner/cases.tsv: the input and its results in the two modes, JSON strings
// separated by tabs; lines starting with # are notes.
const std::vector<CleaningCase>& cleaning_cases() {
  static const std::vector<CleaningCase> cases = [] {
    std::vector<CleaningCase> read;
    for (const std::string& line : testing::read_lines(PP_TEST_DATA_DIR "/cleaner/cases.tsv")) {
      if (line.empty() || line.front() == '#') continue;
      const std::size_t first_tab = line.find('\t');
      const std::size_t second_tab = line.find('\t', first_tab + 1);
      const std::string_view view(line);
      read.push_back({testing::parse_json_string(view.substr(0, first_tab)),
                      testing::parse_json_string(view.substr(first_tab + 1, second_tab - first_tab - 1)),
                      testing::parse_json_string(view.substr(second_tab + 1))});
    }
    return read;
  }();
  return cases;
}

TEST(TextCleaner, CleansEveryCaseInBothModes) {
  const TextCleaner training(CleaningMode::Training);
  const TextCleaner inference(CleaningMode::Inference);
  ASSERT_FALSE(cleaning_cases().empty());
  for (const CleaningCase& c : cleaning_cases()) {
    EXPECT_EQ(std::string_view(training.clean(c.input)), c.training) << "Training: " << c.input;
    EXPECT_EQ(std::string_view(inference.clean(c.input)), c.inference) << "Inference: " << c.input;
  }
}

TEST(TextCleaner, ModesAndSharedTables) {
  const TextCleaner training(CleaningMode::Training);
  const TextCleaner inference(CleaningMode::Inference);
  EXPECT_TRUE(training.is_training_mode());
  EXPECT_FALSE(inference.is_training_mode());
  EXPECT_EQ(static_cast<int>(CleaningMode::Training), 0);
  EXPECT_EQ(static_cast<int>(CleaningMode::Inference), 1);

  EXPECT_EQ(inference.training_rules(), nullptr);
  EXPECT_EQ(training.training_rules().get(), training_table().get());
  EXPECT_EQ(training.basic_rules().get(), basic_table().get());
  EXPECT_EQ(inference.basic_rules().get(), basic_table().get());

  std::vector<const RuleTable*> basic_seen(6);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < basic_seen.size(); ++t) {
    threads.emplace_back([&basic_seen, t] {
      const TextCleaner cleaner(t % 2 ? CleaningMode::Training : CleaningMode::Inference);
      basic_seen[t] = cleaner.basic_rules().get();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const RuleTable* seen : basic_seen) EXPECT_EQ(seen, basic_table().get());
}

TEST(TextCleaner, BatchMatchesSingleCleaningInInputOrder) {
  const TextCleaner cleaner(CleaningMode::Training);
  EXPECT_TRUE(cleaner.clean_batch(std::span<const String>()).empty());

  // Long enough that the pool splits it; neighbours differ so that a result
  // stored at the wrong position shows.
  Vec<String> texts;
  const auto& cases = cleaning_cases();
  for (std::size_t i = 0; i < 5000; ++i) {
    texts.push_back(to_string(cases[(i * 7) % cases.size()].input + " #" + std::to_string(i)));
  }
  const Vec<String> cleaned = cleaner.clean_batch(texts);
  ASSERT_EQ(cleaned.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(cleaned[i], cleaner.clean(texts[i])) << i;
  }
  const Vec<String> one = cleaner.clean_batch(std::span(texts.data(), 1));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], cleaner.clean(texts[0]));

  // The same texts in code units, as a batch of Python strs is read in place;
  // a lone surrogate in any of them refuses the batch.
  std::vector<std::vector<std::uint32_t>> units;
  std::vector<unicode::CodeUnitText> views;
  for (const String& text : texts) {
    units.emplace_back(unicode::utf8_contents(text).code_points);
    ASSERT_TRUE(unicode::decode_utf8(text, std::span<std::uint32_t>(units.back())));
  }
  for (const auto& text : units) views.push_back({text.data(), text.size(), unicode::CodeUnitText::Units::Ucs4});
  const Result<Vec<String>> from_units = cleaner.clean_batch(views);
  ASSERT_TRUE(from_units.ok());
  EXPECT_TRUE(*from_units == cleaned);
  const std::uint32_t lone_surrogate[] = {U'a', 0xD800};
  views[views.size() / 2] = {lone_surrogate, 2, unicode::CodeUnitText::Units::Ucs4};
  const Result<Vec<String>> refused = cleaner.clean_batch(views);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, unicode::kNoUtf8FormMessage);
}

// Bytes that are not UTF-8 cannot come from Python, but must not derail the
// cleaner: they stay where they are, are not trimmed, and the rules still work
// around them.
TEST(TextCleaner, InvalidUtf8PassesThrough) {
  const TextCleaner cleaner(CleaningMode::Training);
  EXPECT_EQ(cleaner.clean("\xFF AP - x"), "\xFF x");
  EXPECT_EQ(cleaner.clean("\x80 hi \xC3"), "\x80 hi \xC3");
  EXPECT_EQ(cleaner.clean(" \xE2\x80 "), "\xE2\x80");
  EXPECT_EQ(cleaner.clean("\xE2\x80 AB-x&amp;\xF0\x9F"), "\xE2\x80 x&\xF0\x9F");
}

std::string repeat(std::string_view piece, std::size_t count) {
  std::string text;
  text.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

std::string without_last(std::string text) {
  text.pop_back();
  return text;
}

// Texts built to make a backtracking engine, or a scan restarted at every
// position, take quadratic time. They must finish as quickly as ordinary text.
TEST(TextCleaner, HostileInputsOfOneMegabyte) {
  constexpr std::size_t kSize = 1 << 20;
  const TextCleaner training(CleaningMode::Training);
  const TextCleaner inference(CleaningMode::Inference);
  const std::string all_white_space =
      " \t\n\u000B\u000C\r\u0085\u00A0\u1680\u2000\u2005\u200A\u2028\u2029\u202F\u205F\u3000";
  const std::string credits = repeat("AP \u2014 ", kSize / 6);
  const std::string broken_citation = repeat(" 1", kSize / 2) + "]";
  const std::vector<CleaningCase> cases = {
      {repeat(all_white_space, kSize / all_white_space.size()), "", ""},
      {repeat("  \n", kSize / 3), "", ""},
      unchanged(repeat("A", kSize)),
      unchanged("x" + repeat("A", kSize) + "-"),
      unchanged(repeat("A ", kSize / 2) + "A"),
      unchanged(repeat("1234567890", kSize / 10)),
      unchanged(repeat("\u0663", kSize / 2)),
      {repeat("[1", kSize / 2), "", repeat("[1", kSize / 2)},
      {repeat("AB-", kSize / 3), "", repeat("AB-", kSize / 3)},
      {credits, "", without_last(credits)},
      // Only the last blank and number carry the bracket.
      {broken_citation, without_last(repeat("1 ", kSize / 2 - 1)), broken_citation.substr(1)},
      {repeat("\nAB ", kSize / 4), without_last(repeat("AB\n", kSize / 4)),
       without_last(repeat("AB\n", kSize / 4))},
      {repeat("&amp;", kSize / 5), repeat("&", kSize / 5), repeat("&", kSize / 5)},
  };
  for (const CleaningCase& c : cases) {
    EXPECT_TRUE(std::string_view(training.clean(c.input)) == c.training) << c.input.substr(0, 12);
    EXPECT_TRUE(std::string_view(inference.clean(c.input)) == c.inference) << c.input.substr(0, 12);
  }
}

}  // namespace
}  // namespace pre_processor::cleaner
