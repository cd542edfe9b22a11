// Byte-pair encoding of one piece of a pre-tokenized text.
//
// A piece that is itself a token gives that token. Otherwise the piece starts
// as single bytes and the adjacent pair whose joined bytes have the lowest
// rank is merged, again and again (the leftmost pair on equal ranks), until no
// adjacent pair joins into a token. This is the merge order of tiktoken.
//
// Thread-safety: pure function over a read-only vocabulary.
#pragma once

#include <string_view>

#include "pre_processor/tokenizer/tokenizer.h"
#include "pre_processor/tokenizer/vocabulary.h"

namespace pre_processor::tokenizer {

// Appends the tokens of `piece` (not empty) to `out`. Every single byte must
// be a token of `vocabulary`, as in every tiktoken vocabulary.
// Long pieces go to the backtracking encoder.
void encode_piece(const Vocabulary& vocabulary, std::string_view piece, TokenSequence& out);

// encode_piece() for a piece that is known not to be a token itself.
void merge_piece(const Vocabulary& vocabulary, std::string_view piece, TokenSequence& out);

// The same tokens by merging alone, whatever the length: the reference that
// the backtracking encoder is checked against.
void encode_piece_by_merging(const Vocabulary& vocabulary, std::string_view piece, TokenSequence& out);

}  // namespace pre_processor::tokenizer
