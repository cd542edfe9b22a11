#include "pre_processor/unicode/code_unit_text.h"

#include <span>

#include "pre_processor/unicode/utf8.h"

namespace pre_processor::unicode {
namespace {

template <class Unit>
std::span<const Unit> units_of(const CodeUnitText& text) {
  return {static_cast<const Unit*>(text.data), text.length};
}

// fixed_width(units) with the units of `text` in their own width, or
// utf8(view) for a text in UTF-8.
template <class FixedWidth, class Utf8>
auto by_width(const CodeUnitText& text, FixedWidth&& fixed_width, Utf8&& utf8) {
  switch (text.units) {
    case CodeUnitText::Units::Latin1:
      return fixed_width(units_of<std::uint8_t>(text));
    case CodeUnitText::Units::Ucs2:
      return fixed_width(units_of<std::uint16_t>(text));
    case CodeUnitText::Units::Ucs4:
      return fixed_width(units_of<std::uint32_t>(text));
    case CodeUnitText::Units::Utf8:
      break;
  }
  return utf8(std::string_view(static_cast<const char*>(text.data), text.length));
}

// How a buffer is sized for a text's units: to the bytes they take, counted
// first, or, for a buffer that serves text after text, to the most they can
// take, which spares the count: a reused buffer zeroes only the room past
// its current size, and is cut back to the bytes written, keeping its
// capacity for the next text.
enum class Sizing : bool { Counted, Room };

std::optional<std::string_view> encoded_utf8_form(const CodeUnitText& text, String& buffer, Sizing sizing) {
  return by_width(
      text,
      [&](auto units) -> std::optional<std::string_view> {
        if (const std::size_t room = utf8_bytes_at_most(text); sizing == Sizing::Room && room <= kKeptUtf8BufferBytes) {
          if (!has_utf8_form(units)) return std::nullopt;
          buffer.resize(room);
        } else {
          const Utf8Size size = utf8_size(units);
          if (size.unencodable != Utf8Size::kEncodable) return std::nullopt;
          buffer.resize(size.bytes);
        }
        buffer.resize(static_cast<std::size_t>(encode_utf8(units, buffer.data()) - buffer.data()));
        return std::string_view(buffer);
      },
      [](std::string_view utf8) -> std::optional<std::string_view> { return utf8; });
}

}  // namespace

std::optional<std::string_view> utf8_form(const CodeUnitText& text, String& buffer) {
  return encoded_utf8_form(text, buffer, Sizing::Counted);
}

std::optional<std::string_view> utf8_form_in_reused_buffer(const CodeUnitText& text, String& buffer) {
  return encoded_utf8_form(text, buffer, Sizing::Room);
}

String& thread_utf8_buffer() {
  thread_local String buffer;
  return buffer;
}

void trim(String& thread_utf8_buffer) {
  if (thread_utf8_buffer.capacity() > kKeptUtf8BufferBytes) String().swap(thread_utf8_buffer);
}

std::size_t utf8_bytes(const CodeUnitText& text) {
  return by_width(
      text, [](auto units) { return utf8_size(units).bytes; }, [](std::string_view utf8) { return utf8.size(); });
}

bool has_utf8_form(const CodeUnitText& text) {
  return by_width(
      text, [](auto units) { return has_utf8_form(units); }, [](std::string_view) { return true; });
}

Vec<CodeUnitText> utf8_views(std::span<const String> texts) {
  Vec<CodeUnitText> views;
  views.reserve(texts.size());
  for (const String& text : texts) views.push_back(CodeUnitText::of_utf8(text));
  return views;
}

}  // namespace pre_processor::unicode
