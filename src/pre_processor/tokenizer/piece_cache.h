// A bounded cache of the tokens of pieces that are not tokens themselves,
// one per thread, kept across calls.
//
// Ordinary text repeats its multi-token pieces (rare words, numbers with
// their neighbours, runs of punctuation) again and again; looking them up
// costs one hash and one compare instead of a merge. The cache holds
// kPieceCacheEntries entries of kPieceCacheEntryBytes bytes: at most 16 MiB
// for each thread that has encoded a text, freed when the thread ends. A
// thread starts with kFirstPieceCacheEntries entries (256 KiB) and moves to
// the full size once it has remembered half as many pieces, so a thread that
// sees few multi-token pieces stays small. The full table lives in huge pages
// where the system offers them (see common/huge_page_block.h): filled at
// random, a table of 4 KiB pages costs a page fault per page, and probed at
// random, a TLB miss per look-up.
// A quarter of a million entries hold the distinct multi-token pieces of
// about 15 MB of ordinary text, so repeated passes over a corpus of that size
// merge almost nothing. It is four-way set-associative: a piece hashes to a
// set of kPieceCacheWays entries (four adjacent cache lines). Each entry
// counts its hits, up to kMaxPieceUses; a new piece takes an empty entry or
// the one with the fewest uses when that has none left, and otherwise only
// takes one use from it. Pieces that keep coming back therefore stay, pieces
// no longer seen give way after a few misses of others, and a stream of
// pieces seen once passes through one entry of a set instead of flushing all
// of them: with one entry per hash, a sixth of the pieces of each later pass
// over the development corpus (17 %) had been evicted by a piece of the same
// hash, and merging them cost more than a quarter of the pass. Pieces longer
// than kMaxCachedPieceBytes or with more than kMaxCachedPieceTokens tokens
// are not kept.
//
// The cache only ever returns what merging gave for the same bytes with the
// vocabulary of the encoding it serves, so no result depends on its contents.
// It serves one encoding at a time: asked for by another, it is emptied first.
// Threads that encode with one encoding, as every caller of the built-in one
// does, never pay for that.
//
// Thread-safety: each thread has its own cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "pre_processor/common/huge_page_block.h"
#include "pre_processor/tokenizer/tokenizer.h"

namespace pre_processor::tokenizer {

inline constexpr std::size_t kPieceCacheEntries = std::size_t{1} << 18;
inline constexpr std::size_t kFirstPieceCacheEntries = std::size_t{1} << 12;
inline constexpr std::size_t kPieceCacheEntryBytes = 64;
inline constexpr std::size_t kPieceCacheWays = 4;
inline constexpr std::uint8_t kMaxPieceUses = 3;
inline constexpr std::size_t kMinCachedPieceBytes = 6;
inline constexpr std::size_t kMaxCachedPieceBytes = 29;
inline constexpr std::size_t kMaxCachedPieceTokens = 8;

class PieceCache {
 public:
  // The calling thread's cache, serving the encoding that `owner` names
  // (never 0); emptied first when it served another one.
  static PieceCache& of_this_thread(std::uint64_t owner);

  // Appends the cached tokens of `piece` to `out` and returns true, or
  // returns false when the piece is not cached.
  bool append_cached(std::string_view piece, TokenSequence& out);

  // Remembers the tokens of `piece`, when they fit an entry.
  void remember(std::string_view piece, std::span<const TokenId> tokens);

  // Forgets every piece.
  void clear();

 private:
  struct Entry {
    std::uint8_t length = 0;  // 0: an empty entry (pieces are never empty)
    std::uint8_t count = 0;
    std::uint8_t uses = 0;  // hits since it was written, less one per newer piece of its set
    char bytes[kMaxCachedPieceBytes];
    TokenId tokens[kMaxCachedPieceTokens];
  };
  static_assert(sizeof(Entry) == kPieceCacheEntryBytes);

  // The first of the kPieceCacheWays entries of the piece's set.
  Entry* set_for(std::string_view piece);
  // The entry of `piece` in `set`, or null.
  static Entry* find_in(Entry* set, std::string_view piece);
  // The first empty entry of `set`, or else the one with the fewest uses.
  static Entry& least_used_in(Entry* set);
  // Moves every entry to a table of kPieceCacheEntries.
  void grow();

  // Makes `entries`, a table of `count` entries, the cache's table and returns
  // the one it replaces.
  HugePageBlock replace_entries(HugePageBlock entries, std::size_t count) noexcept;
  Entry* entries() const { return static_cast<Entry*>(block_.data()); }

  HugePageBlock block_;  // entry_count_ zeroed entries; empty until the first lookup
  std::size_t entry_count_ = 0;
  unsigned index_shift_ = 64;  // 64 minus the log2 of the set count
  std::size_t remembered_ = 0;  // pieces written since the table was made
  std::uint64_t owner_ = 0;
};

}  // namespace pre_processor::tokenizer
