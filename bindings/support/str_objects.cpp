#include "bindings/support/str_objects.h"

#include <optional>
#include <string_view>

#include "bindings/support/conversions.h"
#include "bindings/support/int_objects.h"
#include "bindings/support/python_ref.h"
#include "pre_processor/common/thread_pool.h"
#include "pre_processor/unicode/utf8.h"

namespace bindings {
namespace {

namespace unicode = pre_processor::unicode;

// Whether a str is in its canonical form, with its code units in place: a
// legacy string of Python before 3.12 may not be yet.
bool is_ready([[maybe_unused]] PyObject* text) {
#if PY_VERSION_HEX < 0x030C0000
  return PyUnicode_IS_READY(text);
#else
  return true;
#endif
}

// The code units of an exact str in its canonical form, in place: an ASCII
// str's are its UTF-8 form, and so is the UTF-8 copy that an earlier
// conversion left on a wider one. Read while the calling thread holds the
// lock, so that nothing writes that copy meanwhile.
unicode::CodeUnitText code_units_of(PyObject* text) {
  using Units = unicode::CodeUnitText::Units;
  const void* data = PyUnicode_DATA(text);
  const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
  if (PyUnicode_IS_ASCII(text)) return {data, length, Units::Utf8};
  const auto* compact = reinterpret_cast<const PyCompactUnicodeObject*>(text);
  if (compact->utf8 != nullptr) return {compact->utf8, static_cast<std::size_t>(compact->utf8_length), Units::Utf8};
  switch (PyUnicode_KIND(text)) {
    case PyUnicode_1BYTE_KIND:
      return {data, length, Units::Latin1};
    case PyUnicode_2BYTE_KIND:
      return {data, length, Units::Ucs2};
    default:
      return {data, length, Units::Ucs4};
  }
}

// What PyUnicode_AsUTF8AndSize gives for `item`, read from the str's own code
// units (or the UTF-8 copy that an earlier conversion left on it, which
// copying costs less than encoding) without writing to it; false for an item
// that must go the general way: not an exact str, a str not yet in its
// canonical form, or one holding a lone surrogate, for which the general way
// raises. Reads only, so pool threads may use it while the calling thread
// holds the lock.
bool read_plain_text(PyObject* item, String& out) {
  if (!PyUnicode_CheckExact(item) || !is_ready(item)) return false;
  const std::optional<std::string_view> utf8 = unicode::utf8_form(code_units_of(item), out);
  if (!utf8) return false;
  if (utf8->data() != out.data()) out.assign(*utf8);
  return true;
}

// The largest code point of each range, which makes PyUnicode_New choose the
// same code units as PyUnicode_DecodeUTF8 does for a text of that range.
Py_UCS4 max_char_of(unicode::CodePointRange range) {
  switch (range) {
    case unicode::CodePointRange::Ascii:
      return 0x7F;
    case unicode::CodePointRange::Latin1:
      return 0xFF;
    case unicode::CodePointRange::Bmp:
      return 0xFFFF;
    case unicode::CodePointRange::Astral:
      break;
  }
  return 0x10FFFF;
}

// Whether a text is made with PyUnicode_New and filled on the pool: one of two
// code points or more if well-formed. PyUnicode_DecodeUTF8 answers an empty
// text and one Latin-1 character with objects shared by the interpreter, so
// texts shorter than two code points (few, and cheap) go the general way.
bool is_made_for_filling(const unicode::Utf8Contents& contents) { return contents.code_points > 1; }

// A new str of the length and code units that `contents` call for, not yet
// filled, or null with an exception set.
PyRef unfilled_str(const unicode::Utf8Contents& contents) {
  return PyRef::steal(PyUnicode_New(static_cast<Py_ssize_t>(contents.code_points), max_char_of(contents.range)));
}

// The interpreter's own decoding: a shared object for an empty text and one
// Latin-1 character, and the error of an ill-formed text.
PyObject* decoded_by_python(std::string_view utf8) {
  return PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), nullptr);
}

// Writes the code points of `utf8` into a new str made for them; false when
// `utf8` is not well-formed, and the str must then be dropped.
bool fill(PyObject* text, std::string_view utf8) {
  const std::size_t length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
  void* data = PyUnicode_DATA(text);
  switch (PyUnicode_KIND(text)) {
    case PyUnicode_1BYTE_KIND:
      return unicode::decode_utf8(utf8, std::span<std::uint8_t>(static_cast<std::uint8_t*>(data), length));
    case PyUnicode_2BYTE_KIND:
      return unicode::decode_utf8(utf8, std::span<std::uint16_t>(static_cast<std::uint16_t*>(data), length));
    default:
      return unicode::decode_utf8(utf8, std::span<std::uint32_t>(static_cast<std::uint32_t*>(data), length));
  }
}

}  // namespace

bool read_plain_texts(std::span<PyObject* const> items, Vec<String>& out, Vec<std::uint8_t>& read) {
  if (items.size() < kPoolTextItems) return false;
  out.assign(items.size(), String());
  read.assign(items.size(), 0);
  pre_processor::pool::for_each_index(items.size(), [&](std::size_t i) { read[i] = read_plain_text(items[i], out[i]); });
  return true;
}

bool view_plain_texts(PyObject* object, CodeUnitTexts& out) {
  if (!is_exact_list_or_tuple(object)) return false;
  const std::span<PyObject* const> items = items_of(object);
  for (PyObject* item : items) {
    if (!PyUnicode_CheckExact(item) || !is_ready(item)) return false;
  }
  out.owner = PyTuple_CheckExact(object) ? PyRef::borrow(object) : PyRef::steal(PySequence_Tuple(object));
  if (!out.owner) {
    PyErr_Clear();  // no memory for the tuple: the general way tries its copies, and raises
    return false;
  }
  out.texts.resize(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) out.texts[i] = code_units_of(items[i]);
  return true;
}

PyObject* raise_for_first_unencodable(const CodeUnitTexts& texts) {
  for (std::size_t i = 0; i < texts.texts.size(); ++i) {
    if (unicode::has_utf8_form(texts.texts[i])) continue;
    String ignored;
    extract(PyTuple_GET_ITEM(texts.owner.get(), static_cast<Py_ssize_t>(i)), ignored);
    return nullptr;
  }
  PyErr_SetString(PyExc_SystemError, "no text of the batch lacks a UTF-8 form");
  return nullptr;
}

bool read_small_ascii_texts(PyObject* object, std::size_t max_bytes, AsciiTextViews& out) {
  if (!is_exact_list_or_tuple(object)) return false;
  const std::span<PyObject* const> items = items_of(object);
  if (items.size() > AsciiTextViews::kMaxTexts) return false;
  std::size_t bytes = 0;
  for (PyObject* item : items) {
    if (!PyUnicode_CheckExact(item) || !is_ready(item) || !PyUnicode_IS_ASCII(item)) return false;
    bytes += static_cast<std::size_t>(PyUnicode_GET_LENGTH(item));
  }
  if (bytes > max_bytes) return false;
  out.count = items.size();
  for (std::size_t i = 0; i < items.size(); ++i) {
    out.owners[i] = PyRef::borrow(items[i]);
    out.views[i] = std::string_view(static_cast<const char*>(PyUnicode_DATA(items[i])),
                                    static_cast<std::size_t>(PyUnicode_GET_LENGTH(items[i])));
  }
  return true;
}

bool read_utf8(PyObject* text, String& storage, std::string_view& out) {
  if (PyUnicode_Check(text) && is_ready(text) && PyUnicode_IS_ASCII(text)) {
    out = std::string_view(static_cast<const char*>(PyUnicode_DATA(text)),
                           static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)));
    return true;
  }
  if (!read_plain_text(text, storage) && !extract(text, storage)) return false;
  out = storage;
  return true;
}

PyObject* new_str(std::string_view utf8) {
  const unicode::Utf8Contents contents = unicode::utf8_contents(utf8);
  if (is_made_for_filling(contents)) {
    PyRef text = unfilled_str(contents);
    if (!text) return nullptr;
    if (fill(text.get(), utf8)) return text.release();
  }
  // The general way, which also raises the error of an ill-formed text.
  return decoded_by_python(utf8);
}

PyObject* new_str_list(std::span<const String> texts) {
  Vec<unicode::Utf8Contents> contents(texts.size());
  pre_processor::pool::for_each_index(texts.size(),
                                      [&](std::size_t i) { contents[i] = unicode::utf8_contents(texts[i]); });
  // The objects stay out of any list until they are filled, so that no Python
  // code can reach one before.
  Vec<PyRef> objects(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (!is_made_for_filling(contents[i])) continue;
    objects[i] = unfilled_str(contents[i]);
    if (!objects[i]) return nullptr;
  }
  Vec<std::uint8_t> filled(texts.size(), 0);
  pre_processor::pool::for_each_index(texts.size(), [&](std::size_t i) {
    if (objects[i]) filled[i] = fill(objects[i].get(), texts[i]);
  });
  // The rest in order, the general way, which also raises the error of the
  // first ill-formed text.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (filled[i] != 0) continue;
    objects[i] = PyRef::steal(decoded_by_python(texts[i]));
    if (!objects[i]) return nullptr;
  }
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(texts.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), objects[i].release());
  }
  return list.release();
}

}  // namespace bindings
