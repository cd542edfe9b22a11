// UTF-8 decoding, validation, and transcoding from and to fixed-width code
// units.
//
// Well-formedness follows the Unicode standard (table 3-7): no overlong forms,
// no surrogates, nothing above U+10FFFF.
//
// The fixed-width forms hold every code point of a text in code units of one
// width, the narrowest that holds its largest: Latin-1 (std::uint8_t), UCS-2
// (std::uint16_t, no surrogate pairs) or UCS-4 (std::uint32_t). They are how a host
// language may store its strings, so that a batch of them can be transcoded
// here, on any thread, instead of one call into the host per string.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace pre_processor::unicode {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct DecodedChar {
  char32_t code_point;
  std::uint32_t length;  // bytes taken, 1 to 4
};

namespace detail {
inline bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }
}  // namespace detail

// Decodes the character that starts at text[pos], which must be inside text.
// An ill-formed sequence decodes as U+FFFD taking one byte, so a scan over any
// bytes always advances and never reads past the end.
// Always inlined: the scanners call it once per character.
[[gnu::always_inline]] inline DecodedChar decode_utf8(std::string_view text, std::size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t left = text.size() - pos;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  using detail::is_continuation;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (left >= 2 && is_continuation(p[1])) return {char32_t((b0 & 0x1F) << 6 | (p[1] & 0x3F)), 2};
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left >= 3 && is_continuation(p[1]) && is_continuation(p[2])) {
      const char32_t cp = (b0 & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
      if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return {cp, 3};
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left >= 4 && is_continuation(p[1]) && is_continuation(p[2]) && is_continuation(p[3])) {
      const char32_t cp =
          (b0 & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F);
      if (cp >= 0x10000 && cp <= 0x10FFFF) return {cp, 4};
    }
  }
  return {kReplacementCharacter, 1};
}

// Decodes the character that ends just before text[end], 0 < end <= text.size().
// When the bytes before `end` do not end in one well-formed sequence, the last
// byte decodes as U+FFFD taking one byte, as decode_utf8 would.
inline DecodedChar decode_utf8_before(std::string_view text, std::size_t end) {
  constexpr std::size_t kMaxSequence = 4;
  std::size_t start = end - 1;
  while (start > 0 && end - start < kMaxSequence && detail::is_continuation(static_cast<unsigned char>(text[start]))) {
    --start;
  }
  const DecodedChar last = decode_utf8(text.substr(0, end), start);
  if (start + last.length == end) return last;
  return {kReplacementCharacter, 1};
}

// True when `bytes` is well-formed UTF-8 (an empty range is).
bool is_valid_utf8(std::string_view bytes);

// ---- Fixed-width code units to UTF-8 ----

// The size of the UTF-8 form of some code units, or where the first one that
// has none is: a surrogate (U+D800 to U+DFFF) or a value above U+10FFFF.
struct Utf8Size {
  static constexpr std::size_t kEncodable = static_cast<std::size_t>(-1);
  std::size_t bytes = 0;                 // meaningful when unencodable == kEncodable
  std::size_t unencodable = kEncodable;  // index of the first unit without a UTF-8 form
};

Utf8Size utf8_size(std::span<const std::uint8_t> latin1);
Utf8Size utf8_size(std::span<const std::uint16_t> ucs2);
Utf8Size utf8_size(std::span<const std::uint32_t> ucs4);

// Whether every unit has a UTF-8 form: utf8_size(units).unencodable ==
// Utf8Size::kEncodable, at the cost of one comparison per unit.
bool has_utf8_form(std::span<const std::uint8_t> latin1);
bool has_utf8_form(std::span<const std::uint16_t> ucs2);
bool has_utf8_form(std::span<const std::uint32_t> ucs4);

// Writes the UTF-8 form of code units that all have one into `out` and
// returns the end of it: the utf8_size() bytes it counts. `out` has room for
// those bytes at least, and may have more (a bound from the units' count,
// which spares the count); nothing past the returned end is meaningful.
char* encode_utf8(std::span<const std::uint8_t> latin1, char* out);
char* encode_utf8(std::span<const std::uint16_t> ucs2, char* out);
char* encode_utf8(std::span<const std::uint32_t> ucs4, char* out);

// ---- UTF-8 to fixed-width code units ----

// The smallest of the nested ranges that holds every code point of a text;
// it decides the narrowest code units that hold them all (Ascii and Latin1
// both fit in Latin-1 units).
enum class CodePointRange : std::uint8_t {
  Ascii,   // U+0000 to U+007F, and the empty text
  Latin1,  // to U+00FF
  Bmp,     // to U+FFFF
  Astral,  // to U+10FFFF
};

// What a well-formed UTF-8 text holds.
struct Utf8Contents {
  std::size_t code_points = 0;
  CodePointRange range = CodePointRange::Ascii;
};

// The contents of `bytes` if they are well-formed UTF-8, read from their
// bytes alone (continuation bytes and the largest lead byte) in one pass that
// does not validate them, so that it costs little more than reading them; the
// validation is left to decode_utf8(), which needs a pass of its own anyway.
// For ill-formed bytes the figures are only bounds: no more code points than
// bytes.
Utf8Contents utf8_contents(std::string_view bytes);

// Writes the code points of `bytes` into `out`, sized as utf8_contents()
// counted, in units wide enough for its range, and returns true; false when
// the bytes are not well-formed UTF-8 (or `out` does not fit them), with `out`
// partly written and nothing written outside it.
bool decode_utf8(std::string_view bytes, std::span<std::uint8_t> out);
bool decode_utf8(std::string_view bytes, std::span<std::uint16_t> out);
bool decode_utf8(std::string_view bytes, std::span<std::uint32_t> out);

// How decoding writes the units of the sixteen bytes it decodes at a time:
// each unit on its own, or eight at once by byte shuffles (SSSE3, on x86-64
// processors that have it). decode_utf8() above takes the fastest that the
// processor has; the units are the same either way, which the tests check by
// asking for each one that has_block_writes() allows (another falls back to
// OneLaneAtATime).
enum class BlockWrites : std::uint8_t {
  OneLaneAtATime,
  ByShuffles,  // for Latin-1 and UCS-2 units; UCS-4 units are written one at a time
};
bool has_block_writes(BlockWrites writes);
bool decode_utf8(std::string_view bytes, std::span<std::uint8_t> out, BlockWrites writes);
bool decode_utf8(std::string_view bytes, std::span<std::uint16_t> out, BlockWrites writes);
bool decode_utf8(std::string_view bytes, std::span<std::uint32_t> out, BlockWrites writes);

}  // namespace pre_processor::unicode
