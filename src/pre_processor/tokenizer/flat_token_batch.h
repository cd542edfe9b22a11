// The token ids of a batch of texts in a few large buffers instead of one
// vector per text.
//
// The batch is encoded in chunks of consecutive texts (one chunk on the
// sequential path, the parallel path's chunks otherwise), and each chunk
// appends the ids of its texts, one text after the other, to a buffer of its
// own; where each text ends within its chunk's buffer is noted. copy_to()
// then writes the whole batch as one flat array of ids and the offsets that
// mark each text's ids in it, the form that NumPy users and the flat chunker
// (TokenChunker::plan_flat) take; tokens_of() views one text's ids where they
// lie, from which a list per text is made.
//
// Why: the result of a batch as one vector per text costs an allocation per
// text here, and a free per text after the parallel work, on one thread and
// mostly of memory that another thread allocated; chunk buffers cost one
// allocation per chunk, and the copy into the caller's arrays runs on the pool.
//
// Thread-safety: a FlatTokenBatch is a plain value. copy_to() and tokens_of()
// only read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "pre_processor/common/memory.h"
#include "pre_processor/tokenizer/tokenizer.h"

namespace pre_processor::tokenizer {

struct FlatTokenBatch {
  // Chunk c holds texts [c * texts_per_chunk, (c + 1) * texts_per_chunk), the
  // last one the texts that remain.
  std::size_t texts_per_chunk = 1;
  Vec<TokenSequence> chunk_tokens;
  // Per text: the end of its ids within its chunk's buffer.
  Vec<std::uint64_t> text_ends;

  std::size_t num_texts() const { return text_ends.size(); }
  // The ids of text `text`, valid while the batch lives.
  std::span<const TokenId> tokens_of(std::size_t text) const {
    const TokenSequence& chunk = chunk_tokens[text / texts_per_chunk];
    const std::size_t begin = text % texts_per_chunk == 0 ? 0 : text_ends[text - 1];
    return std::span<const TokenId>(chunk).subspan(begin, text_ends[text] - begin);
  }
  std::size_t num_tokens() const;

  // Writes the ids of all texts, in text order, into `tokens` (num_tokens()
  // entries), and into `offsets` (num_texts() + 1 entries) where each text's
  // ids start, then the end: text i's ids are tokens[offsets[i]] up to
  // tokens[offsets[i + 1]]. Several chunks are copied on the pool.
  void copy_to(std::span<TokenId> tokens, std::span<std::int64_t> offsets) const;
};

}  // namespace pre_processor::tokenizer
