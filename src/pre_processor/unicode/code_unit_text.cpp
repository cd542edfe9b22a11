#include "pre_processor/unicode/code_unit_text.h"

#include <span>

#include "pre_processor/unicode/utf8.h"

namespace pre_processor::unicode {
namespace {

template <class Unit>
std::span<const Unit> units_of(const CodeUnitText& text) {
  return {static_cast<const Unit*>(text.data), text.length};
}

template <class Unit>
std::optional<std::string_view> encoded(std::span<const Unit> units, String& buffer) {
  const Utf8Size size = utf8_size(units);
  if (size.unencodable != Utf8Size::kEncodable) return std::nullopt;
  buffer.resize(size.bytes);
  encode_utf8(units, buffer.data());
  return std::string_view(buffer);
}

}  // namespace

std::optional<std::string_view> utf8_form(const CodeUnitText& text, String& buffer) {
  switch (text.units) {
    case CodeUnitText::Units::Latin1:
      return encoded(units_of<std::uint8_t>(text), buffer);
    case CodeUnitText::Units::Ucs2:
      return encoded(units_of<std::uint16_t>(text), buffer);
    case CodeUnitText::Units::Ucs4:
      return encoded(units_of<std::uint32_t>(text), buffer);
    case CodeUnitText::Units::Utf8:
      break;
  }
  return std::string_view(static_cast<const char*>(text.data), text.length);
}

String& thread_utf8_buffer() {
  thread_local String buffer;
  return buffer;
}

void trim(String& thread_utf8_buffer) {
  if (thread_utf8_buffer.capacity() > kKeptUtf8BufferBytes) String().swap(thread_utf8_buffer);
}

std::size_t utf8_bytes(const CodeUnitText& text) {
  switch (text.units) {
    case CodeUnitText::Units::Latin1:
      return utf8_size(units_of<std::uint8_t>(text)).bytes;
    case CodeUnitText::Units::Ucs2:
      return utf8_size(units_of<std::uint16_t>(text)).bytes;
    case CodeUnitText::Units::Ucs4:
      return utf8_size(units_of<std::uint32_t>(text)).bytes;
    case CodeUnitText::Units::Utf8:
      break;
  }
  return text.length;
}

bool has_utf8_form(const CodeUnitText& text) {
  switch (text.units) {
    case CodeUnitText::Units::Ucs2:
      return utf8_size(units_of<std::uint16_t>(text)).unencodable == Utf8Size::kEncodable;
    case CodeUnitText::Units::Ucs4:
      return utf8_size(units_of<std::uint32_t>(text)).unencodable == Utf8Size::kEncodable;
    case CodeUnitText::Units::Latin1:
    case CodeUnitText::Units::Utf8:
      break;
  }
  return true;
}

}  // namespace pre_processor::unicode
