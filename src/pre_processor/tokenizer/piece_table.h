// A bounded, set-associative table from pieces to their tokens: the storage
// of the piece cache (piece_cache.h), one mechanism for each of its entry
// sizes.
//
// A piece hashes to a set of kPieceTableWays adjacent entries. Each entry
// counts its hits, up to kMaxPieceUses; a new piece takes an empty entry or
// the one with the fewest uses when that has none left, and otherwise only
// takes one use from it; every new piece also takes a use from one entry of
// its set, in turn. Pieces that keep coming back therefore stay, pieces no
// longer seen give way after a few misses of others even while the rest of
// their set changes all the time, and a stream of pieces seen once passes
// through one entry of a set instead of flushing all of them.
//
// The table starts with kFirstEntries entries and moves to kFullEntries once
// it has remembered half as many pieces and found again at least one in
// kRememberedPerHitToGrow of them: a thread that sees few pieces of its size
// stays small, and so does one whose pieces do not come back (random
// identifiers, base64), for which a large table would only be memory to
// fault in and to miss in. Pieces that come back only after more others than
// the small table holds (a corpus passed over again) never show as hits
// there, so a table whose pieces cost much more to merge than its full size
// costs to fault in also grows after kGrowAfterRemembered pieces. Entries lie
// in a HugePageBlock (see common/huge_page_block.h): filled at random, a table of 4 KiB pages costs a
// page fault per page, and probed at random, a TLB miss per look-up.
//
// Thread-safety: none; each thread has its own tables.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "pre_processor/common/equal_bytes.h"
#include "pre_processor/common/huge_page_block.h"
#include "pre_processor/common/prefetch.h"
#include "pre_processor/tokenizer/tokenizer.h"

namespace pre_processor::tokenizer {

inline constexpr std::size_t kPieceTableWays = 4;
inline constexpr std::uint8_t kMaxPieceUses = 3;
inline constexpr std::size_t kRememberedPerHitToGrow = 8;

// The first and last bytes of a piece and the words in between, with its length.
std::uint64_t hash_piece(std::string_view piece);

// Tables that grow on their hits alone.
inline constexpr std::size_t kNeverGrowWithoutHits = SIZE_MAX;

template <std::size_t kBytes, std::size_t kTokens, std::size_t kFirstEntries, std::size_t kFullEntries,
          std::size_t kGrowAfterRemembered = kNeverGrowWithoutHits>
class PieceTable {
 public:
  static constexpr std::size_t kMaxBytes = kBytes;
  static constexpr std::size_t kMaxTokens = kTokens;
  static constexpr std::size_t kFirst = kFirstEntries;
  static constexpr std::size_t kFull = kFullEntries;
  static constexpr std::size_t kGrowAfter = kGrowAfterRemembered;

  // Appends the tokens of `piece` (at most kMaxBytes; `hash` is its
  // hash_piece()) to `out` and returns true, or returns false when the table
  // does not hold it.
  bool append_cached(std::string_view piece, std::uint64_t hash, TokenSequence& out) {
    Entry* entry = find_in(set_for(hash), piece);
    if (entry == nullptr) return false;
    ++hits_;
    if (entry->uses < kMaxPieceUses) ++entry->uses;
    out.insert(out.end(), entry->tokens, entry->tokens + entry->count);
    return true;
  }

  // Asks the memory system for the set that append_cached(piece, hash) reads.
  // The start of each entry, where the compare reads, once per cache line.
  void prefetch(std::uint64_t hash) const {
    if (entry_count_ == 0) return;
    const Entry* set = static_cast<const Entry*>(block_.data()) + first_of_set(hash);
    for (std::size_t way = 0; way < kPieceTableWays; way += kEntriesPerLine) pre_processor::prefetch(set + way);
  }

  // Remembers the tokens of `piece` (at most kMaxBytes and kMaxTokens; `hash`
  // is its hash_piece()), or takes a use from the entry it would have taken.
  void remember(std::string_view piece, std::uint64_t hash, std::span<const TokenId> tokens);

  // Forgets every piece and gives the memory back.
  void clear() {
    block_ = HugePageBlock();
    entry_count_ = 0;
    remembered_ = 0;
    hits_ = 0;
    may_grow_ = true;
  }

 private:
  struct Entry {
    std::uint8_t length = 0;  // 0: an empty entry (pieces are never empty)
    std::uint8_t count = 0;
    std::uint8_t uses = 0;
    char bytes[kBytes];
    TokenId tokens[kTokens];
  };
  static_assert(std::has_single_bit(sizeof(Entry)) && sizeof(Entry) == 3 + kBytes + sizeof(TokenId) * kTokens,
                "entries tile cache lines without padding");
  static constexpr std::size_t kEntriesPerLine = sizeof(Entry) < kCacheLineBytes ? kCacheLineBytes / sizeof(Entry) : 1;
  static_assert(std::has_single_bit(kFirstEntries) && std::has_single_bit(kFullEntries) &&
                kFirstEntries >= kPieceTableWays && kFirstEntries < kFullEntries && kBytes < 256 && kTokens < 256);

  // The first of the kPieceTableWays entries of the set of the piece whose
  // hash_piece() is `hash`.
  Entry* set_for(std::uint64_t hash) {
    if (entry_count_ == 0) replace_entries(HugePageBlock(kFirstEntries * sizeof(Entry)), kFirstEntries);
    return static_cast<Entry*>(block_.data()) + first_of_set(hash);
  }
  // The index of that entry in the current table.
  std::size_t first_of_set(std::uint64_t hash) const {
    return ((hash * 0x9E3779B97F4A7C15ull) >> index_shift_) * kPieceTableWays;
  }
  static Entry* find_in(Entry* set, std::string_view piece);
  // The first empty entry of `set`, or else the one with the fewest uses.
  static Entry& least_used_in(Entry* set);
  // Moves every entry to a table of kFullEntries.
  void grow();
  // Makes `entries`, a table of `count` entries, the table and returns the
  // one it replaces.
  HugePageBlock replace_entries(HugePageBlock entries, std::size_t count) noexcept;

  HugePageBlock block_;  // entry_count_ zeroed entries; empty until the first look-up
  std::size_t entry_count_ = 0;
  unsigned index_shift_ = 64;   // 64 minus the log2 of the set count
  std::size_t remembered_ = 0;  // pieces written since the table was made
  std::size_t hits_ = 0;        // pieces found since the table was made
  bool may_grow_ = true;
};

template <std::size_t kBytes, std::size_t kTokens, std::size_t kFirstEntries, std::size_t kFullEntries,
          std::size_t kGrowAfterRemembered>
auto PieceTable<kBytes, kTokens, kFirstEntries, kFullEntries, kGrowAfterRemembered>::find_in(Entry* set,
                                                                                            std::string_view piece)
    -> Entry* {
  for (std::size_t way = 0; way < kPieceTableWays; ++way) {
    Entry& entry = set[way];
    if (entry.length == piece.size() && equal_bytes(entry.bytes, piece.data(), piece.size())) return &entry;
  }
  return nullptr;
}

template <std::size_t kBytes, std::size_t kTokens, std::size_t kFirstEntries, std::size_t kFullEntries,
          std::size_t kGrowAfterRemembered>
auto PieceTable<kBytes, kTokens, kFirstEntries, kFullEntries, kGrowAfterRemembered>::least_used_in(Entry* set)
    -> Entry& {
  Entry* least = set;
  for (std::size_t way = 0; way < kPieceTableWays; ++way) {
    Entry& entry = set[way];
    if (entry.length == 0) return entry;
    if (entry.uses < least->uses) least = &entry;
  }
  return *least;
}

template <std::size_t kBytes, std::size_t kTokens, std::size_t kFirstEntries, std::size_t kFullEntries,
          std::size_t kGrowAfterRemembered>
HugePageBlock PieceTable<kBytes, kTokens, kFirstEntries, kFullEntries, kGrowAfterRemembered>::replace_entries(
    HugePageBlock entries, std::size_t count) noexcept {
  entry_count_ = count;
  index_shift_ = 64 - static_cast<unsigned>(std::countr_zero(count / kPieceTableWays));
  return std::exchange(block_, std::move(entries));
}

template <std::size_t kBytes, std::size_t kTokens, std::size_t kFirstEntries, std::size_t kFullEntries,
          std::size_t kGrowAfterRemembered>
void PieceTable<kBytes, kTokens, kFirstEntries, kFullEntries, kGrowAfterRemembered>::grow() {
  const std::size_t small_count = entry_count_;
  // The new table is made before anything changes: when the system refuses
  // it, the small table stays in use as it was, for the rest of the thread.
  const HugePageBlock small = replace_entries(HugePageBlock(kFullEntries * sizeof(Entry)), kFullEntries);
  const Entry* small_entries = static_cast<const Entry*>(small.data());
  for (std::size_t i = 0; i < small_count; ++i) {
    const Entry& entry = small_entries[i];
    if (entry.length != 0) least_used_in(set_for(hash_piece(std::string_view(entry.bytes, entry.length)))) = entry;
  }
}

template <std::size_t kBytes, std::size_t kTokens, std::size_t kFirstEntries, std::size_t kFullEntries,
          std::size_t kGrowAfterRemembered>
void PieceTable<kBytes, kTokens, kFirstEntries, kFullEntries, kGrowAfterRemembered>::remember(
    std::string_view piece, std::uint64_t hash, std::span<const TokenId> tokens) {
  if (++remembered_ >= kFirstEntries / 2 && may_grow_ &&
      (hits_ * kRememberedPerHitToGrow >= remembered_ || remembered_ >= kGrowAfterRemembered)) {
    may_grow_ = false;  // once: a growth the system refuses is not asked for again
    grow();
  }
  Entry* set = set_for(hash);
  if (Entry& aged = set[remembered_ % kPieceTableWays]; aged.uses != 0) --aged.uses;
  Entry& entry = least_used_in(set);
  if (entry.length != 0 && entry.uses != 0) {
    --entry.uses;
    return;
  }
  entry.uses = 0;
  entry.length = static_cast<std::uint8_t>(piece.size());
  entry.count = static_cast<std::uint8_t>(tokens.size());
  std::memcpy(entry.bytes, piece.data(), piece.size());
  std::memcpy(entry.tokens, tokens.data(), tokens.size() * sizeof(TokenId));
}

}  // namespace pre_processor::tokenizer
