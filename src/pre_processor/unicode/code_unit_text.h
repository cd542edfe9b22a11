// A text in the fixed-width code units that other runtimes keep their strings
// in (Latin-1, UCS-2 or UCS-4, as Python's str does), or in UTF-8, viewed
// where it lies.
//
// Why it exists: the core works on UTF-8, and a batch of such texts copied
// to UTF-8 all at once before its work starts holds a second copy of the
// whole batch, written and read again from memory. A batch of views is
// turned into UTF-8 one text at a time, by the thread that works on it, into
// a buffer that stays in its cache.
//
// Thread-safety: a view; any number of threads may read it at once, while
// its owner keeps the units alive and unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pre_processor/common/error.h"
#include "pre_processor/common/memory.h"

namespace pre_processor::unicode {

struct CodeUnitText {
  // The size of a unit in bytes; 0 for UTF-8, whose units are its bytes.
  enum class Units : std::uint8_t { Utf8 = 0, Latin1 = 1, Ucs2 = 2, Ucs4 = 4 };

  const void* data = nullptr;
  std::size_t length = 0;  // in units
  Units units = Units::Utf8;

  static CodeUnitText of_utf8(std::string_view text) { return {text.data(), text.size(), Units::Utf8}; }
};

// The UTF-8 form of `text`: the text itself when it is UTF-8 (taken as it
// is, unchecked), else its units encoded into `buffer`, valid until the
// buffer's next use. Nothing when a unit has no UTF-8 form (a lone surrogate,
// or a value above U+10FFFF).
std::optional<std::string_view> utf8_form(const CodeUnitText& text, String& buffer);

// The same into a buffer that serves text after text, as with_utf8_form()'s
// does: a text of up to kKeptUtf8BufferBytes of room (its units' count times
// the most bytes a unit takes) is encoded into that room without a pass that
// counts its bytes first, and the buffer, cut back to them, keeps the
// capacity. Longer texts are counted first, as utf8_form() counts them all.
std::optional<std::string_view> utf8_form_in_reused_buffer(const CodeUnitText& text, String& buffer);

// Why a batch with a text that has no UTF-8 form is refused, and the
// refusal itself.
inline constexpr std::string_view kNoUtf8FormMessage =
    "a text holds a code unit that has no UTF-8 form (a lone surrogate)";
inline Error no_utf8_form_refusal() { return Error{ErrorKind::InvalidArgument, std::string(kNoUtf8FormMessage)}; }

// Whether every unit of `text` has a UTF-8 form.
bool has_utf8_form(const CodeUnitText& text);

// Views of UTF-8 texts, for a caller that holds its batch as strings and
// calls work that takes views; valid while the strings live unchanged.
Vec<CodeUnitText> utf8_views(std::span<const String> texts);

// The calling thread's buffer for with_utf8_form(), and what it is left with
// after each text: ordinary texts reuse it, while one that a very long text
// grew past kKeptUtf8BufferBytes is given back.
inline constexpr std::size_t kKeptUtf8BufferBytes = std::size_t{1} << 20;
String& thread_utf8_buffer();
void trim(String& thread_utf8_buffer);

// Calls fn(utf8) with the UTF-8 form of `text`, encoded when it must be into
// the calling thread's buffer, which stays in its cache from text to text,
// and returns true; false, without calling fn, when a unit has no UTF-8 form.
// fn must not call this function itself. A text in UTF-8 already does not
// touch the buffer: in a shared library each look-up of a thread's own
// variable is a call, which a batch of one-word texts feels.
template <class Fn>
bool with_utf8_form(const CodeUnitText& text, Fn&& fn) {
  if (text.units == CodeUnitText::Units::Utf8) {
    fn(std::string_view(static_cast<const char*>(text.data), text.length));
    return true;
  }
  String& buffer = thread_utf8_buffer();
  const std::optional<std::string_view> utf8 = utf8_form_in_reused_buffer(text, buffer);
  if (!utf8) return false;
  fn(*utf8);
  trim(buffer);
  return true;
}

// The bytes of the UTF-8 form of `text`, counted without writing it (0 when
// a unit has no UTF-8 form).
std::size_t utf8_bytes(const CodeUnitText& text);

// A bound of the same, read from the length alone: a unit is at most two
// bytes for Latin-1, three for UCS-2, four for UCS-4.
inline std::size_t utf8_bytes_at_most(const CodeUnitText& text) {
  switch (text.units) {
    case CodeUnitText::Units::Latin1:
      return 2 * text.length;
    case CodeUnitText::Units::Ucs2:
      return 3 * text.length;
    case CodeUnitText::Units::Ucs4:
      return 4 * text.length;
    case CodeUnitText::Units::Utf8:
      break;
  }
  return text.length;
}

}  // namespace pre_processor::unicode
