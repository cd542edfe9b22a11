// Two small encodings whose ids differ for the same bytes, for tests of what
// depends on the encoding. "letters" holds every byte at its own value and
// the merges "ab" (256) and "cd" (257); "shifted" holds byte b at 1000 + b and
// the one merge "ab" (2000). Both split texts with the o200k_base rule;
// `bytewise` is "letters" with every byte a piece of its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pre_processor/tokenizer/encoding.h"
#include "pre_processor/tokenizer/pretokenizer.h"

namespace pre_processor::tokenizer::testing {

inline std::string base64_of(std::string_view bytes) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    unsigned group = 0;
    for (std::size_t k = 0; k < 3; ++k)
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// Every byte at `byte_rank_base` + its value, then the `merges`.
inline Vocabulary small_vocabulary(TokenId byte_rank_base, const std::vector<std::pair<std::string, TokenId>>& merges) {
  std::string file;
  for (int b = 0; b < 256; ++b)
    file += base64_of(std::string(1, static_cast<char>(b))) + ' ' + std::to_string(byte_rank_base + b) + '\n';
  for (const auto& [bytes, rank] : merges) file += base64_of(bytes) + ' ' + std::to_string(rank) + '\n';
  Result<Vocabulary> parsed = Vocabulary::parse(file);
  if (!parsed.ok()) throw std::runtime_error(parsed.error().message);
  return std::move(parsed).value();
}

inline std::size_t next_byte(std::string_view, std::size_t pos) { return pos + 1; }

inline const Encoding& letters() {
  static const Encoding encoding(small_vocabulary(0, {{"ab", 256}, {"cd", 257}}), &piece_end);
  return encoding;
}

inline const Encoding& shifted() {
  static const Encoding encoding(small_vocabulary(1000, {{"ab", 2000}}), &piece_end);
  return encoding;
}

inline const Encoding& bytewise() {
  static const Encoding encoding(small_vocabulary(0, {{"ab", 256}, {"cd", 257}}), &next_byte);
  return encoding;
}

}  // namespace pre_processor::tokenizer::testing
