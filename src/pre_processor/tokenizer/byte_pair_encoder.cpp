#include "pre_processor/tokenizer/byte_pair_encoder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <queue>

#include "pre_processor/tokenizer/backtracking_encoder.h"

namespace pre_processor::tokenizer {
namespace {

constexpr TokenId kNoRank = Vocabulary::kNoRank;

// Pieces up to this many bytes are merged by rescanning a small array for the
// lowest rank after each merge (quadratic, but with no allocation and few
// cache lines); longer ones go to the backtracking encoder, linear in practice,
// once its merge structure pays (Vocabulary::backtracking_pays), and to a
// merge with a priority queue until then.
constexpr std::size_t kLongPieceBytes = 128;

// Rescanning merge over parts kept in fixed arrays: start offsets, tokens, and
// the rank of joining each part with the next (the token the join makes).
// Pieces are a few bytes long, so a merge moves the parts after it by plain
// loops rather than calls. The piece is not a token itself, so the join of
// the last two parts is never looked up: for the short pieces that merge to
// two or three tokens, that is one look-up in three or four.
void merge_short(const Vocabulary& vocabulary, std::string_view piece, TokenSequence& out) {
  const std::size_t n = piece.size();
  const char* bytes = piece.data();
  std::array<std::uint32_t, kLongPieceBytes + 1> starts;
  std::array<TokenId, kLongPieceBytes> tokens;
  std::array<TokenId, kLongPieceBytes> ranks;
  for (std::size_t i = 0; i < n; ++i) {
    starts[i] = static_cast<std::uint32_t>(i);
    tokens[i] = vocabulary.byte_rank(bytes[i]);
    ranks[i] = i + 1 < n ? vocabulary.pair_rank(bytes + i) : kNoRank;
  }
  if (n == 2) ranks[0] = kNoRank;
  starts[n] = static_cast<std::uint32_t>(n);
  std::size_t parts = n;  // parts i in [0, parts), part i spans [starts[i], starts[i + 1])

  const auto joinable = [&](std::size_t i) {  // whether the join of parts i and i + 1 needs a look-up
    return i + 2 <= parts && !(i == 0 && parts == 2);
  };
  const auto joined = [&](std::size_t i) { return piece.substr(starts[i], starts[i + 2] - starts[i]); };
  while (parts > 1) {
    // The leftmost lowest rank, as the least of keys that hold a rank above
    // its index: a conditional move per part instead of a branch that the
    // ranks, which are random, mispredict.
    std::uint64_t least = std::uint64_t{ranks[0]} << 32;
    for (std::size_t i = 1; i + 1 < parts; ++i) least = std::min(least, std::uint64_t{ranks[i]} << 32 | i);
    const auto best = static_cast<std::uint32_t>(least);
    if (ranks[best] == kNoRank) break;
    // Part best absorbs part best + 1.
    tokens[best] = ranks[best];
    for (std::size_t i = best + 1; i + 1 < parts; ++i) {
      starts[i] = starts[i + 1];
      tokens[i] = tokens[i + 1];
      ranks[i] = ranks[i + 1];
    }
    starts[parts - 1] = starts[parts];
    --parts;
    // The joins on both sides of the merged part, hashed and asked for
    // together so that their look-ups overlap.
    const bool right = joinable(best);
    const bool left = best > 0 && joinable(best - 1);
    const Vocabulary::RankKey right_key = right ? Vocabulary::rank_key(joined(best)) : Vocabulary::RankKey{};
    const Vocabulary::RankKey left_key = left ? Vocabulary::rank_key(joined(best - 1)) : Vocabulary::RankKey{};
    if (right) vocabulary.prefetch_rank(joined(best), right_key);
    if (left) vocabulary.prefetch_rank(joined(best - 1), left_key);
    ranks[best] = right ? vocabulary.find_rank(joined(best), right_key) : kNoRank;
    if (best > 0) ranks[best - 1] = left ? vocabulary.find_rank(joined(best - 1), left_key) : kNoRank;
  }
  out.insert(out.end(), tokens.begin(), tokens.begin() + parts);
}

// The same merge order with a min-queue of (rank, start) candidates over a
// doubly linked list of parts. Stale candidates (a part that has been merged
// away or whose rank has changed) are skipped when they come up; ties in rank
// come out by start offset, that is leftmost first.
void merge_long(const Vocabulary& vocabulary, std::string_view piece, TokenSequence& out) {
  const std::size_t n = piece.size();
  constexpr std::uint32_t kEnd = UINT32_MAX;
  // Parts are named by their start offset.
  Vec<std::uint32_t> next(n), prev(n);
  Vec<TokenId> rank(n, kNoRank);
  Vec<TokenId> token(n);
  Vec<bool> alive(n, true);
  for (std::size_t i = 0; i < n; ++i) {
    token[i] = vocabulary.find_rank(piece.substr(i, 1));
    next[i] = i + 1 < n ? static_cast<std::uint32_t>(i + 1) : kEnd;
    prev[i] = i > 0 ? static_cast<std::uint32_t>(i - 1) : kEnd;
  }
  const auto part_end = [&](std::uint32_t part) { return next[part] == kEnd ? n : next[part]; };
  const auto joined_rank = [&](std::uint32_t part) {
    if (next[part] == kEnd) return kNoRank;
    return vocabulary.find_rank(piece.substr(part, part_end(next[part]) - part));
  };

  using Candidate = std::pair<TokenId, std::uint32_t>;
  Vec<Candidate> storage;
  storage.reserve(2 * n);
  std::priority_queue<Candidate, Vec<Candidate>, std::greater<>> queue(std::greater<>{},
                                                                        std::move(storage));
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    rank[i] = joined_rank(i);
    if (rank[i] != kNoRank) queue.emplace(rank[i], i);
  }
  while (!queue.empty()) {
    const auto [candidate_rank, part] = queue.top();
    queue.pop();
    if (!alive[part] || rank[part] != candidate_rank) continue;
    const std::uint32_t absorbed = next[part];
    alive[absorbed] = false;
    token[part] = candidate_rank;
    next[part] = next[absorbed];
    if (next[part] != kEnd) prev[next[part]] = part;
    rank[part] = joined_rank(part);
    if (rank[part] != kNoRank) queue.emplace(rank[part], part);
    if (prev[part] != kEnd) {
      const std::uint32_t before = prev[part];
      rank[before] = joined_rank(before);
      if (rank[before] != kNoRank) queue.emplace(rank[before], before);
    }
  }
  for (std::uint32_t part = 0; part != kEnd; part = next[part]) out.push_back(token[part]);
}

}  // namespace

void encode_piece(const Vocabulary& vocabulary, std::string_view piece, TokenSequence& out) {
  if (const TokenId whole = vocabulary.find_rank(piece); whole != kNoRank) {
    out.push_back(whole);
    return;
  }
  merge_piece(vocabulary, piece, out);
}

void merge_piece(const Vocabulary& vocabulary, std::string_view piece, TokenSequence& out) {
  if (piece.size() <= kLongPieceBytes) {
    merge_short(vocabulary, piece, out);
  } else if (!vocabulary.backtracking_pays(piece.size()) || !encode_by_backtracking(vocabulary, piece, out)) {
    merge_long(vocabulary, piece, out);
  }
}

void encode_piece_by_merging(const Vocabulary& vocabulary, std::string_view piece, TokenSequence& out) {
  if (const TokenId whole = vocabulary.find_rank(piece); whole != kNoRank) {
    out.push_back(whole);
  } else if (piece.size() <= kLongPieceBytes) {
    merge_short(vocabulary, piece, out);
  } else {
    merge_long(vocabulary, piece, out);
  }
}

}  // namespace pre_processor::tokenizer
