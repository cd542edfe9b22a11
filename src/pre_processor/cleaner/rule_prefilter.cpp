#include "pre_processor/cleaner/rule_prefilter.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <re2/re2.h>
#include <re2/set.h>

namespace pre_processor::cleaner {
namespace {

// Memory budget of the combined pass, mostly its lazily grown DFA cache. The
// patterns share many states; a budget a few times one rule's keeps the cache
// from thrashing on ordinary text, and a hostile text that still exhausts it
// falls back to running every rule.
constexpr int64_t kPrefilterMaxMemory = int64_t{64} << 20;

[[noreturn]] void fail_to_build(std::string_view pattern, std::string_view reason) {
  std::fprintf(stderr, "fatal: cleaning rule prefilter refuses /%.*s/: %.*s\n",
               static_cast<int>(pattern.size()), pattern.data(), static_cast<int>(reason.size()),
               reason.data());
  std::abort();
}

}  // namespace

struct RulePrefilter::Engine {
  explicit Engine(const RE2::Options& options) : set(options, RE2::UNANCHORED) {}
  RE2::Set set;
};

RulePrefilter::RulePrefilter(std::span<const CompiledRule* const> rules) {
  if (rules.size() > kMaxPrefilteredRules) fail_to_build("", "more than 64 rules");
  if (rules.empty()) return;
  // The rules' own options, so that the combined pass reads every pattern the
  // way its rule does; only the memory budget differs.
  RE2::Options options(rules.front()->regex().options());
  options.set_max_mem(kPrefilterMaxMemory);
  engine_ = std::make_unique<Engine>(options);
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const RE2& regex = rules[i]->regex();
    std::string error;
    if (engine_->set.Add(regex.pattern(), &error) != static_cast<int>(i)) {
      fail_to_build(regex.pattern(), error);
    }
    all_rules_ |= RuleMask{1} << i;
  }
  if (!engine_->set.Compile()) fail_to_build("", "the combined patterns do not compile");
}

RulePrefilter::RulePrefilter(RulePrefilter&&) noexcept = default;
RulePrefilter& RulePrefilter::operator=(RulePrefilter&&) noexcept = default;
RulePrefilter::~RulePrefilter() = default;

RuleMask RulePrefilter::rules_matching(std::string_view text) const {
  if (!engine_) return 0;
  // One buffer per thread: the pass runs once per document and rewrite.
  thread_local std::vector<int> matched;
  matched.clear();
  RE2::Set::ErrorInfo error{};
  const bool any = engine_->set.Match(re2::StringPiece(text.data(), text.size()), &matched, &error);
  if (error.kind != RE2::Set::kNoError) return all_rules_;
  if (!any) return 0;
  RuleMask mask = 0;
  for (const int rule : matched) mask |= RuleMask{1} << rule;
  return mask;
}

}  // namespace pre_processor::cleaner
