// The cleaner's rewrite rules: two ordered tables of data.
//
// The training table strips artefacts that collected corpora carry (citation
// markers, wire-service credits and datelines, state abbreviations, section
// labels, time stamps, stock abstract openings, list numbering). The basic table
// repairs character-level damage (zero-width characters, no-break spaces,
// mis-decoded quotes, HTML entities and tags) and tidies blanks and line breaks.
// Patterns are written in the dialect of rule_dialect.h; compiled_rule.h applies them.
//
// Each table is compiled once per process, on first use, and then shared
// read-only by every cleaner and every thread.
#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include "pre_processor/cleaner/compiled_rule.h"

namespace pre_processor::cleaner {

inline constexpr std::size_t kTrainingRuleCount = 29;
inline constexpr std::size_t kBasicRuleCount = 21;

// In order of application: every rule sees the output of the one before.
extern const std::array<RuleSource, kTrainingRuleCount> kTrainingRules;
extern const std::array<RuleSource, kBasicRuleCount> kBasicRules;

// The compiled tables, built on first use under a one-time initialisation that
// is safe for concurrent callers; every call returns the same table.
std::shared_ptr<const RuleTable> training_table();
std::shared_ptr<const RuleTable> basic_table();

}  // namespace pre_processor::cleaner
