/*
 * A JSON reader working directly over a string view. It parses numbers, strings with their
 * escapes, the literals and the punctuation of arrays and objects, and it can skip any value
 * without keeping it. Each method moves index_ forward through input_. On bad input a method
 * stores only the first failure, as a message and an offset, and returns false or Step::Failed, so
 * every caller stops at its first false. Arrays and objects are walked by calling next_element or
 * next_key in a loop and closing with end_array or end_object, while enter_nested and leave_nested
 * bound the depth. failure_message turns the stored offset into a line and a column.
 */
#include "pre_processor/persistence/json_cursor.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include "pre_processor/common/logging.h"
#include "pre_processor/persistence/json_numbers.h"

namespace pre_processor::persistence::json {
namespace {

// Takes an int so that the result of peek(), which may be kEnd, can be tested directly.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

bool is_whitespace(int c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Returns -1 for a character that is not a hex digit; read_hex_quad checks for that value.
int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Shortest UTF-8 form of a code point, which parse_unicode_escape keeps below 0x110000; for
// example, U+00E9 gives 0xC3 0xA9.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

constexpr std::uint32_t kHighSurrogateFirst = 0xD800;
constexpr std::uint32_t kHighSurrogateLast = 0xDBFF;
constexpr std::uint32_t kLowSurrogateFirst = 0xDC00;
constexpr std::uint32_t kLowSurrogateLast = 0xDFFF;

bool is_low_surrogate(std::uint32_t unit) { return unit >= kLowSurrogateFirst && unit <= kLowSurrogateLast; }
bool is_high_surrogate(std::uint32_t unit) { return unit >= kHighSurrogateFirst && unit <= kHighSurrogateLast; }

// Whether a number that the float conversion reported out of range lies
// beyond the largest double (rather than below the smallest): the decimal
// exponent of its first significant digit is positive. `text` is valid JSON
// number syntax.
bool overflows_double(std::string_view text) {
  std::size_t pos = text.front() == '-' ? 1 : 0;
  std::int64_t magnitude = 0;  // digits before the point, counted from the first non-zero one
  bool significant = false;
  // magnitude counts the integer digits from the first non-zero one; each leading zero in the
  // fraction lowers it by one.
  for (; pos < text.size() && is_digit(text[pos]); ++pos) {
    if (text[pos] != '0') significant = true;
    if (significant) ++magnitude;
  }
  if (pos < text.size() && text[pos] == '.') {
    for (++pos; pos < text.size() && is_digit(text[pos]); ++pos) {
      if (significant) continue;
      if (text[pos] != '0') {
        significant = true;
      } else {
        --magnitude;
      }
    }
  }
  if (!significant) return false;
  std::int64_t exponent = 0;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    // Reading text[pos] here is in range because valid syntax puts a sign or a digit after the
    // 'e'.
    const bool negative = text[pos] == '-';
    if (text[pos] == '-' || text[pos] == '+') ++pos;
    // The cap keeps exponent * 10 from overflowing int64 on absurdly long exponents while staying
    // far beyond any real magnitude.
    constexpr std::int64_t kSaturation = std::int64_t{1} << 40;
    for (; pos < text.size() && is_digit(text[pos]); ++pos) {
      exponent = std::min(exponent * 10 + (text[pos] - '0'), kSaturation);
    }
    if (negative) exponent = -exponent;
  }
  // For example, "123.4e305" gives 3 + 305 > 0, which overflows, while "0.00012e-400" gives -3 -
  // 400, which underflows.
  return magnitude + exponent > 0;
}

}  // namespace

std::string describe_number(const Number& number) {
  switch (number.kind) {
    case Number::Kind::Unsigned:
      return "integer `" + std::to_string(number.unsigned_value) + "`";
    case Number::Kind::Negative:
      return "integer `" + std::to_string(number.negative_value) + "`";
    case Number::Kind::Float:
      break;
  }
  return "floating point `" + describe_double(number.float_value) + "`";
}

std::string describe_string(std::string_view text) {
  // Quoted and escaped as the log fields write strings.
  return "string " + log::debug_form(text);
}

int Cursor::skip_whitespace() {
  while (index_ < input_.size() && is_whitespace(static_cast<unsigned char>(input_[index_]))) ++index_;
  return peek();
}

// Points the failure at index_, which is usually just past the character already eaten;
// fail_at_peek instead points one past the character still unread, limited to the input's end, so
// both count the offending character.
void Cursor::fail_here(std::string_view message) {
  if (failed_) return;
  failed_ = true;
  message_ = message;
  failure_offset_ = index_;
}

void Cursor::fail_at_peek(std::string_view message) {
  if (failed_) return;
  failed_ = true;
  message_ = message;
  failure_offset_ = std::min(input_.size(), index_ + 1);
}

std::string Cursor::failure_message() const {
  const std::string_view before = input_.substr(0, failure_offset_);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t column = last_newline == std::string_view::npos ? before.size() : before.size() - last_newline - 1;
  return message_ + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Used after the first letter of null, true or false has been eaten; a wrong character is eaten
// before failing, so the offset includes it.
bool Cursor::parse_literal_rest(std::string_view rest) {
  for (const char expected : rest) {
    const int c = peek();
    if (c == kEnd) {
      fail_here(kEofWhileParsingValue);
      return false;
    }
    eat();
    if (c != static_cast<unsigned char>(expected)) {
      fail_here(kExpectedIdent);
      return false;
    }
  }
  return true;
}

// start keeps the position of the sign so that convert_float sees the full text of the number.
bool Cursor::parse_number(Number& number, bool convert) {
  const std::size_t start = index_;
  bool positive = true;
  if (peek() == '-') {
    eat();
    positive = false;
  }
  return parse_integer_part(positive, number, convert, start);
}

// With convert false the number is only checked for syntax, as skip_value needs.
bool Cursor::parse_integer_part(bool positive, Number& number, bool convert, std::size_t start) {
  const int first = peek();
  if (first == kEnd) {
    fail_here(kEofWhileParsingValue);
    return false;
  }
  eat();
  std::uint64_t significand = 0;
  // Once the digits no longer fit in 64 bits, significand stops growing and the whole text is
  // converted as a float instead.
  bool beyond_64_bits = false;
  if (first == '0') {
    // Only one leading zero.
    if (is_digit(peek())) {
      fail_at_peek(kInvalidNumber);
      return false;
    }
  } else if (is_digit(first)) {
    significand = static_cast<std::uint64_t>(first - '0');
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (int c = peek(); is_digit(c); c = peek()) {
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // This is significand * 10 + digit > kMax without overflow; for example, 1844674407370955161
      // followed by 6 goes past the limit, so 2^64 becomes a float.
      if (!beyond_64_bits && significand > (kMax - digit) / 10) beyond_64_bits = true;
      if (!beyond_64_bits) significand = significand * 10 + digit;
      eat();
    }
  } else {
    fail_here(kInvalidNumber);
    return false;
  }

  const int next = peek();
  // Any fraction or exponent makes the number a float, even "1.0".
  if (next == '.' || next == 'e' || next == 'E') return parse_fraction_and_exponent(start, number, convert);
  if (!convert) return true;
  if (beyond_64_bits) return convert_float(start, number);
  if (positive) {
    number.kind = Number::Kind::Unsigned;
    number.unsigned_value = significand;
  } else if (significand == 0 || significand > (std::uint64_t{1} << 63)) {
    // -0 and magnitudes beyond the signed range are floats.
    return convert_float(start, number);
  } else {
    number.kind = Number::Kind::Negative;
    number.negative_value = static_cast<std::int64_t>(0 - significand);
  }
  return true;
}

bool Cursor::parse_fraction_and_exponent(std::size_t start, Number& number, bool convert) {
  if (peek() == '.') {
    eat();
    bool any_digit = false;
    while (is_digit(peek())) {
      eat();
      any_digit = true;
    }
    if (!any_digit) {
      // "1." at the end of input reports end of file, while "1.x" reports an invalid number.
      fail_at_peek(peek() == kEnd ? kEofWhileParsingValue : kInvalidNumber);
      return false;
    }
  }
  const int c = peek();
  if ((c == 'e' || c == 'E') && !parse_exponent()) return false;
  return !convert || convert_float(start, number);
}

bool Cursor::parse_exponent() {
  eat();  // 'e' or 'E'
  if (peek() == '+' || peek() == '-') eat();
  const int first = peek();
  if (first == kEnd) {
    fail_here(kEofWhileParsingValue);
    return false;
  }
  eat();
  if (!is_digit(first)) {
    fail_here(kInvalidNumber);
    return false;
  }
  while (is_digit(peek())) eat();
  return true;
}

// A number too small for a double becomes a zero of its sign; only one too large is refused.
// from_chars leaves value unset on out-of-range, so the zero is set here.
bool Cursor::convert_float(std::size_t start, Number& number) {
  const std::string_view text = input_.substr(start, index_ - start);
  double value = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    if (overflows_double(text)) {
      fail_here(kNumberOutOfRange);
      return false;
    }
    value = text.front() == '-' ? -0.0 : 0.0;
  } else if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    fail_here(kInvalidNumber);
    return false;
  }
  number.kind = Number::Kind::Float;
  number.float_value = value;
  return true;
}

// Copies runs of ordinary bytes in one append each; bytes of 0x20 and above, including non-ASCII
// ones, pass through unchanged.
bool Cursor::parse_string(std::string& out) {
  out.clear();
  for (;;) {
    const std::size_t run_start = index_;
    while (index_ < input_.size()) {
      const auto c = static_cast<unsigned char>(input_[index_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    out.append(input_.data() + run_start, index_ - run_start);
    const int c = peek();
    if (c == kEnd) {
      fail_here(kEofWhileParsingString);
      return false;
    }
    eat();
    if (c == '"') return true;
    if (c != '\\') {
      fail_here(kControlCharacterInString);
      return false;
    }
    if (!parse_escape(out)) return false;
  }
}

bool Cursor::parse_escape(std::string& out) {
  const int c = peek();
  if (c == kEnd) {
    fail_here(kEofWhileParsingString);
    return false;
  }
  eat();
  switch (c) {
    case '"': out.push_back('"'); return true;
    case '\\': out.push_back('\\'); return true;
    case '/': out.push_back('/'); return true;
    case 'b': out.push_back('\b'); return true;
    case 'f': out.push_back('\f'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'r': out.push_back('\r'); return true;
    case 't': out.push_back('\t'); return true;
    case 'u': return parse_unicode_escape(out);
    default:
      fail_here(kInvalidEscape);
      return false;
  }
}

// With fewer than four bytes left, index_ moves to the end so that the failure points at the end
// of input. Otherwise all four characters are consumed before a bad one is reported.
bool Cursor::read_hex_quad(std::uint32_t& value) {
  if (input_.size() - index_ < 4) {
    index_ = input_.size();
    fail_here(kEofWhileParsingString);
    return false;
  }
  value = 0;
  bool valid = true;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_digit_value(input_[index_ + static_cast<std::size_t>(i)]);
    valid = valid && digit >= 0;
    value = (value << 4) | static_cast<std::uint32_t>(digit & 0xF);
  }
  index_ += 4;
  if (!valid) fail_here(kInvalidEscape);
  return valid;
}

bool Cursor::parse_unicode_escape(std::string& out) {
  std::uint32_t unit = 0;
  if (!read_hex_quad(unit)) return false;
  // A low surrogate with no high one before it gets the same message as an unpaired high one.
  if (is_low_surrogate(unit)) {
    fail_here(kLoneLeadingSurrogate);
    return false;
  }
  if (!is_high_surrogate(unit)) {
    append_utf8(out, unit);
    return true;
  }
  // A high surrogate must be followed by the escape of a low one.
  for (const char expected : {'\\', 'u'}) {
    const int c = peek();
    if (c == kEnd) {
      fail_here(kEofWhileParsingString);
      return false;
    }
    eat();
    if (c != expected) {
      fail_here(kUnexpectedEndOfHexEscape);
      return false;
    }
  }
  std::uint32_t low = 0;
  if (!read_hex_quad(low)) return false;
  if (!is_low_surrogate(low)) {
    fail_here(kLoneLeadingSurrogate);
    return false;
  }
  append_utf8(out, 0x10000 + ((unit - kHighSurrogateFirst) << 10) + (low - kLowSurrogateFirst));
  return true;
}

// The first call returns Next without consuming anything; each later call requires a comma. A
// comma followed by ']' is a trailing comma. The caller reads the value after each Next.
Step Cursor::next_element(bool& first) {
  const int c = skip_whitespace();
  if (c == kEnd) {
    fail_at_peek(kEofWhileParsingList);
    return Step::Failed;
  }
  if (c == ']') return Step::End;
  if (first) {
    first = false;
    return Step::Next;
  }
  if (c != ',') {
    fail_at_peek(kExpectedListCommaOrEnd);
    return Step::Failed;
  }
  eat();
  const int after = skip_whitespace();
  if (after == ']') {
    fail_at_peek(kTrailingComma);
    return Step::Failed;
  }
  if (after == kEnd) {
    fail_at_peek(kEofWhileParsingValue);
    return Step::Failed;
  }
  return Step::Next;
}

// After the loop ends on End, this consumes the ']'. For a caller that stops after a known number
// of elements, a remaining comma is reported as a trailing comma if ']' follows it, and as
// trailing characters otherwise.
bool Cursor::end_array() {
  const int c = skip_whitespace();
  if (c == ']') {
    eat();
    return true;
  }
  if (c == kEnd) {
    fail_at_peek(kEofWhileParsingList);
  } else if (c == ',') {
    eat();
    fail_at_peek(skip_whitespace() == ']' ? kTrailingComma : kTrailingCharacters);
  } else {
    fail_at_peek(kTrailingCharacters);
  }
  return false;
}

// A comma is accepted only between members, so "{," fails with kKeyMustBeAString. A '}' right
// after a comma is a trailing comma. key receives the decoded string, and the caller must then
// call parse_colon.
Step Cursor::next_key(bool& first, std::string& key) {
  int c = skip_whitespace();
  if (c == '}') return Step::End;
  if (c == ',' && !first) {
    eat();
    c = skip_whitespace();
  } else if (c == kEnd) {
    fail_at_peek(kEofWhileParsingObject);
    return Step::Failed;
  } else if (first) {
    first = false;
  } else {
    fail_at_peek(kExpectedObjectCommaOrEnd);
    return Step::Failed;
  }
  if (c == '"') {
    eat();
    return parse_string(key) ? Step::Next : Step::Failed;
  }
  fail_at_peek(c == '}' ? kTrailingComma : c == kEnd ? kEofWhileParsingValue : kKeyMustBeAString);
  return Step::Failed;
}

bool Cursor::parse_colon() {
  const int c = skip_whitespace();
  if (c == ':') {
    eat();
    return true;
  }
  fail_at_peek(c == kEnd ? kEofWhileParsingObject : kExpectedColon);
  return false;
}

bool Cursor::end_object() {
  const int c = skip_whitespace();
  if (c == '}') {
    eat();
    return true;
  }
  fail_at_peek(c == ',' ? kTrailingComma : c == kEnd ? kEofWhileParsingObject : kTrailingCharacters);
  return false;
}

// The depth limit is checked before the bracket is eaten, and it bounds the recursion of
// skip_value through skip_array and skip_object.
bool Cursor::enter_nested() {
  if (depth_ >= kMaxNestingDepth) {
    fail_at_peek(kRecursionLimitExceeded);
    return false;
  }
  ++depth_;
  return true;
}

bool Cursor::skip_value() {
  const int c = skip_whitespace();
  switch (c) {
    case kEnd:
      fail_at_peek(kEofWhileParsingValue);
      return false;
    case 'n':
      eat();
      return parse_literal_rest("ull");
    case 't':
      eat();
      return parse_literal_rest("rue");
    case 'f':
      eat();
      return parse_literal_rest("alse");
    case '"': {
      eat();
      std::string scratch;
      return parse_string(scratch);
    }
    case '[':
      return skip_array();
    case '{':
      return skip_object();
    default:
      if (c == '-' || is_digit(c)) {
        Number unused;
        return parse_number(unused, /*convert=*/false);
      }
      fail_at_peek(kExpectedValue);
      return false;
  }
}

// leave_nested runs only on the success path; after a failure the cursor is not used again, so the
// depth is not restored.
bool Cursor::skip_array() {
  if (!enter_nested()) return false;
  eat();
  bool first = true;
  for (;;) {
    const Step step = next_element(first);
    if (step == Step::Failed) return false;
    if (step == Step::End) break;
    if (!skip_value()) return false;
  }
  leave_nested();
  return end_array();
}

bool Cursor::skip_object() {
  if (!enter_nested()) return false;
  eat();
  bool first = true;
  std::string key;
  for (;;) {
    const Step step = next_key(first, key);
    if (step == Step::Failed) return false;
    if (step == Step::End) break;
    if (!parse_colon() || !skip_value()) return false;
  }
  leave_nested();
  return end_object();
}

// Only whitespace may follow the top-level value.
bool Cursor::end_of_document() {
  if (skip_whitespace() == kEnd) return true;
  fail_at_peek(kTrailingCharacters);
  return false;
}

}  // namespace pre_processor::persistence::json
