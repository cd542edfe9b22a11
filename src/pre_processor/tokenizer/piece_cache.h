// A bounded cache of the tokens of pieces that are not tokens themselves,
// one per thread, kept across calls.
//
// Ordinary text repeats its multi-token pieces (rare words, numbers with
// their neighbours, runs of punctuation, words of scripts without spaces)
// again and again; looking them up costs one hash and one compare instead of
// a merge. The cache keeps them in three tables (piece_table.h), by length,
// each with entries no larger than its pieces need, so that a set of four
// entries is as few cache lines as can be:
// - pieces of kMinCachedPieceBytes to kMaxShortPieceBytes bytes with up to
//   kMaxShortPieceTokens tokens, in 32-byte entries: 2^18 of them, 8 MiB at
//   most, starting at 128 KiB. They are most of the pieces that are not
//   tokens: 119,000 distinct ones in the development corpus (16 MB), against
//   62,000 for the next table and 15,000 for the last. Each table holds more
//   than twice what a corpus of that size brings, so that repeated passes
//   over it merge almost nothing. Shorter pieces merge in fewer steps than a
//   look-up in a table this size takes, so they are not kept.
// - longer pieces up to kMaxMediumPieceBytes bytes with up to
//   kMaxMediumPieceTokens tokens, in 64-byte entries: 2^17 of them, 8 MiB at
//   most, starting at 256 KiB.
// - longer pieces up to kMaxCachedPieceBytes bytes with up to
//   kMaxCachedPieceTokens tokens, in 256-byte entries: 2^15 of them, 8 MiB at
//   most, starting at 64 KiB. Runs of letters of scripts written without
//   spaces make most of them; merging one costs microseconds, so this table
//   grows after kGrowLongPiecesAfter of them even when none came back yet.
// That is at most 24 MiB for each thread that has encoded a text, freed when
// the thread ends. Longer pieces, and pieces with more tokens than their
// table's entries hold, are not kept.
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
#include <type_traits>

#include "pre_processor/tokenizer/piece_table.h"
#include "pre_processor/tokenizer/tokenizer.h"

namespace pre_processor::tokenizer {

inline constexpr std::size_t kMinCachedPieceBytes = 6;
inline constexpr std::size_t kMaxShortPieceBytes = 13;
inline constexpr std::size_t kMaxShortPieceTokens = 4;
inline constexpr std::size_t kMaxMediumPieceBytes = 29;
inline constexpr std::size_t kMaxMediumPieceTokens = 8;
inline constexpr std::size_t kMaxCachedPieceBytes = 125;
inline constexpr std::size_t kMaxCachedPieceTokens = 32;
// Merging this many long pieces takes about 5 ms, several times what
// faulting in the full long-piece table does. Early, so that a corpus's first
// pass already fills the full table for its later ones.
inline constexpr std::size_t kGrowLongPiecesAfter = 2048;

class PieceCache {
 public:
  using ShortPieces = PieceTable<kMaxShortPieceBytes, kMaxShortPieceTokens, std::size_t{1} << 12, std::size_t{1} << 18>;
  using MediumPieces =
      PieceTable<kMaxMediumPieceBytes, kMaxMediumPieceTokens, std::size_t{1} << 12, std::size_t{1} << 17>;
  using LongPieces = PieceTable<kMaxCachedPieceBytes, kMaxCachedPieceTokens, std::size_t{1} << 8, std::size_t{1} << 15,
                                kGrowLongPiecesAfter>;

  // The calling thread's cache, serving the encoding that `owner` names
  // (never 0); emptied first when it served another one.
  static PieceCache& of_this_thread(std::uint64_t owner);

  // The hash that the calls below take with a piece: computed once for the
  // look-up, its prefetch and the piece's remembering (0 for the lengths the
  // cache never keeps, which no call hashes).
  static std::uint64_t hash(std::string_view piece) {
    const bool kept = piece.size() >= kMinCachedPieceBytes && piece.size() <= kMaxCachedPieceBytes;
    return kept ? hash_piece(piece) : 0;
  }

  // Appends the cached tokens of `piece` to `out` and returns true, or
  // returns false when the piece is not cached.
  bool append_cached(std::string_view piece, std::uint64_t hash, TokenSequence& out) {
    bool found = false;
    with_table_for(*this, piece.size(), [&](auto& table) { found = table.append_cached(piece, hash, out); });
    return found;
  }

  // Asks the memory system for what append_cached(piece, hash) reads.
  void prefetch(std::string_view piece, std::uint64_t hash) const {
    with_table_for(*this, piece.size(), [&](const auto& table) { table.prefetch(hash); });
  }

  // Remembers the tokens of `piece`, when they fit an entry.
  void remember(std::string_view piece, std::uint64_t hash, std::span<const TokenId> tokens) {
    with_table_for(*this, piece.size(), [&](auto& table) {
      if (tokens.size() <= std::remove_cvref_t<decltype(table)>::kMaxTokens) table.remember(piece, hash, tokens);
    });
  }

  // Forgets every piece.
  void clear();

 private:
  // Calls fn(table) with the table that keeps the pieces of `length` bytes,
  // if one does.
  template <class Cache, class Fn>
  static void with_table_for(Cache& cache, std::size_t length, Fn&& fn) {
    if (length < kMinCachedPieceBytes) return;
    if (length <= kMaxShortPieceBytes) return fn(cache.short_pieces_);
    if (length <= kMaxMediumPieceBytes) return fn(cache.medium_pieces_);
    if (length <= kMaxCachedPieceBytes) fn(cache.long_pieces_);
  }

  ShortPieces short_pieces_;
  MediumPieces medium_pieces_;
  LongPieces long_pieces_;
  std::uint64_t owner_ = 0;
};

}  // namespace pre_processor::tokenizer
