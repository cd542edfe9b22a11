#include "pre_processor/tokenizer/pretokenizer.h"

#include <array>
#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pre_processor/unicode/unicode_properties.h"
#include "pre_processor/unicode/utf8.h"

namespace pre_processor::tokenizer {
namespace {

using unicode::GeneralCategory;

// The character classes the pattern is made of, as bits.
enum : std::uint8_t {
  kLetter = 1 << 0,     // \p{L}
  kNumber = 1 << 1,     // \p{N}
  kUpper = 1 << 2,      // [\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]
  kLower = 1 << 3,      // [\p{Ll}\p{Lm}\p{Lo}\p{M}]
  kSpace = 1 << 4,      // \s
  kLineBreak = 1 << 5,  // [\r\n]
};

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
constexpr std::size_t kMaxDigitsPerPiece = 3;

constexpr std::uint8_t classes_of_category(GeneralCategory category) {
  switch (category) {
    case GeneralCategory::Lu:
    case GeneralCategory::Lt: return kLetter | kUpper;
    case GeneralCategory::Ll: return kLetter | kLower;
    case GeneralCategory::Lm:
    case GeneralCategory::Lo: return kLetter | kUpper | kLower;
    case GeneralCategory::Mn:
    case GeneralCategory::Mc:
    case GeneralCategory::Me: return kUpper | kLower;
    case GeneralCategory::Nd:
    case GeneralCategory::Nl:
    case GeneralCategory::No: return kNumber;
    default: return 0;
  }
}

constexpr std::array<std::uint8_t, 32> make_category_classes() {
  std::array<std::uint8_t, 32> classes{};
  for (unsigned c = 0; c <= static_cast<unsigned>(GeneralCategory::Cn); ++c)
    classes[c] = classes_of_category(static_cast<GeneralCategory>(c));
  return classes;
}
constexpr auto kCategoryClasses = make_category_classes();

constexpr std::array<std::uint8_t, 128> make_ascii_classes() {
  std::array<std::uint8_t, 128> classes{};
  for (unsigned c = 'a'; c <= 'z'; ++c) classes[c] = kLetter | kLower;
  for (unsigned c = 'A'; c <= 'Z'; ++c) classes[c] = kLetter | kUpper;
  for (unsigned c = '0'; c <= '9'; ++c) classes[c] = kNumber;
  for (unsigned c : {'\t', '\v', '\f', ' '}) classes[c] = kSpace;
  for (unsigned c : {'\r', '\n'}) classes[c] = kSpace | kLineBreak;
  return classes;
}
constexpr auto kAsciiClasses = make_ascii_classes();

struct Char {
  std::uint8_t classes;
  std::uint8_t length;
};

// The classes of a character outside ASCII, from its property byte.
std::uint8_t classes_of_code_point(char32_t code_point) {
  const std::uint8_t property = unicode::detail::property_byte(code_point);
  std::uint8_t classes = kCategoryClasses[property & unicode::detail::kCategoryMask];
  if (property & unicode::detail::kWhiteSpaceBit) classes |= kSpace;
  return classes;
}

// The classes of the two-byte characters (U+0080 to U+07FF: the Latin
// supplements, Greek, Cyrillic, Armenian, Hebrew, Arabic), by code point:
// most letters outside ASCII in ordinary text, read without decoding them.
const std::array<std::uint8_t, 0x800> kTwoByteClasses = [] {
  std::array<std::uint8_t, 0x800> classes{};
  for (char32_t code_point = 0x80; code_point < 0x800; ++code_point) {
    classes[code_point] = classes_of_code_point(code_point);
  }
  return classes;
}();

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::size_t size() const { return text_.size(); }

  // Inlined: the run loops call it once per character.
  [[gnu::always_inline]] Char at(std::size_t pos) const {
    const auto byte = static_cast<unsigned char>(text_[pos]);
    if (byte < 0x80) return {kAsciiClasses[byte], 1};
    if (byte >= 0xC2 && byte < 0xE0 && pos + 1 < size()) {
      const auto next = static_cast<unsigned char>(text_[pos + 1]);
      if ((next & 0xC0) == 0x80) return {kTwoByteClasses[(byte & 0x1Fu) << 6 | (next & 0x3Fu)], 2};
    }
    const unicode::DecodedChar c = unicode::decode_utf8(text_, pos);
    return {classes_of_code_point(c.code_point), static_cast<std::uint8_t>(c.length)};
  }

  bool has(std::size_t pos, std::uint8_t classes) const {
    return pos < size() && (at(pos).classes & classes) != 0;
  }

  // End of the run of characters with any of `classes`, from pos.
  std::size_t run_end(std::size_t pos, std::uint8_t classes) const {
    while (pos < size()) {
      const Char c = at(pos);
      if (!(c.classes & classes)) break;
      pos += c.length;
    }
    return pos;
  }

  // End of the run of characters with none of `classes`, from pos.
  std::size_t run_end_without(std::size_t pos, std::uint8_t classes) const {
    while (pos < size()) {
      const Char c = at(pos);
      if (c.classes & classes) break;
      pos += c.length;
    }
    return pos;
  }

  // [Upper]*[Lower]+ at pos, as the first path of a backtracking match: the
  // greedy upper run gives characters back until a lower one can start.
  std::size_t upper_then_lower(std::size_t pos) const {
    std::size_t last_lower_end = kNone;
    while (pos < size()) {
      const Char c = at(pos);
      if (!(c.classes & kUpper)) break;
      pos += c.length;
      if (c.classes & kLower) last_lower_end = pos;
    }
    if (pos < size()) {
      const Char c = at(pos);
      if (c.classes & kLower) return run_end(pos + c.length, kLower);
    }
    // Only the run's last lower character can start [Lower]+, which then
    // stops at the upper-only character after it (or at the run's end).
    return last_lower_end;
  }

  // [Upper]+[Lower]* at pos.
  std::size_t upper_run_then_lower(std::size_t pos) const {
    if (!has(pos, kUpper)) return kNone;
    return run_end(run_end(pos, kUpper), kLower);
  }

  // (?i:'s|'t|'re|'ve|'m|'ll|'d)? at pos.
  std::size_t after_contraction(std::size_t pos) const {
    if (pos + 1 >= size() || text_[pos] != '\'') return pos;
    const auto lower = [&](std::size_t i) { return static_cast<char>(text_[i] | 0x20); };
    switch (lower(pos + 1)) {
      case 's':
      case 't':
      case 'm':
      case 'd': return pos + 2;
      case 'r':
      case 'v': return pos + 2 < size() && lower(pos + 2) == 'e' ? pos + 3 : pos;
      case 'l': return pos + 2 < size() && lower(pos + 2) == 'l' ? pos + 3 : pos;
      default: break;
    }
    // U+017F LATIN SMALL LETTER LONG S folds to 's'.
    if (pos + 2 < size() && text_[pos + 1] == '\xC5' && text_[pos + 2] == '\xBF') return pos + 3;
    return pos;
  }

 private:
  std::string_view text_;
};

// The two letter alternatives, each first with the optional leading
// character taken and then without it.
std::size_t letters_end(const Scanner& s, std::size_t pos, Char first) {
  const std::size_t after_first = pos + first.length;
  const bool may_lead = !(first.classes & (kLetter | kNumber | kLineBreak));
  std::size_t end = kNone;
  if (may_lead) end = s.upper_then_lower(after_first);
  if (end == kNone && (first.classes & (kUpper | kLower))) end = s.upper_then_lower(pos);
  if (end == kNone && may_lead) end = s.upper_run_then_lower(after_first);
  if (end == kNone && (first.classes & kUpper)) end = s.upper_run_then_lower(pos);
  return end == kNone ? kNone : s.after_contraction(end);
}

// \p{N}{1,3}
std::size_t digits_end(const Scanner& s, std::size_t pos) {
  for (std::size_t n = 0; n < kMaxDigitsPerPiece && s.has(pos, kNumber); ++n) pos += s.at(pos).length;
  return pos;
}

// " ?[^\s\p{L}\p{N}]+[\r\n/]*"
std::size_t punctuation_end(const Scanner& s, std::string_view text, std::size_t pos, Char first) {
  constexpr std::uint8_t kNotPunctuation = kSpace | kLetter | kNumber;
  std::size_t start;
  if (!(first.classes & kNotPunctuation)) {
    start = pos;
  } else if (text[pos] == ' ' && pos + 1 < text.size() && !s.has(pos + 1, kNotPunctuation)) {
    start = pos + 1;
  } else {
    return kNone;
  }
  std::size_t end = s.run_end_without(start, kNotPunctuation);
  while (end < text.size() && (text[end] == '\r' || text[end] == '\n' || text[end] == '/')) ++end;
  return end;
}

// "\s*[\r\n]+|\s+(?!\S)|\s+" at a white-space character.
std::size_t white_space_end(const Scanner& s, std::size_t pos) {
  std::size_t after_last_break = kNone;
  std::size_t last_start = pos;
  std::size_t end = pos;
  while (end < s.size()) {
    const Char c = s.at(end);
    if (!(c.classes & kSpace)) break;
    last_start = end;
    end += c.length;
    if (c.classes & kLineBreak) after_last_break = end;
  }
  // \s*[\r\n]+ ends after the run's last line break.
  if (after_last_break != kNone) return after_last_break;
  // \s+(?!\S) takes the whole run at the end of the text, else leaves its
  // last character to lead the next piece.
  if (end == s.size() || last_start == pos) return end;
  return last_start;
}

// ASCII text, where most pieces lie, is split byte by byte over one class
// table. Every byte of a UTF-8 sequence has kNonAscii, and a run that stops
// at such a byte might go on in the general scanner (a letter, a digit or a
// space outside ASCII), so the piece is then left to it.
constexpr std::uint8_t kNonAscii = 1 << 6;

constexpr std::array<std::uint8_t, 256> make_byte_classes() {
  std::array<std::uint8_t, 256> classes{};
  for (unsigned c = 0; c < 128; ++c) classes[c] = kAsciiClasses[c];
  for (unsigned c = 128; c < 256; ++c) classes[c] = kNonAscii;
  return classes;
}
constexpr auto kByteClasses = make_byte_classes();

class AsciiScanner {
 public:
  explicit AsciiScanner(std::string_view text)
      : bytes_(reinterpret_cast<const unsigned char*>(text.data())), size_(text.size()) {}

  std::uint8_t classes(std::size_t pos) const { return pos < size_ ? kByteClasses[bytes_[pos]] : 0; }

  // End of the run of bytes with any of `classes`, from pos.
  std::size_t run_end(std::size_t pos, std::uint8_t classes) const {
    while (pos < size_ && (kByteClasses[bytes_[pos]] & classes)) ++pos;
    return pos;
  }
  // End of the run of bytes with none of `classes`, from pos.
  std::size_t run_end_without(std::size_t pos, std::uint8_t classes) const {
    while (pos < size_ && !(kByteClasses[bytes_[pos]] & classes)) ++pos;
    return pos;
  }
  bool non_ascii(std::size_t pos) const { return pos < size_ && bytes_[pos] >= 0x80; }

  // End of the run of upper-case letters from pos and of the run of
  // lower-case ones after it. Most words fit one 16-byte window, whose
  // letters are found at once, with no branch per byte to mispredict at the
  // word's end.
  std::size_t upper_then_lower_end(std::size_t pos) const {
#if defined(__SSE2__)
    if (pos + kWindowBytes <= size_) {
      const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes_ + pos));
      const unsigned upper = letters_in(window, 'A');
      const unsigned lower = letters_in(window, 'a');
      const unsigned upper_run = static_cast<unsigned>(std::countr_one(upper));
      const unsigned lower_run = static_cast<unsigned>(std::countr_one(lower >> upper_run));
      if (upper_run + lower_run < kWindowBytes) return pos + upper_run + lower_run;
      if (upper_run == kWindowBytes) return case_run_end(case_run_end(pos + kWindowBytes, 'A', kUpper), 'a', kLower);
      return case_run_end(pos + kWindowBytes, 'a', kLower);
    }
#endif
    return run_end(run_end(pos, kUpper), kLower);
  }

 private:
  // End of the run of the 26 letters from `first` ('A' with class kUpper, or
  // 'a' with kLower) from pos. A run longer than a window (a long identifier,
  // letters of an encoded blob, one letter repeated) is passed a window at a
  // time, not a byte at a time.
  std::size_t case_run_end(std::size_t pos, [[maybe_unused]] char first, std::uint8_t case_class) const {
#if defined(__SSE2__)
    for (; pos + kWindowBytes <= size_; pos += kWindowBytes) {
      const unsigned letters = letters_in(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes_ + pos)), first);
      if (letters != kWholeWindow) return pos + static_cast<std::size_t>(std::countr_one(letters));
    }
#endif
    return run_end(pos, case_class);
  }

#if defined(__SSE2__)
  static constexpr std::size_t kWindowBytes = 16;
  static constexpr unsigned kWholeWindow = (1u << kWindowBytes) - 1;

  // Bit i: byte i of `window` is one of the 26 letters from `first`.
  static unsigned letters_in(__m128i window, char first) {
    // Moves the letters to the 26 lowest signed byte values.
    const __m128i shifted = _mm_add_epi8(window, _mm_set1_epi8(static_cast<char>(0x80 - first)));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(shifted, _mm_set1_epi8(-0x80 + 26))));
  }
#endif

  const unsigned char* bytes_;
  std::size_t size_;
};

// The letter alternatives from `start`, an ASCII letter: upper and lower
// case are apart in ASCII, so both alternatives end after the upper run and
// the lower run that follows it.
std::size_t ascii_letters_end(const Scanner& s, const AsciiScanner& a, std::size_t start) {
  const std::size_t end = a.upper_then_lower_end(start);
  return a.non_ascii(end) ? kNone : s.after_contraction(end);
}

// "\s*[\r\n]+|\s+(?!\S)|\s+" over ASCII white space at pos.
std::size_t ascii_white_space_end(const AsciiScanner& a, std::size_t size, std::size_t pos) {
  std::size_t after_last_break = kNone;
  std::size_t end = pos;
  for (std::uint8_t c; (c = a.classes(end)) & kSpace;) {
    ++end;
    if (c & kLineBreak) after_last_break = end;
  }
  if (a.non_ascii(end)) return kNone;
  if (after_last_break != kNone) return after_last_break;
  if (end == size || end == pos + 1) return end;
  return end - 1;
}

// " ?[^\s\p{L}\p{N}]+[\r\n/]*" from `start`, an ASCII punctuation byte.
std::size_t ascii_punctuation_end(std::string_view text, const AsciiScanner& a, std::size_t start) {
  std::size_t end = a.run_end_without(start, kSpace | kLetter | kNumber | kNonAscii);
  if (a.non_ascii(end)) return kNone;
  while (end < text.size() && (text[end] == '\r' || text[end] == '\n' || text[end] == '/')) ++end;
  return end;
}

// The end of the piece at pos, an ASCII byte, or kNone when a byte outside
// ASCII could change it.
std::size_t ascii_piece_end(const Scanner& s, std::string_view text, std::size_t pos) {
  const AsciiScanner a(text);
  const std::uint8_t first = a.classes(pos);
  if (first & kLetter) return ascii_letters_end(s, a, pos);
  if (first & kNumber) {
    std::size_t end = pos + 1;
    while (end < pos + kMaxDigitsPerPiece && (a.classes(end) & kNumber)) ++end;
    return end < pos + kMaxDigitsPerPiece && a.non_ascii(end) ? kNone : end;
  }
  if (first & kLineBreak) return ascii_white_space_end(a, text.size(), pos);
  // The rest may lead a letter run.
  const std::uint8_t second = a.classes(pos + 1);
  if (second & kNonAscii) return kNone;
  if (second & kLetter) return ascii_letters_end(s, a, pos + 1);
  if (!(first & kSpace)) return ascii_punctuation_end(text, a, pos);
  if (text[pos] == ' ' && pos + 1 < text.size() && !(second & (kSpace | kNumber)))
    return ascii_punctuation_end(text, a, pos + 1);
  return ascii_white_space_end(a, text.size(), pos);
}

}  // namespace

std::size_t piece_end(std::string_view text, std::size_t pos) {
  if (static_cast<unsigned char>(text[pos]) < 0x80)
    if (const std::size_t end = ascii_piece_end(Scanner(text), text, pos); end != kNone) return end;
  return piece_end_by_scanner(text, pos);
}

std::size_t piece_end_by_scanner(std::string_view text, std::size_t pos) {
  const Scanner s(text);
  const Char first = s.at(pos);
  if (std::size_t end = letters_end(s, pos, first); end != kNone) return end;
  if (first.classes & kNumber) return digits_end(s, pos);
  if (std::size_t end = punctuation_end(s, text, pos, first); end != kNone) return end;
  if (first.classes & kSpace) return white_space_end(s, pos);
  return pos + first.length;  // not reached: the classes above cover every character
}

}  // namespace pre_processor::tokenizer
