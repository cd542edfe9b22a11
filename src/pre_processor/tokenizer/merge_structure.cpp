/*
 * Works out the merge facts the long-piece encoder reads. Each token's split comes from replaying
 * byte-pair merging on the token's own bytes, once, when it is first asked for. A byte trie over
 * every token sends the root's children through a 256-entry array and every deeper edge through an
 * open-addressed hash table with linear probing. The constructor fills the pair memo with all-ones
 * words, which match no key, and builds the trie. Splits stay 0 until known() calls
 * work_out_split.
 */
#include "pre_processor/tokenizer/merge_structure.h"

#include <bit>

#include "pre_processor/tokenizer/vocabulary.h"

namespace pre_processor::tokenizer {
namespace {

// Keeps the edge table at most five eighths full; it doubles from this size
// as the trie grows (o200k_base has about 420,000 nodes: 2^20 slots, 8 MiB).
constexpr std::size_t kEdgeLoadNumerator = 5;
constexpr std::size_t kEdgeLoadDenominator = 8;
constexpr std::size_t kInitialEdgeSlots = std::size_t{1} << 16;

// Merges the bytes of `token` on their own, lowest rank first and leftmost on
// equal ranks, and returns the last merge when it joins everything into one
// token; a Split of kNone otherwise.
MergeStructure::Split last_merge(const Vocabulary& vocabulary, std::string_view token) {
  // starts has one more entry than parts, so starts[i + 2] is the end of the pair that begins at
  // part i.
  Vec<std::uint32_t> starts(token.size() + 1);
  Vec<TokenId> parts(token.size());
  for (std::size_t i = 0; i <= token.size(); ++i) starts[i] = static_cast<std::uint32_t>(i);
  for (std::size_t i = 0; i < token.size(); ++i) parts[i] = vocabulary.find_rank(token.substr(i, 1));
  MergeStructure::Split last;
  while (parts.size() > 1) {
    std::size_t best = 0;
    TokenId best_rank = Vocabulary::kNoRank;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      // A pair's rank is the rank of the token its joined bytes spell. kNoRank is taken as larger
      // than any real rank, so only pairs that are tokens win.
      const TokenId rank = vocabulary.find_rank(token.substr(starts[i], starts[i + 2] - starts[i]));
      if (rank < best_rank) {
        best_rank = rank;
        best = i;
      }
    }
    // No adjacent pair forms a token, so merging ends in several parts and the token is
    // unreachable.
    if (best_rank == Vocabulary::kNoRank) return {};
    // The pair is noted before merging it. If "abc" merges [a,b,c] to [ab,c] to [abc], the split
    // is (ab, c).
    last = {parts[best], parts[best + 1]};
    parts[best] = best_rank;
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    starts.erase(starts.begin() + static_cast<std::ptrdiff_t>(best) + 1);
  }
  return last;
}

}  // namespace

MergeStructure::MergeStructure(const Vocabulary& vocabulary)
    : splits_(std::make_unique<std::atomic<std::uint64_t>[]>(vocabulary.id_count())),
      pair_memo_(std::make_unique<std::atomic<std::uint64_t>[]>(std::size_t{1} << kPairMemoBits)) {
  for (std::size_t i = 0; i < (std::size_t{1} << kPairMemoBits); ++i)
    pair_memo_[i].store(UINT64_MAX, std::memory_order_relaxed);
  build_trie(vocabulary);
}

std::uint64_t MergeStructure::work_out_split(const Vocabulary& vocabulary, TokenId id) const {
  const std::string_view bytes = *vocabulary.token_bytes(id);
  std::uint64_t word = kKnownBit;
  // A single byte is reachable with no split.
  if (bytes.size() == 1) {
    word |= kReachableBit;
  } else if (const Split split = last_merge(vocabulary, bytes); split.left != kNone) {
    // Each half is stored plus one, so 0 means kNone. The known bit keeps the word nonzero, so
    // known() does not work it out again.
    word |= kReachableBit | (std::uint64_t{split.left} + 1) << kHalfBits | (std::uint64_t{split.right} + 1);
  }
  // A relaxed store is enough because racing threads store the same word.
  splits_[id].store(word, std::memory_order_relaxed);
  return word;
}

void MergeStructure::build_trie(const Vocabulary& vocabulary) {
  resize_edges(kInitialEdgeSlots);
  root_children_.assign(256, kNoNode);
  node_tokens_.assign(1, kNone);
  for (TokenId id = 0; id < vocabulary.id_count(); ++id) {
    const auto token = vocabulary.token_bytes(id);
    // Ids without token bytes add no node.
    if (!token) continue;
    std::uint32_t node = 0;
    for (const char byte : *token) node = add_child(node, static_cast<unsigned char>(byte));
    node_tokens_[node] = id;
  }
}

void MergeStructure::resize_edges(std::size_t capacity) {
  HugePageVec<Edge> old = std::move(edges_);
  edges_.assign(capacity, Edge{0, 0});
  edge_mask_ = capacity - 1;
  // The shift keeps the top log2(capacity) bits of the multiplicative hash: 2^16 slots gives shift
  // 48.
  edge_shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
  for (const Edge edge : old) {
    // Key 0 marks a free slot and is not moved.
    if (edge.key == 0) continue;
    std::size_t slot = edge_slot(edge.key);
    while (edges_[slot].key != 0) slot = (slot + 1) & edge_mask_;
    edges_[slot] = edge;
  }
}

std::uint32_t MergeStructure::add_child(std::uint32_t node, unsigned byte) {
  if (const std::uint32_t existing = child(node, byte); existing != kNoNode) return existing;
  const auto added = static_cast<std::uint32_t>(node_tokens_.size());
  node_tokens_.push_back(kNone);
  if (node == 0) {
    root_children_[byte] = added;
    return added;
  }
  // The node count is at least the edge count, so checking it before inserting keeps the table at
  // most five eighths full.
  if (node_tokens_.size() * kEdgeLoadDenominator > edges_.size() * kEdgeLoadNumerator)
    resize_edges(2 * edges_.size());
  // Adding one keeps every key off 0, the free-slot marker.
  const std::uint32_t key = (node << 8 | byte) + 1;
  std::size_t slot = edge_slot(key);
  while (edges_[slot].key != 0) slot = (slot + 1) & edge_mask_;
  edges_[slot] = Edge{key, added};
  return added;
}

}  // namespace pre_processor::tokenizer
