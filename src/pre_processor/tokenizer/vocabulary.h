// The byte-pair vocabulary: the byte string of every token id and the id
// (rank) of every token byte string.
//
// A vocabulary is made from its published file (one "base64-token rank" line
// per token); the built-in ones are embedded in the library and parsed by the
// factories of Encoding (encoding.h).
//
// Rank lookup is the inner loop of byte-pair encoding, so it has tables of
// its own: an open-addressing table of every token with one-byte tags (small
// enough to stay in cache, so that a miss rarely touches the slots) over
// 32-byte slots that hold a token's first 24 bytes, its length and its id;
// keys of up to eight bytes are compared as one word, longer ones up to 24
// bytes in the slot, and the few longer still in the arena. Merging, which
// starts from single bytes and their pairs, also has direct tables for one
// and two bytes.
//
// Thread-safety: a built Vocabulary is immutable; any thread may read it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pre_processor/common/equal_bytes.h"
#include "pre_processor/common/error.h"
#include "pre_processor/common/huge_page_allocator.h"
#include "pre_processor/common/load_word.h"
#include "pre_processor/common/memory.h"
#include "pre_processor/common/prefetch.h"
#include "pre_processor/tokenizer/merge_structure.h"
#include "pre_processor/tokenizer/tokenizer.h"

namespace pre_processor::tokenizer {

class Vocabulary {
 public:
  // A key's head word and its hash: what a look-up and its prefetch start
  // from (rank_key()).
  struct RankKey {
    std::uint64_t head;
    std::uint64_t hash;
  };

  // Returned by find_rank() for byte strings that are not tokens.
  static constexpr TokenId kNoRank = UINT32_MAX;

  // Parses a file of "base64-token rank" lines ending in '\n'. Refuses
  // malformed lines, duplicate ranks and duplicate tokens.
  static Result<Vocabulary> parse(std::string_view file);

  // Out of line: the lazily made merge structure is a type of vocabulary.cpp.
  Vocabulary(Vocabulary&&) noexcept;
  Vocabulary& operator=(Vocabulary&&) noexcept;
  ~Vocabulary();

  // The rank of a token's byte string, or kNoRank.
  TokenId find_rank(std::string_view bytes) const {
    if (bytes.size() <= 2) return short_rank(bytes);
    return find_in_slots(bytes, rank_key(bytes));
  }
  // The same with rank_key(bytes) at hand, for a caller that also asked for
  // prefetch_rank(bytes, key) and so computes the key once. Every token has
  // a slot, the shortest too, so that pieces of random lengths take one path
  // without a branch on the length to mispredict.
  TokenId find_rank(std::string_view bytes, const RankKey& key) const { return find_in_slots(bytes, key); }

  // What find_rank() and prefetch_rank() start from: the key's first bytes
  // as a word and its hash.
  static RankKey rank_key(std::string_view bytes) {
    const std::size_t n = bytes.size();
    const std::uint64_t head = head_word(bytes);
    return {head, hash_of(head, n, n > kHeadBytes ? load_word<std::uint64_t>(bytes.data() + n - kHeadBytes) : 0)};
  }
  // The same key, for bytes (at least one) that lie in a text ending at
  // `text_end`. Pieces have random lengths, which a branch per length class
  // mispredicts about once a piece; with eight bytes readable from the key's
  // start, as every key but those at a text's very end has, the words are
  // read whole and masked to the key's length instead.
  static RankKey rank_key(std::string_view bytes, const char* text_end) {
    if (text_end - bytes.data() < static_cast<std::ptrdiff_t>(kHeadBytes)) return rank_key(bytes);
    const std::size_t n = bytes.size();
    const std::uint64_t head =
        load_word<std::uint64_t>(bytes.data()) & (~std::uint64_t{0} >> (64 - 8 * std::min(n, kHeadBytes)));
    // The last eight bytes, which only a key longer than eight mixes in.
    const std::uint64_t last = load_word<std::uint64_t>(bytes.data() + std::max(n, kHeadBytes) - kHeadBytes);
    return {head, hash_of(head, n, last & -static_cast<std::uint64_t>(n > kHeadBytes))};
  }

  // find_rank() of one byte and of the two bytes at `pair`.
  TokenId byte_rank(char byte) const { return byte_ranks_[static_cast<unsigned char>(byte)]; }
  TokenId pair_rank(const char* pair) const { return pair_ranks_[load_word<std::uint16_t>(pair)]; }

  // Asks the memory system for what find_rank(bytes, key) will read, so that
  // the look-ups of several pieces wait for memory together.
  void prefetch_rank(std::string_view bytes, const RankKey& key) const {
    if (bytes.size() > longest_token_) return;
    const std::size_t group = key.hash >> slot_shift_;
    pre_processor::prefetch(tags_.data() + group);
    pre_processor::prefetch(slots_.data() + group);
  }

  // The byte string of an id; nullopt for ids that name no token (past the
  // highest rank, or a gap in the ranks).
  std::optional<std::string_view> token_bytes(TokenId id) const {
    if (id >= tokens_.size() || tokens_[id].length == 0) return std::nullopt;
    return std::string_view(token_data(tokens_[id]), tokens_[id].length);
  }

  // Appends the bytes of the tokens of `ids` to `out`, in order, and returns
  // true; returns false, with `out` as it was, when an id names no token.
  bool append_token_bytes(std::span<const TokenId> ids, String& out) const;

  // Number of tokens.
  std::size_t size() const { return token_count_; }
  // One past the highest id (ids in between may name no token).
  std::size_t id_count() const { return tokens_.size(); }

  // How merging builds each token, made on the first call (safe when several
  // threads ask at once); only pieces long enough for the backtracking
  // encoder need it.
  const MergeStructure& merge_structure() const;

  // Whether the long-piece encoder should take a piece of `bytes` bytes
  // rather than merging: yes once the merge structure exists, for a piece of
  // kBacktrackingAlwaysBytes or more, or once the pieces merged instead have
  // added up to kMergedLongBytesBudget. Building the structure costs tens of
  // milliseconds; merging a piece of a few hundred bytes, tens of
  // microseconds, and ordinary text has only a few such pieces. So a process
  // builds it only when long pieces are many or very long, and never pays
  // more than about twice the better choice.
  bool backtracking_pays(std::size_t bytes) const;
  static constexpr std::size_t kBacktrackingAlwaysBytes = 4096;
  static constexpr std::size_t kMergedLongBytesBudget = std::size_t{256} << 10;

 private:
  static constexpr std::size_t kHeadBytes = 8;
  // The arena ends in this many spare bytes, so that a token this long or
  // shorter is copied as one fixed-size block.
  static constexpr std::size_t kCopyBlockBytes = 16;

  // Decoding reads one of these per id, at random: a token of up to
  // kInlineBytes, as almost all that text uses are, is kept in it, so that it
  // costs one cache line and not a second one in the arena. The arena holds
  // every token, these too.
  static constexpr std::size_t kInlineBytes = 12;
  struct TokenBytes {
    // The token's bytes, zero-padded, when it has at most kInlineBytes; else
    // its offset in the arena, as the first four.
    char inline_bytes[kInlineBytes];
    std::uint32_t length;  // 0 for an id without token
  };
  static_assert(sizeof(TokenBytes) == kCopyBlockBytes && offsetof(TokenBytes, inline_bytes) == 0,
                "an inline token is copied as one block from the record's start");
  const char* token_data(const TokenBytes& token) const {
    if (token.length <= kInlineBytes) return token.inline_bytes;
    return arena_.data() + load_word<std::uint32_t>(token.inline_bytes);
  }
  // A key of up to kSlotKeyBytes, as almost all tokens are, is compared in
  // its slot alone: a compare that went to the key's bytes elsewhere would
  // wait for a second cache miss after the slot's.
  static constexpr std::size_t kSlotKeyBytes = 24;
  struct Slot {
    std::uint64_t head;                      // the first bytes, zero-padded
    char tail[kSlotKeyBytes - kHeadBytes];   // the next ones, when the key has at most kSlotKeyBytes
    std::uint32_t length;                    // 0 for an empty slot
    TokenId id;
  };
  static_assert(sizeof(Slot) == 32, "slots tile cache lines");
  // The bytes of the key of `slot` after its head.
  const char* slot_tail(const Slot& slot) const {
    if (slot.length <= kSlotKeyBytes) return slot.tail;
    return token_data(tokens_[slot.id]) + kHeadBytes;
  }

  Vocabulary() = default;

  TokenId short_rank(std::string_view bytes) const {
    if (bytes.size() == 2) return pair_rank(bytes.data());
    return bytes.size() == 1 ? byte_rank(bytes[0]) : kNoRank;
  }
  // find_rank() in the slots.
  TokenId find_in_slots(std::string_view bytes, const RankKey& key) const {
    const std::size_t length = bytes.size();
    if (length > longest_token_) return kNoRank;
    const std::uint64_t head = key.head;
    const std::uint8_t tag = tag_of(key.hash);
    for (std::size_t group = key.hash >> slot_shift_;; group = (group + kGroupSize) & slot_mask_) {
      const GroupMatch match = match_group(group, tag);
      for (std::uint32_t hits = match.tags; hits != 0; hits &= hits - 1) {
        const Slot& slot = slots_[(group + static_cast<unsigned>(std::countr_zero(hits))) & slot_mask_];
        if (slot.head == head && slot.length == length &&
            (length <= kHeadBytes ||
             equal_bytes(slot_tail(slot), bytes.data() + kHeadBytes, length - kHeadBytes)))
          return slot.id;
      }
      if (match.empty != 0) return kNoRank;
    }
  }

  // The first min(8, size) bytes as a little-endian word, zero-padded, read
  // without touching bytes past the end.
  static std::uint64_t head_word(std::string_view bytes) {
    const char* p = bytes.data();
    const std::size_t n = bytes.size();
    if (n >= 8) return load_word<std::uint64_t>(p);
    if (n >= 4)
      return load_word<std::uint32_t>(p) | std::uint64_t{load_word<std::uint32_t>(p + n - 4)} << (8 * (n - 4));
    if (n >= 2)
      return load_word<std::uint16_t>(p) | std::uint64_t{load_word<std::uint16_t>(p + n - 2)} << (8 * (n - 2));
    return n == 1 ? static_cast<unsigned char>(p[0]) : 0;
  }

  // The hash of a key of `length` bytes from its head word and, for a key
  // longer than kHeadBytes, its last kHeadBytes bytes as a word (else 0).
  static std::uint64_t hash_of(std::uint64_t head, std::size_t length, std::uint64_t last) {
    std::uint64_t x = head ^ (length * 0x9E3779B97F4A7C15ull) ^ (last * 0xC2B2AE3D27D4EB4Full);
    // The splitmix64 finalizer: every key bit reaches the index and the tag.
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
  }
  // Occupied slots have the high bit set; 0 marks an empty slot.
  static std::uint8_t tag_of(std::uint64_t hash) { return static_cast<std::uint8_t>(0x80 | (hash & 0x7F)); }

  struct GroupMatch {
    std::uint32_t tags;   // bit i: slot group + i has the tag
    std::uint32_t empty;  // bit i: slot group + i is empty
  };
  GroupMatch match_group(std::size_t group, std::uint8_t tag) const {
#if defined(__SSE2__)
    const __m128i tags = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tags_.data() + group));
    return {static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(tags, _mm_set1_epi8(static_cast<char>(tag))))),
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(tags, _mm_setzero_si128())))};
#else
    GroupMatch match{0, 0};
    for (std::size_t i = 0; i < kGroupSize; ++i) {
      match.tags |= std::uint32_t{tags_[group + i] == tag} << i;
      match.empty |= std::uint32_t{tags_[group + i] == 0} << i;
    }
    return match;
#endif
  }

  void build_rank_slots();

  Vec<char> arena_;          // every token's bytes, back to back
  Vec<TokenBytes> tokens_;   // indexed by id
  // Rank lookup for one and two bytes, for merging: direct tables.
  Vec<TokenId> byte_ranks_;  // 256 entries
  Vec<TokenId> pair_ranks_;  // 65536 entries, by the bytes as a native 16-bit word
  // Rank lookup for every token: open addressing, probed sixteen tags at a
  // time from the slot that the hash's high bits pick. The tags array repeats
  // its first kGroupSize entries at the end so that a group never wraps.
  // Every piece probes them at random: the slots lie in huge pages (the tags,
  // a few hundred KiB, stay under the size that takes them).
  static constexpr std::size_t kGroupSize = 16;
  HugePageVec<std::uint8_t> tags_;
  HugePageVec<Slot> slots_;  // a power of two in size
  std::size_t slot_mask_ = 0;
  unsigned slot_shift_ = 64;
  std::size_t token_count_ = 0;
  std::size_t longest_token_ = 0;  // bytes
  struct LazyMergeStructure;
  std::unique_ptr<LazyMergeStructure> merge_structure_;
};

}  // namespace pre_processor::tokenizer
