#include "pre_processor/unicode/utf8.h"

#include <algorithm>
#include <cstring>

namespace pre_processor::unicode {
namespace {

// Texts are mostly ASCII, so every scan here moves over whole words of ASCII
// bytes before it looks at single characters.
constexpr std::size_t kWord = 8;

bool is_ascii_word(const void* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return (word & 0x8080808080808080ull) == 0;
}

bool is_ill_formed(const DecodedChar& c) { return c.code_point == kReplacementCharacter && c.length == 1; }

bool is_scalar_value(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

std::size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

char* put_utf8(char32_t c, char* out) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | c >> 6);
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | c >> 12);
    *out++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | c >> 18);
    *out++ = static_cast<char>(0x80 | (c >> 12 & 0x3F));
    *out++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

template <class Unit>
Utf8Size wide_utf8_size(std::span<const Unit> units) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t c = units[i];
    if (!is_scalar_value(c)) return {0, i};
    bytes += utf8_length(c);
  }
  return {bytes};
}

template <class Unit>
void encode_units(std::span<const Unit> units, char* out) {
  for (const Unit unit : units) out = put_utf8(unit, out);
}

CodePointRange range_of(char32_t max_code_point) {
  if (max_code_point < 0x80) return CodePointRange::Ascii;
  if (max_code_point < 0x100) return CodePointRange::Latin1;
  if (max_code_point < 0x10000) return CodePointRange::Bmp;
  return CodePointRange::Astral;
}

template <class Unit>
void decode_units(std::string_view valid, Unit* out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(valid.data());
  std::size_t pos = 0;
  while (pos < valid.size()) {
    if (pos + kWord <= valid.size() && is_ascii_word(bytes + pos)) {
      out = std::copy(bytes + pos, bytes + pos + kWord, out);
      pos += kWord;
      continue;
    }
    const DecodedChar c = decode_utf8(valid, pos);
    *out++ = static_cast<Unit>(c.code_point);
    pos += c.length;
  }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  const std::size_t size = bytes.size();
  while (pos < size) {
    if (pos + kWord <= size && is_ascii_word(bytes.data() + pos)) {
      pos += kWord;
      continue;
    }
    const DecodedChar c = decode_utf8(bytes, pos);
    // A decoded U+FFFD of one byte marks an ill-formed sequence; the
    // character itself is three bytes long.
    if (is_ill_formed(c)) return false;
    pos += c.length;
  }
  return true;
}

Utf8Size utf8_size(std::span<const std::uint8_t> latin1) {
  // Every unit above U+007F takes two bytes instead of one.
  const auto above_ascii = std::count_if(latin1.begin(), latin1.end(), [](std::uint8_t unit) { return unit >= 0x80; });
  return {latin1.size() + static_cast<std::size_t>(above_ascii)};
}

Utf8Size utf8_size(std::span<const std::uint16_t> ucs2) { return wide_utf8_size(ucs2); }
Utf8Size utf8_size(std::span<const std::uint32_t> ucs4) { return wide_utf8_size(ucs4); }

void encode_utf8(std::span<const std::uint8_t> latin1, char* out) {
  std::size_t i = 0;
  while (i < latin1.size()) {
    if (i + kWord <= latin1.size() && is_ascii_word(latin1.data() + i)) {
      std::memcpy(out, latin1.data() + i, kWord);
      out += kWord;
      i += kWord;
      continue;
    }
    out = put_utf8(latin1[i++], out);
  }
}

void encode_utf8(std::span<const std::uint16_t> ucs2, char* out) { encode_units(ucs2, out); }
void encode_utf8(std::span<const std::uint32_t> ucs4, char* out) { encode_units(ucs4, out); }

std::optional<Utf8Contents> utf8_contents(std::string_view bytes) {
  std::size_t pos = 0;
  std::size_t code_points = 0;
  char32_t max_code_point = 0;
  while (pos < bytes.size()) {
    if (pos + kWord <= bytes.size() && is_ascii_word(bytes.data() + pos)) {
      pos += kWord;
      code_points += kWord;
      continue;
    }
    const DecodedChar c = decode_utf8(bytes, pos);
    if (is_ill_formed(c)) return std::nullopt;
    max_code_point = std::max(max_code_point, c.code_point);
    pos += c.length;
    ++code_points;
  }
  return Utf8Contents{code_points, range_of(max_code_point)};
}

void decode_utf8(std::string_view valid, std::span<std::uint8_t> out) { decode_units(valid, out.data()); }
void decode_utf8(std::string_view valid, std::span<std::uint16_t> out) { decode_units(valid, out.data()); }
void decode_utf8(std::string_view valid, std::span<std::uint32_t> out) { decode_units(valid, out.data()); }

}  // namespace pre_processor::unicode
