// What the long-piece encoder needs to know of a vocabulary beyond its ranks:
// how byte-pair merging builds each token, and which tokens start a text.
//
// Merging the bytes of a token T on their own either ends in T, by a last
// merge of two tokens (left, right) -- T's split -- or ends in several parts,
// and then T can never come out of merging a longer piece. Splits let the
// encoder replay how the right edge of one token and the left edge of the
// next were built, merge by merge, without merging the bytes again.
//
// The prefix trie finds every token that starts at a position of a text,
// shortest first, in one walk.
//
// Built once per vocabulary, on the first long piece (it takes a few tens of
// milliseconds and about 30 MB for o200k_base); immutable afterwards.
#pragma once

#include <cstdint>
#include <string_view>

#include "pre_processor/common/memory.h"
#include "pre_processor/tokenizer/tokenizer.h"

namespace pre_processor::tokenizer {

class Vocabulary;

class MergeStructure {
 public:
  static constexpr TokenId kNone = UINT32_MAX;

  struct Split {
    TokenId left = kNone;   // kNone for single bytes and for tokens no merge builds
    TokenId right = kNone;
  };

  explicit MergeStructure(const Vocabulary& vocabulary);

  // The split of a token; both halves kNone for a single byte or a token that
  // merging never builds.
  Split split(TokenId id) const { return splits_[id]; }
  // Whether merging the bytes of `id` alone ends in `id` (single bytes do).
  bool reachable(TokenId id) const { return reachable_[id] != 0; }

  // Calls fn(length, id) for every token that is a prefix of `text`, by
  // increasing length.
  template <class Fn>
  void for_each_prefix_token(std::string_view text, Fn&& fn) const {
    std::uint32_t node = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      node = child(node, static_cast<unsigned char>(text[i]));
      if (node == kNoNode) return;
      if (node_tokens_[node] != kNone) fn(i + 1, node_tokens_[node]);
    }
  }

 private:
  static constexpr std::uint32_t kNoNode = UINT32_MAX;

  struct Edge {
    std::uint32_t key;  // (parent << 8 | byte) + 1; 0 marks a free slot
    std::uint32_t child;
  };

  std::uint32_t child(std::uint32_t node, unsigned byte) const {
    if (node == 0) return root_children_[byte];
    const std::uint32_t key = (node << 8 | byte) + 1;
    for (std::size_t slot = edge_slot(key);; slot = (slot + 1) & edge_mask_) {
      const Edge edge = edges_[slot];
      if (edge.key == key) return edge.child;
      if (edge.key == 0) return kNoNode;
    }
  }
  std::size_t edge_slot(std::uint32_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> edge_shift_);
  }

  void build_trie(const Vocabulary& vocabulary);
  void build_splits(const Vocabulary& vocabulary);
  std::uint32_t add_child(std::uint32_t node, unsigned byte);

  Vec<Split> splits_;                  // by token id
  Vec<std::uint8_t> reachable_;        // by token id
  Vec<TokenId> node_tokens_;           // by trie node; kNone where no token ends
  Vec<std::uint32_t> root_children_;   // 256 entries
  Vec<Edge> edges_;                    // a power of two in size
  std::size_t edge_mask_ = 0;
  unsigned edge_shift_ = 64;
};

}  // namespace pre_processor::tokenizer
