#include "pre_processor/tokenizer/tokenizer.h"

#include "pre_processor/tokenizer/encoding.h"

namespace pre_processor::tokenizer {

bool path_settled_by_count(std::size_t num_texts) {
  return num_texts < kMinParallelTexts || num_texts >= kParallelTextCount;
}

bool choose_parallel(std::size_t num_texts, std::size_t total_bytes) {
  if (num_texts < kMinParallelTexts) return false;
  if (num_texts >= kParallelTextCount) return true;
  return total_bytes >= kParallelTotalBytes;
}

std::size_t parallel_chunk_size(std::size_t num_texts) {
  const std::size_t share = num_texts / kChunkDivisor;
  return share > kMinChunkTexts ? share : kMinChunkTexts;
}

Vec<TokenSequence> tokenize(std::span<const String> texts) { return Encoding::o200k_base().encode_batch(texts); }
Vec<TokenSequence> tokenize(std::span<const std::string_view> texts) {
  return Encoding::o200k_base().encode_batch(texts);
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

}  // namespace pre_processor::tokenizer
