// Which rules of a pipeline can match a text, found in one pass over the text.
//
// Every rule is a full regex search over the text, and most texts are left
// alone by most rules. One RE2::Set over the same compiled patterns
// tells in a single pass which rules have a match anywhere in the text; a rule
// outside that answer cannot rewrite the text and is skipped.
//
// The answer holds for the text it was computed on and nothing else: after a
// rule rewrites the text, a later rule may match where it did not before (a
// deletion joins what it separated, a replacement brings new characters), so
// the prefilter is asked again on the rewritten text (see TextCleaner).
//
// Thread-safety: immutable after construction; any number of threads may ask.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "pre_processor/cleaner/compiled_rule.h"

namespace re2 {
class RE2;
}

namespace pre_processor::cleaner {

// One bit per rule, bit i for rule i of the pipeline.
using RuleMask = std::uint64_t;
inline constexpr std::size_t kMaxPrefilteredRules = 64;

class RulePrefilter {
 public:
  // Over the patterns of `rules`, in order, exactly as the rules compiled them.
  explicit RulePrefilter(std::span<const CompiledRule* const> rules);
  RulePrefilter(RulePrefilter&&) noexcept;
  RulePrefilter& operator=(RulePrefilter&&) noexcept;
  ~RulePrefilter();

  // The rules with at least one match in `text`. A rule outside the mask does
  // not match `text`; when the pass cannot decide (the engine ran out of its
  // memory budget on a hostile text), every rule is in the mask.
  RuleMask rules_matching(std::string_view text) const;

  // Every rule of the pipeline.
  RuleMask all_rules() const { return all_rules_; }

 private:
  struct Engine;
  std::unique_ptr<Engine> engine_;
  RuleMask all_rules_ = 0;
};

}  // namespace pre_processor::cleaner
