#include "pre_processor/tokenizer/merge_structure.h"

#include <algorithm>
#include <bit>

#include "pre_processor/tokenizer/vocabulary.h"

namespace pre_processor::tokenizer {
namespace {

// Keeps the edge table at most five eighths full.
constexpr std::size_t kEdgeLoadNumerator = 5;
constexpr std::size_t kEdgeLoadDenominator = 8;

// Merges the bytes of `token` on their own, lowest rank first and leftmost on
// equal ranks, and returns the last merge when it joins everything into one
// token; a Split of kNone otherwise.
MergeStructure::Split last_merge(const Vocabulary& vocabulary, std::string_view token) {
  Vec<std::uint32_t> starts(token.size() + 1);
  Vec<TokenId> parts(token.size());
  for (std::size_t i = 0; i <= token.size(); ++i) starts[i] = static_cast<std::uint32_t>(i);
  for (std::size_t i = 0; i < token.size(); ++i) parts[i] = vocabulary.find_rank(token.substr(i, 1));
  MergeStructure::Split last;
  while (parts.size() > 1) {
    std::size_t best = 0;
    TokenId best_rank = Vocabulary::kNoRank;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      const TokenId rank = vocabulary.find_rank(token.substr(starts[i], starts[i + 2] - starts[i]));
      if (rank < best_rank) {
        best_rank = rank;
        best = i;
      }
    }
    if (best_rank == Vocabulary::kNoRank) return {};
    last = {parts[best], parts[best + 1]};
    parts[best] = best_rank;
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    starts.erase(starts.begin() + static_cast<std::ptrdiff_t>(best) + 1);
  }
  return last;
}

}  // namespace

MergeStructure::MergeStructure(const Vocabulary& vocabulary) {
  build_splits(vocabulary);
  build_trie(vocabulary);
}

void MergeStructure::build_splits(const Vocabulary& vocabulary) {
  const std::size_t ids = vocabulary.id_count();
  splits_.assign(ids, Split{});
  reachable_.assign(ids, 0);
  for (TokenId id = 0; id < ids; ++id) {
    const auto bytes = vocabulary.token_bytes(id);
    if (!bytes) continue;
    if (bytes->size() == 1) {
      reachable_[id] = 1;
      continue;
    }
    splits_[id] = last_merge(vocabulary, *bytes);
    reachable_[id] = splits_[id].left != kNone;
  }
}

void MergeStructure::build_trie(const Vocabulary& vocabulary) {
  Vec<std::string_view> tokens;
  for (TokenId id = 0; id < vocabulary.id_count(); ++id)
    if (const auto bytes = vocabulary.token_bytes(id)) tokens.push_back(*bytes);
  std::sort(tokens.begin(), tokens.end());
  // Sorted tokens share their trie path with the one before for as long as
  // they share a prefix, so the nodes are counted exactly up front.
  std::size_t nodes = 1;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::size_t shared = 0;
    if (i > 0)
      while (shared < tokens[i].size() && shared < tokens[i - 1].size() &&
             tokens[i][shared] == tokens[i - 1][shared])
        ++shared;
    nodes += tokens[i].size() - shared;
  }
  std::size_t capacity = 16;
  while (capacity * kEdgeLoadNumerator < nodes * kEdgeLoadDenominator) capacity *= 2;
  edges_.assign(capacity, Edge{0, 0});
  edge_mask_ = capacity - 1;
  edge_shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
  root_children_.assign(256, kNoNode);
  node_tokens_.assign(1, kNone);
  node_tokens_.reserve(nodes);
  for (const std::string_view token : tokens) {
    std::uint32_t node = 0;
    for (const char byte : token) node = add_child(node, static_cast<unsigned char>(byte));
    node_tokens_[node] = vocabulary.find_rank(token);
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
  const std::uint32_t key = (node << 8 | byte) + 1;
  std::size_t slot = edge_slot(key);
  while (edges_[slot].key != 0) slot = (slot + 1) & edge_mask_;
  edges_[slot] = Edge{key, added};
  return added;
}

}  // namespace pre_processor::tokenizer
