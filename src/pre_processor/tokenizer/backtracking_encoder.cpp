#include "pre_processor/tokenizer/backtracking_encoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "pre_processor/common/equal_bytes.h"
#include "pre_processor/tokenizer/merge_structure.h"

namespace pre_processor::tokenizer {
namespace {

constexpr TokenId kNoRank = Vocabulary::kNoRank;

class PairChecker {
 public:
  PairChecker(const Vocabulary& vocabulary, const MergeStructure& merges)
      : vocabulary_(vocabulary), merges_(merges) {}

  // Whether merging the bytes of `left` then `right` on their own gives
  // exactly these two tokens; both must be reachable.
  bool compatible(TokenId left, TokenId right) {
    if (const int remembered = merges_.remembered_pair(left, right); remembered >= 0) return remembered != 0;
    const bool verdict = replay(left, right);
    merges_.remember_pair(left, right, verdict);
    return verdict;
  }

 private:
  // Walks the tokens that stood at the right edge of `left` and the left edge
  // of `right` while merging, in the order merging made them (by rank; the
  // left one first on equal ranks), and looks at every pair of edge tokens
  // that stood side by side: if their join is a token of lower rank than
  // both merges that would end the pairing, merging takes it and crosses the
  // boundary.
  bool replay(TokenId left, TokenId right) {
    right_edges_.clear();
    for (TokenId t = left; t != MergeStructure::kNone; t = merges_.split(vocabulary_, t).right) right_edges_.push_back(t);
    left_edges_.clear();
    for (TokenId t = right; t != MergeStructure::kNone; t = merges_.split(vocabulary_, t).left) left_edges_.push_back(t);
    std::size_t i = right_edges_.size() - 1;  // chains run from the token down to a byte
    std::size_t j = left_edges_.size() - 1;
    while (true) {
      const TokenId joined = joined_rank(right_edges_[i], left_edges_[j]);
      const TokenId next_left = i > 0 ? right_edges_[i - 1] : kNoRank;
      const TokenId next_right = j > 0 ? left_edges_[j - 1] : kNoRank;
      if (joined != kNoRank && joined < next_left && joined <= next_right) return false;
      if (i == 0 && j == 0) return true;
      if (next_left <= next_right) {
        --i;
      } else {
        --j;
      }
    }
  }

  TokenId joined_rank(TokenId a, TokenId b) {
    const std::string_view first = *vocabulary_.token_bytes(a);
    const std::string_view second = *vocabulary_.token_bytes(b);
    joined_.assign(first);
    joined_.append(second);
    return vocabulary_.find_rank(joined_);
  }

  const Vocabulary& vocabulary_;
  const MergeStructure& merges_;
  Vec<TokenId> right_edges_;
  Vec<TokenId> left_edges_;
  String joined_;
};

class DeadEnds {
 public:
  explicit DeadEnds(std::size_t positions) : bits_((positions >> 6) + 1, 0) {}
  void mark(std::size_t pos) { bits_[pos >> 6] |= std::uint64_t{1} << (pos & 63); }
  bool marked(std::size_t pos) const { return (bits_[pos >> 6] >> (pos & 63)) & 1; }

 private:
  Vec<std::uint64_t> bits_;
};

struct Candidate {
  std::uint32_t length;
  TokenId id;
};

// The tokens that start at a position depend only on the bytes that the trie
// walk read there. A long piece that repeats itself (a run of one character,
// a repeated word or digit group) has the walk read the same bytes at
// position after position, so a few remembered walks spare most of the
// walking, which is most of the encoder's time on such pieces: a run of
// dashes walks as deep as the longest run of dashes in the vocabulary at
// every position.
class PrefixWalkMemo {
 public:
  static constexpr std::size_t kEntries = 16;
  // Past the longest token of the built-in vocabulary, so that its walks
  // all fit.
  static constexpr std::size_t kMaxDecidingBytes = 256;

  void clear() {
    for (Entry& entry : entries_) entry.deciding = 0;
  }

  // The candidates at the start of `text`, when a remembered walk read the
  // same bytes, or read bytes that `text` is a beginning of (the walk over
  // `text` then ends with `text`, having found the candidates that fit in
  // it): valid until the next remember().
  std::optional<std::span<const Candidate>> find(std::string_view text) const {
    const Entry& entry = entries_[slot(text)];
    if (entry.deciding == 0) return std::nullopt;
    const std::size_t compared = std::min<std::size_t>(text.size(), entry.deciding);
    if (!equal_bytes(entry.bytes, text.data(), compared)) return std::nullopt;
    std::size_t count = entry.count;
    while (count > 0 && entry.candidates[count - 1].length > text.size()) --count;
    return std::span<const Candidate>(entry.candidates, count);
  }

  // Remembers the candidates of a walk that `deciding` bytes of `text`
  // decided (see MergeStructure::for_each_prefix_token), when they fit.
  void remember(std::string_view text, std::size_t deciding, const Vec<Candidate>& candidates) {
    if (deciding == 0 || deciding > kMaxDecidingBytes) return;
    Entry& entry = entries_[slot(text)];
    entry.deciding = static_cast<std::uint16_t>(deciding);
    entry.count = static_cast<std::uint16_t>(candidates.size());  // at most one per byte read
    std::memcpy(entry.bytes, text.data(), deciding);
    std::copy(candidates.begin(), candidates.end(), entry.candidates);
  }

 private:
  struct Entry {
    std::uint16_t deciding;  // 0: empty
    std::uint16_t count;
    char bytes[kMaxDecidingBytes];
    Candidate candidates[kMaxDecidingBytes];
  };

  static std::size_t slot(std::string_view text) {
    std::uint64_t head = 0;
    std::memcpy(&head, text.data(), std::min<std::size_t>(text.size(), sizeof head));
    return static_cast<std::size_t>((head * 0x9E3779B97F4A7C15ull) >> 60);
  }
  static_assert(kEntries == 16, "slot() keeps the hash's top four bits");

  Entry entries_[kEntries];
};

}  // namespace

bool encode_by_backtracking(const Vocabulary& vocabulary, std::string_view piece, TokenSequence& out) {
  const MergeStructure& merges = vocabulary.merge_structure();
  PairChecker pairs(vocabulary, merges);
  DeadEnds dead(piece.size() + 1);
  // The tokens taken so far are out[first..]: a step back finds where the
  // last one started from its length, so no stack of offsets grows with the
  // piece.
  const std::size_t first = out.size();
  Vec<Candidate> walked;
  // 37 KiB: on the heap rather than on a stack that may be small.
  const std::unique_ptr<PrefixWalkMemo> memo(new PrefixWalkMemo);
  memo->clear();
  std::size_t pos = 0;
  std::size_t below = SIZE_MAX;  // only tokens shorter than this fit at pos (after a step back)
  while (pos < piece.size()) {
    const std::string_view rest = piece.substr(pos);
    std::optional<std::span<const Candidate>> candidates = memo->find(rest);
    if (!candidates) {
      walked.clear();
      const std::size_t deciding = merges.for_each_prefix_token(rest, [&](std::size_t length, TokenId id) {
        walked.push_back({static_cast<std::uint32_t>(length), id});
      });
      memo->remember(rest, deciding, walked);
      candidates = std::span<const Candidate>(walked);
    }
    const TokenId before = out.size() > first ? out.back() : kNoRank;
    bool taken = false;
    for (std::size_t k = candidates->size(); k-- > 0;) {
      const Candidate c = (*candidates)[k];
      if (c.length >= below || dead.marked(pos + c.length) || !merges.reachable(vocabulary, c.id)) continue;
      if (before != kNoRank && !pairs.compatible(before, c.id)) continue;
      out.push_back(c.id);
      pos += c.length;
      below = SIZE_MAX;
      taken = true;
      break;
    }
    if (taken) continue;
    // Merging always gives a cut of compatible pairs, so this is reached
    // only for a vocabulary whose ranks do not grow along its merges.
    if (out.size() == first) return false;
    dead.mark(pos);
    below = vocabulary.token_bytes(out.back())->size();
    pos -= below;
    out.pop_back();
  }
  return true;
}

}  // namespace pre_processor::tokenizer
