#include "pre_processor/tokenizer/encoding.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "pre_processor/common/cancellation.h"
#include "pre_processor/common/logging.h"
#include "pre_processor/common/progress_bar.h"
#include "pre_processor/common/thread_pool.h"
#include "pre_processor/tokenizer/byte_pair_encoder.h"
#include "pre_processor/tokenizer/pretokenizer.h"
#include "pre_processor/unicode/utf8.h"

// The published vocabulary files, byte for byte, each between two symbols
// (cmake/EmbedVocabulary.cmake).
extern "C" const char pp_o200k_base_vocabulary_begin[];
extern "C" const char pp_o200k_base_vocabulary_end[];

namespace pre_processor::tokenizer {
namespace {

constexpr std::string_view kProgressMessage = "Tokenizing texts in parallel";
constexpr std::string_view kProgressDoneMessage = "Parallel tokenization complete";
constexpr std::string_view kDecodeErrorPrefix = "[DECODE_ERROR: ";
constexpr std::string_view kDecodeErrorSuffix = "]";

// Pieces split and looked up together (TextEncoder::append): about the
// pieces of an average text, so that most texts are one batch. Measured on
// the dev corpus (1 CPU, first pass / later pass / 1 MB of base64, medians
// of fresh processes, ms, from two runs):
// 8 pieces 534 / 287 / 39.3, 16 pieces 521 / 278 / 37.6, 32 pieces 525 / 271 /
// 36.7, 64 pieces 500 / 267 / 36.1, 128 pieces 508 / 264 / 35.6.
constexpr std::size_t kPieceBatch = 64;
// One long text is one stretch of work: it can be stopped every this many
// batches of pieces (4,096 pieces, a few hundred microseconds).
constexpr std::size_t kBatchesPerCheckpoint = 64;

// A text of at least this many bytes gets room for one token per byte, the
// most it can have, in one block: for a block this large the allocator maps
// fresh pages, which cost a page fault when first written, so room that
// stays unwritten costs nothing, while growing by doubling would fault in
// and copy every smaller block on the way (1 MB of random letters and digits,
// 678,000 tokens, in one call: 3,730 page faults with this room, 4,345 when
// growing by doubling).
constexpr std::size_t kRoomForEveryByteFrom = std::size_t{256} << 10;

// The room a text's tokens are given before it is encoded: about one token
// per four bytes, as typical texts give, or the most for a large text.
std::size_t expected_tokens(std::size_t text_bytes) {
  return text_bytes >= kRoomForEveryByteFrom ? text_bytes : text_bytes / 4 + 1;
}

// 0 is the owner of a cache that has served no encoding yet.
std::atomic<std::uint64_t> next_cache_owner{1};

// The vocabulary embedded between `begin` and `end`. The build checks each
// embedded file's digest, so a file that does not parse is a broken build.
Vocabulary embedded_vocabulary(std::string_view name, const char* begin, const char* end) {
  Result<Vocabulary> parsed = Vocabulary::parse(std::string_view(begin, static_cast<std::size_t>(end - begin)));
  if (!parsed.ok()) {
    std::fprintf(stderr, "embedded %.*s vocabulary: %s\n", static_cast<int>(name.size()), name.data(),
                 parsed.error().message.c_str());
    std::abort();
  }
  return std::move(parsed).value();
}

// What encoding one text takes, gathered for the batch loops below.
struct TextEncoder {
  const Vocabulary& vocabulary;
  PieceSplitter piece_end;
  std::uint64_t cache_owner;

  TokenSequence operator()(std::string_view text) const {
    TokenSequence tokens;
    tokens.reserve(expected_tokens(text.size()));
    append(text, tokens);
    return tokens;
  }

  // Appends the ids of `text` to `tokens`.
  //
  // The pieces go kPieceBatch at a time: split all, look up all, encode all.
  // Each look-up is a likely cache miss (the rank table and the piece cache
  // are megabytes, probed at random), so the batch asks for all of them
  // before it waits for the first.
  void append(std::string_view text, TokenSequence& tokens) const {
    // Copies that stay in registers: writes to `tokens` could alias the members.
    const Vocabulary& rank_table = vocabulary;
    const PieceSplitter split = piece_end;
    PieceCache* cache = nullptr;
    std::array<std::size_t, kPieceBatch + 1> bounds;
    std::array<TokenId, kPieceBatch> ranks;
    // Each piece's key for the rank table, computed once for its look-up and
    // its prefetch; then its hash for the piece cache when it is not a token.
    std::array<Vocabulary::RankKey, kPieceBatch> keys;
    std::array<std::uint64_t, kPieceBatch> hashes;
    std::size_t batches = 0;
    const char* const text_end = text.data() + text.size();
    const auto piece_of_batch = [&](std::size_t i) { return text.substr(bounds[i], bounds[i + 1] - bounds[i]); };
    for (std::size_t pos = 0; pos < text.size();) {
      std::size_t n = 0;
      bounds[0] = pos;
      for (; n < kPieceBatch && pos < text.size(); ++n) {
        const std::size_t end = split(text, pos);
        const std::string_view piece = text.substr(pos, end - pos);
        keys[n] = Vocabulary::rank_key(piece, text_end);
        rank_table.prefetch_rank(piece, keys[n]);
        bounds[n + 1] = pos = end;
      }
      for (std::size_t i = 0; i < n; ++i) {
        const std::string_view piece = piece_of_batch(i);
        ranks[i] = rank_table.find_rank(piece, keys[i]);
        if (ranks[i] == Vocabulary::kNoRank) {
          if (cache == nullptr) cache = &PieceCache::of_this_thread(cache_owner);
          hashes[i] = PieceCache::hash(piece);
          cache->prefetch(piece, hashes[i]);
        }
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (ranks[i] != Vocabulary::kNoRank) {
          tokens.push_back(ranks[i]);
          continue;
        }
        const std::string_view piece = piece_of_batch(i);
        if (cache->append_cached(piece, hashes[i], tokens)) continue;
        const std::size_t first = tokens.size();
        merge_piece(rank_table, piece, tokens);
        cache->remember(piece, hashes[i], std::span<const TokenId>(tokens).subspan(first));
      }
      if (++batches % kBatchesPerCheckpoint == 0) checkpoint();
    }
  }
};

// Where the batch loops put each text's ids. The paths call prepare() once,
// then encode() for every text, each chunk's texts in order on one thread.
//
// One sequence per text.
struct SequencePerText {
  Vec<TokenSequence> result;

  void prepare(std::size_t num_texts, std::size_t /*texts_per_chunk*/) { result.resize(num_texts); }
  void encode(const TextEncoder& encoder, std::size_t i, std::string_view text) { result[i] = encoder(text); }
};

// One buffer per chunk (flat_token_batch.h).
struct BufferPerChunk {
  FlatTokenBatch result;

  void prepare(std::size_t num_texts, std::size_t texts_per_chunk) {
    result.texts_per_chunk = texts_per_chunk;
    result.chunk_tokens.resize(num_texts == 0 ? 0 : (num_texts + texts_per_chunk - 1) / texts_per_chunk);
    result.text_ends.resize(num_texts);
  }
  void encode(const TextEncoder& encoder, std::size_t i, std::string_view view) {
    TokenSequence& tokens = result.chunk_tokens[i / result.texts_per_chunk];
    // Room as for a sequence of its own, growing by doubling so that a chunk
    // reallocates a few times only.
    const std::size_t expected = expected_tokens(view.size());
    if (tokens.capacity() - tokens.size() < expected) tokens.reserve(std::max(tokens.size() + expected, 2 * tokens.capacity()));
    encoder.append(view, tokens);
    result.text_ends[i] = tokens.size();
  }
};

// The UTF-8 bytes that decide a batch's path.
std::size_t text_bytes(std::string_view text) { return text.size(); }
std::size_t text_bytes(const unicode::CodeUnitText& text) { return unicode::utf8_bytes(text); }

// Set by any thread that meets a text without a UTF-8 form; such a text gets
// no tokens, and the batch is refused.
using UnencodableSeen = std::atomic<bool>;

// A batch's texts in UTF-8: strings as they are, code units in their UTF-8
// form, encoded by the thread that encodes the text.
template <class Output>
[[gnu::always_inline]] inline void encode_text(Output& out, const TextEncoder& encoder, std::size_t i,
                                               std::string_view text, UnencodableSeen& /*unencodable*/) {
  out.encode(encoder, i, text);
}
template <class Output>
[[gnu::always_inline]] inline void encode_text(Output& out, const TextEncoder& encoder, std::size_t i,
                                               const unicode::CodeUnitText& text, UnencodableSeen& unencodable) {
  if (!unicode::with_utf8_form(text, [&](std::string_view utf8) { out.encode(encoder, i, utf8); })) {
    unencodable.store(true, std::memory_order_relaxed);
    out.encode(encoder, i, std::string_view());
  }
}

// Inlined into the public functions: a one-text batch feels every call.
template <class Output, class Text>
[[gnu::always_inline]] inline Output encode_sequentially_with(const TextEncoder& encoder, std::span<const Text> texts,
                                                             UnencodableSeen& unencodable) {
  PP_LOG_SPAN(log::Level::Debug, kLogTarget, "tokenize_texts", log::field("num_texts", texts.size()));
  PP_LOG_EVENT(log::Level::Debug, kLogTarget, "Using sequential tokenization",
               log::field("num_texts", texts.size()));
  Output out;
  if (texts.empty()) return out;
  out.prepare(texts.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    checkpoint();
    encode_text(out, encoder, i, texts[i], unencodable);
  }
  return out;
}

template <class Output, class Text>
Output encode_in_parallel_with(const TextEncoder& encoder, std::span<const Text> texts, UnencodableSeen& unencodable) {
  PP_LOG_SPAN(log::Level::Debug, kLogTarget, "tokenize_texts_par",
              log::field("num_texts", texts.size()));
  PP_LOG_EVENT(log::Level::Debug, kLogTarget, "Using parallel tokenization",
               log::field("num_texts", texts.size()));
  ProgressBar progress(texts.size(), std::string(kProgressMessage));
  // Every chunk writes its own slots, so the result is in chunk order, as if
  // the chunks' results were joined.
  Output out;
  const std::size_t texts_per_chunk = parallel_chunk_size(texts.size());
  out.prepare(texts.size(), texts_per_chunk);
  pool::for_each_chunk(texts.size(), texts_per_chunk, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      encode_text(out, encoder, i, texts[i], unencodable);
      progress.advance();
    }
  });
  progress.finish_with_message(std::string(kProgressDoneMessage));
  return out;
}

template <class Output, class Text>
[[gnu::always_inline]] inline Output encode_batch_with(const TextEncoder& encoder, std::span<const Text> texts,
                                                      UnencodableSeen& unencodable) {
  const std::size_t n = texts.size();
  std::size_t total_bytes = 0;
  // Summed only until the sum decides the path: the UTF-8 size of code units
  // takes a pass over them.
  if (!path_settled_by_count(n)) {
    for (const Text& text : texts) {
      total_bytes += text_bytes(text);
      if (total_bytes >= kParallelTotalBytes) break;
    }
  }
  const bool parallel = choose_parallel(n, total_bytes);
  PP_LOG_SPAN(log::Level::Debug, kLogTarget, "tokenize", log::field("num_texts", n),
              log::field("use_parallel", parallel));
  return parallel ? encode_in_parallel_with<Output>(encoder, texts, unencodable)
                  : encode_sequentially_with<Output>(encoder, texts, unencodable);
}

// A batch of code units' result, or its refusal when one of its texts had no
// UTF-8 form.
template <class Output>
Result<decltype(Output::result)> encoded_or_refused(const TextEncoder& encoder,
                                                    std::span<const unicode::CodeUnitText> texts) {
  UnencodableSeen unencodable{false};
  Output out = encode_batch_with<Output>(encoder, texts, unencodable);
  if (unencodable.load()) return unicode::no_utf8_form_refusal();
  return std::move(out.result);
}

String decode_error_marker(std::span<const TokenId> ids) {
  String marker(kDecodeErrorPrefix);
  marker += '[';
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) marker += ", ";
    marker += std::to_string(ids[i]);
  }
  marker += ']';
  marker += kDecodeErrorSuffix;
  return marker;
}

}  // namespace

Encoding::Encoding(Vocabulary vocabulary, PieceSplitter piece_end)
    : vocabulary_(std::move(vocabulary)),
      piece_end_(piece_end),
      cache_owner_(next_cache_owner.fetch_add(1, std::memory_order_relaxed)) {}

Encoding Encoding::make_o200k_base() {
  return Encoding(embedded_vocabulary("o200k_base", pp_o200k_base_vocabulary_begin, pp_o200k_base_vocabulary_end),
                  &piece_end);
}

TokenSequence Encoding::encode(std::string_view text) const { return TextEncoder{vocabulary_, piece_end_, cache_owner_}(text); }

Vec<TokenSequence> Encoding::encode_batch(std::span<const String> texts) const {
  UnencodableSeen never{false};
  return encode_batch_with<SequencePerText>(TextEncoder{vocabulary_, piece_end_, cache_owner_}, texts, never).result;
}
Vec<TokenSequence> Encoding::encode_batch(std::span<const std::string_view> texts) const {
  UnencodableSeen never{false};
  return encode_batch_with<SequencePerText>(TextEncoder{vocabulary_, piece_end_, cache_owner_}, texts, never).result;
}
Result<Vec<TokenSequence>> Encoding::encode_batch(std::span<const unicode::CodeUnitText> texts) const {
  return encoded_or_refused<SequencePerText>(TextEncoder{vocabulary_, piece_end_, cache_owner_}, texts);
}

FlatTokenBatch Encoding::encode_batch_flat(std::span<const String> texts) const {
  UnencodableSeen never{false};
  return encode_batch_with<BufferPerChunk>(TextEncoder{vocabulary_, piece_end_, cache_owner_}, texts, never).result;
}
Result<FlatTokenBatch> Encoding::encode_batch_flat(std::span<const unicode::CodeUnitText> texts) const {
  return encoded_or_refused<BufferPerChunk>(TextEncoder{vocabulary_, piece_end_, cache_owner_}, texts);
}

Vec<TokenSequence> Encoding::encode_sequentially(std::span<const std::string_view> texts) const {
  UnencodableSeen never{false};
  return encode_sequentially_with<SequencePerText>(TextEncoder{vocabulary_, piece_end_, cache_owner_}, texts, never)
      .result;
}

Vec<TokenSequence> Encoding::encode_in_parallel(std::span<const std::string_view> texts) const {
  UnencodableSeen never{false};
  return encode_in_parallel_with<SequencePerText>(TextEncoder{vocabulary_, piece_end_, cache_owner_}, texts, never)
      .result;
}

String Encoding::decode(std::span<const TokenId> ids) const {
  if (ids.empty()) return String();
  String text;
  if (vocabulary_.append_token_bytes(ids, text) && unicode::is_valid_utf8(text)) return text;
  PP_LOG_EVENT(log::Level::Warn, kLogTarget, "Failed to decode token IDs, using replacement character",
               log::field("tokens", ids));
  return decode_error_marker(ids);
}

// tokenizer.h's free functions, o200k_base's. They are defined here, in the
// batch loops' file, so that the compiler can inline the path of a small
// batch into them.

Vec<TokenSequence> tokenize(std::span<const String> texts) { return Encoding::o200k_base().encode_batch(texts); }
Vec<TokenSequence> tokenize(std::span<const std::string_view> texts) {
  return Encoding::o200k_base().encode_batch(texts);
}

FlatTokenBatch tokenize_flat(std::span<const String> texts) { return Encoding::o200k_base().encode_batch_flat(texts); }

Result<Vec<TokenSequence>> tokenize(std::span<const unicode::CodeUnitText> texts) {
  return Encoding::o200k_base().encode_batch(texts);
}
Result<FlatTokenBatch> tokenize_flat(std::span<const unicode::CodeUnitText> texts) {
  return Encoding::o200k_base().encode_batch_flat(texts);
}

Vec<TokenSequence> tokenize_texts(std::span<const std::string_view> texts) {
  return Encoding::o200k_base().encode_sequentially(texts);
}

Vec<TokenSequence> tokenize_texts_par(std::span<const std::string_view> texts) {
  return Encoding::o200k_base().encode_in_parallel(texts);
}

TokenSequence encode(std::string_view text) { return Encoding::o200k_base().encode(text); }

String decode_token_ids(std::span<const TokenId> ids) {
  if (ids.empty()) return String();
  return Encoding::o200k_base().decode(ids);
}

bool append_token_bytes(std::span<const TokenId> ids, String& out) {
  return ids.empty() || Encoding::o200k_base().vocabulary().append_token_bytes(ids, out);
}

}  // namespace pre_processor::tokenizer
