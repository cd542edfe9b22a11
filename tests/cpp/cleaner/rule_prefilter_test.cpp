#include "pre_processor/cleaner/rule_prefilter.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "../support/test_data.h"
#include "pre_processor/cleaner/cleaning_rules.h"
#include "pre_processor/cleaner/text_cleaner.h"

namespace pre_processor::cleaner {
namespace {

std::vector<const CompiledRule*> training_pipeline() {
  std::vector<const CompiledRule*> rules;
  for (const CompiledRule& rule : *training_table()) rules.push_back(&rule);
  for (const CompiledRule& rule : *basic_table()) rules.push_back(&rule);
  return rules;
}

// Every rule run in order on the text it is given, none skipped: the result
// the prefiltered cleaner must reproduce. `fired` receives the rules that
// rewrote the text.
std::string clean_rule_by_rule(const std::vector<const CompiledRule*>& rules, std::string_view text,
                               RuleMask* fired) {
  std::string current(text);
  String rewritten;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (rules[i]->apply(current, rewritten)) {
      current.assign(rewritten.data(), rewritten.size());
      *fired |= RuleMask{1} << i;
    }
  }
  return std::string(trim_cleaned_text(current));
}

std::vector<std::string> case_file_inputs() {
  std::vector<std::string> inputs;
  for (const std::string& line : testing::read_lines(PP_TEST_DATA_DIR "/cleaner/cases.tsv")) {
    if (line.empty() || line.front() == '#') continue;
    inputs.push_back(testing::parse_json_string(std::string_view(line).substr(0, line.find('\t'))));
  }
  return inputs;
}

// The prefilter's one claim: a rule outside its answer has no match in the
// text, and a rule inside it has one.
TEST(RulePrefilter, AnswersExactlyTheRulesThatMatch) {
  const std::vector<const CompiledRule*> rules = training_pipeline();
  const RulePrefilter prefilter(rules);
  ASSERT_EQ(prefilter.all_rules(), (RuleMask{1} << rules.size()) - 1);
  std::vector<std::string> texts = case_file_inputs();
  texts.insert(texts.end(), {"", "plain words only", "[1", "AP - ", "WASHINGTON, x", " 3]", "\xFF\xFE",
                             "x\nLONDON \u2014 y", "at 10:30 pm EST.", "&#39;&amp;<br/>", "a \n\n\n b"});
  ASSERT_GT(texts.size(), 50u);
  for (const std::string& text : texts) {
    const RuleMask mask = prefilter.rules_matching(text);
    for (std::size_t i = 0; i < rules.size(); ++i) {
      const bool matches = RE2::PartialMatch(text, rules[i]->regex());
      EXPECT_EQ(((mask >> i) & 1) != 0, matches) << "rule " << i << " on " << text;
    }
  }
}

// Texts in which an earlier rule's rewrite creates the match of a later rule:
// a deletion joins what it separated, a replacement brings new characters, or
// text moves to the start of the document where ^ holds.
TEST(RulePrefilter, RulesMatchingOnlyAfterARewriteStillApply) {
  const std::vector<const CompiledRule*> rules = training_pipeline();
  const RulePrefilter prefilter(rules);
  const TextCleaner cleaner(CleaningMode::Training);
  const std::vector<std::string> texts = {
      "x (A[12P) y",                  // a citation stub deleted inside a wire credit
      "[1]WASHINGTON, the city",      // a citation deleted in front of a dateline
      "[7]1. first item",             // ... in front of list numbering
      "a &amp;lt; b &amp;gt; c",     // an entity decoded into another entity
      "&amp;#39;s and &amp;#8212;",   // ... into a quote and a numeric reference
      "a \u200B b and c\u00A0\u00A0d",  // removed and replaced characters make a run of blanks
      "end<br>\nnext",                // a tag replaced by a blank before a line break
      "one\n\n<p>\nthree",            // a tag deleted between line breaks
      "x\n[3]DENVER, Colo. \u2014 y",  // a dateline after a line break, uncovered
      "(R[2]eu[4]ters) says",          // two deletions spell a wire service
  };
  for (const std::string& text : texts) {
    RuleMask fired = 0;
    const std::string expected = clean_rule_by_rule(rules, text, &fired);
    // A mask computed once on the input would skip a rule that does fire.
    EXPECT_NE(fired & ~prefilter.rules_matching(text), 0u) << "not adversarial: " << text;
    EXPECT_EQ(std::string_view(cleaner.clean(text)), expected) << text;
    const Vec<String> batch = cleaner.clean_batch(std::vector<String>{to_string(text)});
    EXPECT_EQ(std::string_view(batch[0]), expected) << text;
  }
}

// The prefiltered cleaner against every rule run in order, in both modes, on
// every stored case and on the cases glued together (more rules per text).
TEST(RulePrefilter, CleanerAgreesWithRuleByRuleOnStoredCases) {
  const std::vector<const CompiledRule*> training_rules = training_pipeline();
  std::vector<const CompiledRule*> basic_rules;
  for (const CompiledRule& rule : *basic_table()) basic_rules.push_back(&rule);
  const TextCleaner training(CleaningMode::Training);
  const TextCleaner inference(CleaningMode::Inference);
  std::vector<std::string> texts = case_file_inputs();
  const std::size_t stored = texts.size();
  for (std::size_t i = 0; i + 1 < stored; ++i) texts.push_back(texts[i] + "\n" + texts[i + 1]);
  for (const std::string& text : texts) {
    RuleMask fired = 0;
    EXPECT_EQ(std::string_view(training.clean(text)), clean_rule_by_rule(training_rules, text, &fired)) << text;
    EXPECT_EQ(std::string_view(inference.clean(text)), clean_rule_by_rule(basic_rules, text, &fired)) << text;
  }
}

}  // namespace
}  // namespace pre_processor::cleaner
