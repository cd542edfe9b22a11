// Token ids, the batch policy that every encoding follows, and encoding with
// o200k_base as free functions.
//
// The encoding functions here are Encoding::o200k_base()'s (encoding.h), which
// is built once, on first use, from the vocabulary embedded in the library;
// they may then be called from any number of threads at once. Encoding never fails;
// decoding never fails either (an id list whose bytes are not UTF-8 yields a
// marker text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "pre_processor/common/error.h"
#include "pre_processor/common/memory.h"

namespace pre_processor {

namespace unicode {
struct CodeUnitText;  // code_unit_text.h
}

using TokenId = std::uint32_t;
using TokenSequence = Vec<TokenId>;

namespace tokenizer {

struct FlatTokenBatch;  // flat_token_batch.h

inline constexpr std::string_view kLogTarget = "ordwen_preprocessing::pre_processor::tokenizer";

// Batches below this many texts are always encoded sequentially.
inline constexpr std::size_t kMinParallelTexts = 8;
// Batches of at least this many texts are always encoded in parallel.
inline constexpr std::size_t kParallelTextCount = 1000;
// Batches in between go parallel from this many UTF-8 bytes in all.
inline constexpr std::size_t kParallelTotalBytes = 1'000'000;
// Parallel chunks hold batch size / kChunkDivisor texts, but at least kMinChunkTexts.
inline constexpr std::size_t kMinChunkTexts = 1000;
inline constexpr std::size_t kChunkDivisor = 100;

// Encodes a batch with o200k_base, choosing the sequential or the parallel
// path by its size. Returns one sequence per text, in input order. The first
// call of the process builds the encoding, even for no texts.
Vec<TokenSequence> tokenize(std::span<const String> texts);
Vec<TokenSequence> tokenize(std::span<const std::string_view> texts);

// The same batch with the same path, its ids in one buffer per chunk of the
// path instead of one sequence per text (flat_token_batch.h).
FlatTokenBatch tokenize_flat(std::span<const String> texts);

// Both for texts in code units (unicode/code_unit_text.h), which a batch
// never copies all at once: each is read in its UTF-8 form by the thread
// that encodes it. Refused, with kNoUtf8FormMessage, when a text has a unit
// without a UTF-8 form.
Result<Vec<TokenSequence>> tokenize(std::span<const unicode::CodeUnitText> texts);
Result<FlatTokenBatch> tokenize_flat(std::span<const unicode::CodeUnitText> texts);

// The two paths, with the same contract as tokenize(). The parallel path
// shows a progress bar on standard error when that is a terminal.
Vec<TokenSequence> tokenize_texts(std::span<const std::string_view> texts);
Vec<TokenSequence> tokenize_texts_par(std::span<const std::string_view> texts);

// Whether a batch of `num_texts` texts of `total_bytes` bytes in all takes the
// parallel path. total_bytes matters only from kMinParallelTexts up to
// kParallelTextCount - 1 texts.
bool choose_parallel(std::size_t num_texts, std::size_t total_bytes);
// Whether the batch size alone settles the path (the byte sum is then not needed).
bool path_settled_by_count(std::size_t num_texts);
// Texts per chunk of the parallel path.
std::size_t parallel_chunk_size(std::size_t num_texts);

// Encodes one text with o200k_base.
TokenSequence encode(std::string_view text);

// Decodes ids with o200k_base. When the joined bytes are not UTF-8, or an id
// names no token (at or past the end of the vocabulary, or a special-token id
// such as 199999, which the encoder never yields), the result is the marker
// text "[DECODE_ERROR: [1, 2, 3]]" listing the ids, and a WARN record is logged.
// An empty list gives the empty string without building the encoding.
String decode_token_ids(std::span<const TokenId> ids);

// Appends the bytes of the o200k_base tokens of `ids` to `out` and returns
// true, unchecked for UTF-8; false, with `out` as it was, when an id names no
// token. For a caller with a UTF-8 decoder of its own that checks as it goes,
// and asks decode_token_ids() for the marker when its check fails.
bool append_token_bytes(std::span<const TokenId> ids, String& out);

}  // namespace tokenizer
}  // namespace pre_processor
