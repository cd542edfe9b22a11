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

// A surrogate (U+D800 to U+DFFF) or a value above U+10FFFF; written without a
// branch, so that a loop over units vectorises.
bool has_no_utf8_form(char32_t c) { return (c - 0xD800 < 0x800) | (c > 0x10FFFF); }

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

// The same test in the units' own width, which keeps a loop over UCS-2 units
// in 16-bit lanes when it vectorises.
template <class Unit>
Unit has_no_utf8_form_unit(Unit unit) {
  if constexpr (sizeof(Unit) == 1) {
    return 0;
  } else if constexpr (sizeof(Unit) == 2) {
    return static_cast<Unit>(static_cast<Unit>(unit - 0xD800) < 0x800);
  } else {
    return static_cast<Unit>(has_no_utf8_form(unit));
  }
}

// Units are counted per block with sums of their own width, which the
// compiler vectorises (with sums as wide as std::size_t it does not), in a
// pass without branches; a second pass, only for the rare units without a
// UTF-8 form, finds the first. A block adds at most 3 bytes per unit.
template <class Unit>
constexpr std::size_t kUnitsPerBlock = (std::size_t{static_cast<Unit>(-1)} + 1) / 4;

template <class Unit>
Utf8Size units_utf8_size(std::span<const Unit> units) {
  std::size_t bytes = units.size();
  bool unencodable = false;
  for (std::size_t begin = 0; begin < units.size(); begin += kUnitsPerBlock<Unit>) {
    const std::span<const Unit> block = units.subspan(begin, std::min(kUnitsPerBlock<Unit>, units.size() - begin));
    Unit extra_bytes = 0;
    Unit without_form = 0;
    for (const Unit unit : block) {
      extra_bytes += static_cast<Unit>(unit >= 0x80);
      if constexpr (sizeof(Unit) > 1) extra_bytes += static_cast<Unit>(unit >= 0x800);
      if constexpr (sizeof(Unit) > 2) extra_bytes += static_cast<Unit>(unit >= 0x10000);
      without_form |= has_no_utf8_form_unit(unit);
    }
    bytes += extra_bytes;
    unencodable |= without_form != 0;
  }
  if (!unencodable) return {bytes};
  const auto first = std::find_if(units.begin(), units.end(), [](Unit unit) { return has_no_utf8_form(unit); });
  return {0, static_cast<std::size_t>(first - units.begin())};
}

template <class Unit>
void encode_units(std::span<const Unit> units, char* out) {
  for (const Unit unit : units) out = put_utf8(unit, out);
}

// The range of a well-formed UTF-8 text from its largest byte: lead bytes
// grow with the code points they start, and continuation bytes (0x80 to 0xBF)
// come only after a lead byte of at least 0xC2.
CodePointRange range_of_largest_byte(unsigned char largest) {
  if (largest < 0x80) return CodePointRange::Ascii;
  if (largest < 0xC4) return CodePointRange::Latin1;
  if (largest < 0xF0) return CodePointRange::Bmp;
  return CodePointRange::Astral;
}

template <class Unit>
bool decode_units(std::string_view bytes, std::span<Unit> out) {
  constexpr char32_t kLargestUnit = static_cast<Unit>(-1);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t pos = 0;
  std::size_t written = 0;
  while (pos < bytes.size()) {
    // A word of ASCII is looked for only where an ASCII byte starts, so that
    // text without ASCII pays nothing for it.
    if (data[pos] < 0x80 && pos + kWord <= bytes.size() && written + kWord <= out.size() &&
        is_ascii_word(data + pos)) {
      std::copy(data + pos, data + pos + kWord, out.data() + written);
      pos += kWord;
      written += kWord;
      continue;
    }
    const DecodedChar c = decode_utf8(bytes, pos);
    if (written == out.size() || is_ill_formed(c) || c.code_point > kLargestUnit) return false;
    out[written++] = static_cast<Unit>(c.code_point);
    pos += c.length;
  }
  return written == out.size();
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

Utf8Size utf8_size(std::span<const std::uint8_t> latin1) { return units_utf8_size(latin1); }
Utf8Size utf8_size(std::span<const std::uint16_t> ucs2) { return units_utf8_size(ucs2); }
Utf8Size utf8_size(std::span<const std::uint32_t> ucs4) { return units_utf8_size(ucs4); }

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

Utf8Contents utf8_contents(std::string_view bytes) {
  // Counted per block with 8-bit sums, for the vectoriser (see units_utf8_size).
  constexpr std::size_t kBytesPerBlock = 255;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t continuations = 0;
  unsigned char largest = 0;
  for (std::size_t begin = 0; begin < bytes.size(); begin += kBytesPerBlock) {
    const std::size_t end = std::min(bytes.size(), begin + kBytesPerBlock);
    unsigned char block_continuations = 0;
    unsigned char block_largest = 0;
    for (std::size_t i = begin; i < end; ++i) {
      block_continuations += static_cast<unsigned char>((data[i] & 0xC0) == 0x80);
      block_largest = std::max(block_largest, data[i]);
    }
    continuations += block_continuations;
    largest = std::max(largest, block_largest);
  }
  return {bytes.size() - continuations, range_of_largest_byte(largest)};
}

bool decode_utf8(std::string_view bytes, std::span<std::uint8_t> out) { return decode_units(bytes, out); }
bool decode_utf8(std::string_view bytes, std::span<std::uint16_t> out) { return decode_units(bytes, out); }
bool decode_utf8(std::string_view bytes, std::span<std::uint32_t> out) { return decode_units(bytes, out); }

}  // namespace pre_processor::unicode
