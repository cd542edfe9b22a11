// An encoding: a byte-pair vocabulary together with the rule that splits a
// text into the pieces that are encoded one by one.
//
// Encoding a text is tiktoken's `encode_ordinary` with the encoding's
// vocabulary and split rule: no Unicode normalization, no special tokens
// (text spelling "<|endoftext|>" is ordinary text), each piece byte-pair
// encoded on its own. Encoding never fails; decoding never fails either (an
// id list whose bytes are not UTF-8 yields a marker text).
//
// o200k_base is the one encoding built in: its vocabulary file is embedded in
// the library (cmake/EmbedVocabulary.cmake) and parsed on first use, and its
// split rule is the pretokenizer's. Another built-in encoding is one more
// embedded file, one more factory beside o200k_base() and, when its split rule
// differs, a piece splitter of its own. The counting code takes the encoding
// it tokenizes with as a parameter; fitted models do not record it, so the
// caller keeps fitting and transforming with one encoding.
//
// Pieces that are not tokens themselves go through the calling thread's piece
// cache, which serves one encoding at a time (it is emptied when a thread
// switches encodings), so an encoding never receives another one's ids.
//
// Thread-safety: an Encoding is immutable once made; any number of threads
// may encode and decode with it at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "pre_processor/common/error.h"
#include "pre_processor/common/memory.h"
#include "pre_processor/tokenizer/flat_token_batch.h"
#include "pre_processor/tokenizer/piece_cache.h"
#include "pre_processor/tokenizer/tokenizer.h"
#include "pre_processor/tokenizer/vocabulary.h"
#include "pre_processor/unicode/code_unit_text.h"

namespace pre_processor::tokenizer {

// The end (byte offset) of the piece of `text` that starts at `pos`
// (pos < text.size()). Successive pieces tile the text.
using PieceSplitter = std::size_t (*)(std::string_view text, std::size_t pos);

class Encoding {
 public:
  Encoding(Vocabulary vocabulary, PieceSplitter piece_end);

  // o200k_base, made on the first call (safe when several threads make it at
  // once) and kept for the life of the process. Inline, so that every call
  // after the first is a load and a test, which a one-word tokenize call
  // would otherwise feel.
  static const Encoding& o200k_base() {
    static const Encoding encoding = make_o200k_base();
    return encoding;
  }

  Encoding(Encoding&&) noexcept = default;

  // Encodes one text.
  TokenSequence encode(std::string_view text) const;

  // Encodes a batch, choosing the sequential or the parallel path by its size
  // (choose_parallel). Returns one sequence per text, in input order.
  Vec<TokenSequence> encode_batch(std::span<const String> texts) const;
  Vec<TokenSequence> encode_batch(std::span<const std::string_view> texts) const;

  // The same batch with the same path, log records, progress bar and
  // checkpoints, its ids written one chunk buffer per chunk of the path
  // (flat_token_batch.h) instead of one sequence per text.
  FlatTokenBatch encode_batch_flat(std::span<const String> texts) const;
  // Both for texts in code units, each read in its UTF-8 form by the thread
  // that encodes it (code_unit_text.h); a batch with a text that has no
  // UTF-8 form is refused with unicode::kNoUtf8FormMessage.
  Result<Vec<TokenSequence>> encode_batch(std::span<const unicode::CodeUnitText> texts) const;
  Result<FlatTokenBatch> encode_batch_flat(std::span<const unicode::CodeUnitText> texts) const;

  // The two paths, with the same contract as encode_batch(). The parallel
  // path shows a progress bar on standard error when that is a terminal.
  Vec<TokenSequence> encode_sequentially(std::span<const std::string_view> texts) const;
  Vec<TokenSequence> encode_in_parallel(std::span<const std::string_view> texts) const;

  // Decodes ids to text. When the joined bytes are not UTF-8, or an id names
  // no token (at or past the end of the vocabulary, or an id the encoder
  // never yields, such as a special token's), the result is the marker text
  // "[DECODE_ERROR: [1, 2, 3]]" listing the ids, and a WARN record is logged.
  // An empty list gives the empty string.
  String decode(std::span<const TokenId> ids) const;

  const Vocabulary& vocabulary() const { return vocabulary_; }

  // The calling thread's piece cache, serving this encoding.
  PieceCache& piece_cache() const { return PieceCache::of_this_thread(cache_owner_); }

 private:
  static Encoding make_o200k_base();

  Vocabulary vocabulary_;
  PieceSplitter piece_end_;
  // Names this encoding to the piece caches: unique in the process, never
  // reused, so a cache never mistakes a newer encoding for one that is gone.
  std::uint64_t cache_owner_;
};

}  // namespace pre_processor::tokenizer
