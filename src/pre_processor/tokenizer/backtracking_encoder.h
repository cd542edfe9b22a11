// Byte-pair encoding of long pieces in near-linear time.
//
// The tokens that merging gives for a piece are the one way of cutting it
// into tokens such that every two neighbours are compatible: merging the
// bytes of the pair on its own gives back the same two tokens. (A cut that
// merging would cross shows up as an incompatible pair, and any cut of
// compatible pairs is the merge result.) The encoder walks the piece from the
// left, takes the longest token at each position whose pair with the token
// before is compatible, and steps back when a position has no such token; a
// position stepped back from can never end a token of the result, so it is
// marked and never tried again.
//
// Compatibility is decided without merging bytes: the right edge of the left
// token and the left edge of the right token grew through known chains of
// tokens (MergeStructure splits), and the pair is compatible when no join of
// a right-edge token with a left-edge token would have been merged while
// both stood side by side.
//
// Thread-safety: pure function over a read-only vocabulary.
#pragma once

#include <string_view>

#include "pre_processor/tokenizer/tokenizer.h"
#include "pre_processor/tokenizer/vocabulary.h"

namespace pre_processor::tokenizer {

// Appends the tokens of `piece` (not empty) to `out`, the same tokens as
// merging gives, and returns true. Builds the vocabulary's MergeStructure on
// first use. Returns false, with `out` as it was, when the piece has no cut
// of compatible pairs, which a vocabulary whose ranks grow along its merges
// (as every tiktoken vocabulary's do) never gives.
bool encode_by_backtracking(const Vocabulary& vocabulary, std::string_view piece, TokenSequence& out);

}  // namespace pre_processor::tokenizer
