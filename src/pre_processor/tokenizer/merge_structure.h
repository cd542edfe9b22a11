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
// The trie is built once per vocabulary, when long pieces make it pay (see
// Vocabulary::backtracking_pays; about 30 ms and 10 MiB for o200k_base, with
// the pair memo's 512 KiB). Splits are worked out one token at a time, when
// the encoder first asks for them, and kept; several threads may work out
// the same split at once and store the same answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "pre_processor/common/huge_page_allocator.h"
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

  // The split of a token of `vocabulary` (the one this was made from); both
  // halves kNone for a single byte or a token that merging never builds.
  Split split(const Vocabulary& vocabulary, TokenId id) const { return unpack(known(vocabulary, id)); }
  // Whether merging the bytes of `id` alone ends in `id` (single bytes do).
  bool reachable(const Vocabulary& vocabulary, TokenId id) const {
    return (known(vocabulary, id) & kReachableBit) != 0;
  }

  // Remembered verdicts on whether two tokens stand side by side in a merge
  // result: 1 or 0, or -1 when not remembered. Shared by every thread; an
  // entry is one word, so a racing store replaces it whole.
  int remembered_pair(TokenId left, TokenId right) const {
    const std::uint64_t key = pair_key(left, right);
    const std::uint64_t word = pair_memo_[pair_slot(key)].load(std::memory_order_relaxed);
    return (word >> 1) == key ? static_cast<int>(word & 1) : -1;
  }
  void remember_pair(TokenId left, TokenId right, bool compatible) const {
    const std::uint64_t key = pair_key(left, right);
    pair_memo_[pair_slot(key)].store(key << 1 | std::uint64_t{compatible}, std::memory_order_relaxed);
  }

  // Calls fn(length, id) for every token that is a prefix of `text`, by
  // increasing length. Returns how many bytes of `text` decided the answer:
  // the walk stopped at the last of them, which no token continues with; 0
  // when it ran to the end of `text` instead.
  template <class Fn>
  std::size_t for_each_prefix_token(std::string_view text, Fn&& fn) const {
    std::uint32_t node = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      node = child(node, static_cast<unsigned char>(text[i]));
      if (node == kNoNode) return i + 1;
      if (node_tokens_[node] != kNone) fn(i + 1, node_tokens_[node]);
    }
    return 0;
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

  // A split as one word: the known bit, the reachable bit, then each half
  // plus one (0 for kNone) in 31 bits.
  static constexpr std::uint64_t kKnownBit = std::uint64_t{1} << 63;
  static constexpr std::uint64_t kReachableBit = std::uint64_t{1} << 62;
  static constexpr unsigned kHalfBits = 31;
  static constexpr std::uint64_t kHalfMask = (std::uint64_t{1} << kHalfBits) - 1;

  static Split unpack(std::uint64_t word) {
    const auto half = [](std::uint64_t bits) { return bits == 0 ? kNone : static_cast<TokenId>(bits - 1); };
    return {half((word >> kHalfBits) & kHalfMask), half(word & kHalfMask)};
  }
  std::uint64_t known(const Vocabulary& vocabulary, TokenId id) const {
    const std::uint64_t word = splits_[id].load(std::memory_order_relaxed);
    return word != 0 ? word : work_out_split(vocabulary, id);
  }
  std::uint64_t work_out_split(const Vocabulary& vocabulary, TokenId id) const;

  // Pairs of ids below 2^31 give keys of 62 bits; the memo's empty word
  // (all ones) is no key shifted left.
  static std::uint64_t pair_key(TokenId left, TokenId right) {
    return (std::uint64_t{left} & kHalfMask) << 31 | (std::uint64_t{right} & kHalfMask);
  }
  static std::size_t pair_slot(std::uint64_t key) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kPairMemoBits));
  }

  void build_trie(const Vocabulary& vocabulary);
  void resize_edges(std::size_t capacity);
  std::uint32_t add_child(std::uint32_t node, unsigned byte);

  std::unique_ptr<std::atomic<std::uint64_t>[]> splits_;  // by token id; 0 until worked out
  // Verdicts on token pairs, direct-mapped: repetitive pieces ask about the
  // same few pairs again and again. 2^16 words, 512 KiB.
  static constexpr unsigned kPairMemoBits = 16;
  std::unique_ptr<std::atomic<std::uint64_t>[]> pair_memo_;
  Vec<TokenId> node_tokens_;           // by trie node; kNone where no token ends
  Vec<std::uint32_t> root_children_;   // 256 entries
  HugePageVec<Edge> edges_;            // a power of two in size; probed at random
  std::size_t edge_mask_ = 0;
  unsigned edge_shift_ = 64;
};

}  // namespace pre_processor::tokenizer
