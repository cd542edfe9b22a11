#include "pre_processor/cleaner/text_cleaner.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <memory>
#include <utility>
#include <vector>

#include "pre_processor/cleaner/rule_prefilter.h"
#include "pre_processor/cleaner/unicode_classes.h"
#include "pre_processor/common/thread_pool.h"
#include "pre_processor/unicode/utf8.h"

namespace pre_processor::cleaner {
namespace {

constexpr std::string_view kTrimmedQuotes = "'\"";

// After a rewrite with at most this many rules left in the pipeline, the rules
// run without asking the prefilter again: one pass of the combined patterns
// costs more than the few searches left. (On the dev corpus most rewrites are
// the last basic rules', the blank and line-break tidying.)
constexpr std::size_t kRulesLeftNotWorthAsking = 4;

// The tables one mode uses, built on the first cleaner of that mode, and the
// prefilter over the mode's whole pipeline: the training rules, then the basic ones.
struct PatternSet {
  PatternSet(std::shared_ptr<const RuleTable> training_table, std::shared_ptr<const RuleTable> basic_table)
      : training(std::move(training_table)), basic(std::move(basic_table)), pipeline(pipeline_of(training, *basic)),
        prefilter(std::make_shared<const RulePrefilter>(pipeline)) {}

  static std::vector<const CompiledRule*> pipeline_of(const std::shared_ptr<const RuleTable>& training,
                                                      const RuleTable& basic) {
    std::vector<const CompiledRule*> rules;
    if (training) for (const CompiledRule& rule : *training) rules.push_back(&rule);
    for (const CompiledRule& rule : basic) rules.push_back(&rule);
    return rules;
  }

  std::shared_ptr<const RuleTable> training;
  std::shared_ptr<const RuleTable> basic;
  std::vector<const CompiledRule*> pipeline;
  std::shared_ptr<const RulePrefilter> prefilter;
};

const PatternSet& pattern_set(CleaningMode mode) {
  // Never destroyed: workers may still clean while the process exits.
  if (mode == CleaningMode::Training) {
    static const PatternSet* const training = new PatternSet(training_table(), basic_table());
    return *training;
  }
  static const PatternSet* const inference = new PatternSet(nullptr, basic_table());
  return *inference;
}

// RE2 takes a reader-writer lock on every search of its lazily built DFA, so
// pool workers sharing one compiled rule contend for that lock's cache line: a
// batch on two cores ran at 1.6x one core. Each worker therefore cleans batches
// with its own compilation of the mode's tables and prefilter, made on its
// first batch of that mode (about 10 ms) and kept for the life of the thread.
const PatternSet& worker_pattern_set(CleaningMode mode) {
  thread_local std::array<std::unique_ptr<const PatternSet>, 2> sets;
  auto& set = sets[static_cast<std::size_t>(mode)];
  if (!set) {
    set = std::make_unique<const PatternSet>(
        mode == CleaningMode::Training ? compile_table(kTrainingRules) : nullptr, compile_table(kBasicRules));
  }
  return *set;
}

bool is_white_space(char32_t code_point) {
  return std::any_of(kWhiteSpaceRanges.begin(), kWhiteSpaceRanges.end(),
                     [&](const CodePointRange& range) {
                       return code_point >= range.first && code_point <= range.last;
                     });
}

std::string_view trim_white_space(std::string_view text) {
  // Ill-formed bytes decode as U+FFFD, which is not white space: trimming stops there.
  while (!text.empty()) {
    const unicode::DecodedChar first = unicode::decode_utf8(text, 0);
    if (!is_white_space(first.code_point)) break;
    text.remove_prefix(first.length);
  }
  while (!text.empty()) {
    const unicode::DecodedChar last = unicode::decode_utf8_before(text, text.size());
    if (!is_white_space(last.code_point)) break;
    text.remove_suffix(last.length);
  }
  return text;
}

std::string_view trim_quotes(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kTrimmedQuotes);
  if (first == std::string_view::npos) return text.substr(text.size());
  const std::size_t last = text.find_last_not_of(kTrimmedQuotes);
  return text.substr(first, last - first + 1);
}

// The rules after `rule` in the pipeline.
RuleMask rules_after(std::size_t rule) {
  return rule + 1 >= kMaxPrefilteredRules ? RuleMask{0} : ~RuleMask{0} << (rule + 1);
}

// The rules after `rule` that may match the rewritten `text`.
RuleMask candidates_after_rewrite(const PatternSet& patterns, std::size_t rule, std::string_view text) {
  const std::size_t left = patterns.pipeline.size() - rule - 1;
  if (left <= kRulesLeftNotWorthAsking) return patterns.prefilter->all_rules();
  return patterns.prefilter->rules_matching(text);
}

// Applies the rules of the pipeline in order, skipping those the prefilter
// rules out. `current` views either the input or `buffer`; a rule that matches
// writes into `scratch`, which then trades places with `buffer`, so the whole
// pipeline needs at most two allocations. The prefilter's answer is only good
// for the text it saw, so after every rewrite the later rules are asked about
// again, or all run.
std::string_view apply_rules(const PatternSet& patterns, std::string_view text, String& buffer,
                             String& scratch) {
  std::string_view current = text;
  RuleMask candidates = patterns.prefilter->rules_matching(current);
  while (candidates != 0) {
    const auto rule = static_cast<std::size_t>(std::countr_zero(candidates));
    if (patterns.pipeline[rule]->apply(current, scratch)) {
      buffer.swap(scratch);
      current = buffer;
      candidates = candidates_after_rewrite(patterns, rule, current);
    }
    candidates &= rules_after(rule);
  }
  return current;
}

String clean_with(const PatternSet& patterns, std::string_view text) {
  String buffer;
  String scratch;
  const std::string_view current = apply_rules(patterns, text, buffer, scratch);

  const std::string_view trimmed = trim_cleaned_text(current);
  if (current.data() != buffer.data()) return to_string(trimmed);
  // The rules rewrote the text: trim the buffer in place and hand it over.
  buffer.erase(static_cast<std::size_t>(trimmed.data() - buffer.data()) + trimmed.size());
  buffer.erase(0, static_cast<std::size_t>(trimmed.data() - buffer.data()));
  return buffer;
}

}  // namespace

std::string_view trim_cleaned_text(std::string_view text) {
  return trim_quotes(trim_white_space(text));
}

TextCleaner::TextCleaner(CleaningMode mode)
    : training_rules_(pattern_set(mode).training),
      basic_rules_(pattern_set(mode).basic),
      mode_(mode) {}

String TextCleaner::clean(std::string_view text) const { return clean_with(pattern_set(mode_), text); }

Vec<String> TextCleaner::clean_batch(std::span<const String> texts) const {
  return pool::map(texts, [this](const String& text) {
    return clean_with(worker_pattern_set(mode_), text);
  });
}

Result<Vec<String>> TextCleaner::clean_batch(std::span<const unicode::CodeUnitText> texts) const {
  std::atomic<bool> unencodable{false};
  Vec<String> cleaned = pool::map(texts, [&](const unicode::CodeUnitText& text) {
    String out;
    const bool encodable = unicode::with_utf8_form(
        text, [&](std::string_view utf8) { out = clean_with(worker_pattern_set(mode_), utf8); });
    if (!encodable) unencodable.store(true, std::memory_order_relaxed);
    return out;
  });
  if (unencodable.load()) return unicode::no_utf8_form_refusal();
  return cleaned;
}

}  // namespace pre_processor::cleaner
