// A cleaning rule as written, and as compiled for use.
//
// A rule is a pattern in the dialect of rule_dialect.h and a replacement. Which
// rules there are lives apart, as data, in cleaning_rules.cpp; this is the
// machinery that applies any of them.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "pre_processor/common/memory.h"

namespace re2 {
class RE2;
}

namespace pre_processor::cleaner {

// A rule as written: a pattern and its replacement, a literal text in which $1
// stands for the text of capture group 1 (nothing when the group took no part).
struct RuleSource {
  std::string_view pattern;
  std::string_view replacement;
};

// A rule ready to apply. Immutable; safe to use from many threads at once.
class CompiledRule {
 public:
  // A rule that does not compile is a programming fault: the process stops with
  // a message naming the pattern.
  explicit CompiledRule(const RuleSource& source);
  CompiledRule(CompiledRule&&) noexcept;
  CompiledRule& operator=(CompiledRule&&) noexcept;
  ~CompiledRule();

  // Replaces every match in one left-to-right pass: at the leftmost position
  // where the pattern matches, the leftmost-first match is replaced, and the
  // scan goes on right after it. Replacements are never scanned again.
  // When the rule matches, `out` receives the rewritten text and the result is
  // true; otherwise the result is false and `out` is left alone, so a text the
  // rule does not touch is never copied. `text` must not view `out`.
  bool apply(std::string_view text, String& out) const;

  const RuleSource& source() const { return source_; }

  // The compiled pattern the rule searches with, word-boundary context included.
  const re2::RE2& regex() const { return *regex_; }

 private:
  static constexpr int kNoGroup = -1;
  struct ReplacementPiece {
    std::string_view literal;
    int group;  // the capture group to insert after `literal`, or kNoGroup
  };

  std::size_t start_of_search(std::string_view text, std::size_t resume) const;
  std::size_t match_start(std::string_view text, std::size_t found_at, std::size_t resume) const;

  RuleSource source_;
  std::unique_ptr<re2::RE2> regex_;
  std::vector<ReplacementPiece> replacement_;
  int submatch_count_ = 1;  // group 0 plus the groups the replacement needs
  bool starts_at_word_boundary_ = false;
};

using RuleTable = std::vector<CompiledRule>;

// A new compilation of a table. The process-wide tables of cleaning_rules.h are
// the ones cleaners share; a private compilation serves a thread that must not contend
// with others on the engine's internal lock (see TextCleaner::clean_batch).
std::shared_ptr<const RuleTable> compile_table(std::span<const RuleSource> sources);

}  // namespace pre_processor::cleaner
