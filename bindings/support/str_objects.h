// Texts as Python str objects, in bulk: the paths that let a large batch of
// texts cross the binding layer on the pool instead of one interpreter call
// per str on the calling thread, before and after the core work.
//
// Why they exist: converted one str at a time, a batch's UTF-8 copies are made
// by PyUnicode_AsUTF8AndSize on the way in and its result strs by
// PyUnicode_DecodeUTF8 on the way out, all with the interpreter lock held,
// while the pool waits. For clean_batch of the dev corpus that serial head and
// tail kept two cores at 1.5x the speed of one. PyUnicode_AsUTF8AndSize also
// keeps a UTF-8 copy of every non-ASCII str on the object for the str's life,
// memory nobody asked for. So:
// - on the way in, the pool threads read each exact str's own code units
//   (ASCII, Latin-1, UCS-2 or UCS-4) and encode them to UTF-8, or copy the
//   UTF-8 copy that an earlier conversion left on it, writing nothing to the
//   object; an item they cannot convert exactly as
//   PyUnicode_AsUTF8AndSize would (not an exact str, or a str holding a lone
//   surrogate, which it refuses) is left to the general conversion, which
//   makes the same copy or raises the same error;
// - the calls that tokenize or clean a batch go further (text_batch.h): they
//   view each exact str's code units where they lie (CodeUnitTexts), and the
//   thread that works on a text turns it into UTF-8 just before, into a
//   buffer of its own, so that a batch never has a UTF-8 copy of all its
//   texts at once;
// - on the way out, the pool threads measure each UTF-8 result (code points,
//   range), the calling thread makes each str object with PyUnicode_New, and
//   the pool threads fill them in, validating the UTF-8 as they decode it,
//   before any Python code can see them; a result that is not well-formed
//   UTF-8, or that PyUnicode_DecodeUTF8 would answer with a shared object, is
//   made the general way, in order, which raises the same error as before.
//
// Everything here runs with the interpreter lock held by the calling thread;
// the pool threads make no Python call and touch no reference count, and no
// Python code runs meanwhile, so no object can change under them. The one
// exception is the work on CodeUnitTexts, which reads the views with the lock
// released: a str's code units never change, and the views' owner keeps
// every str alive.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "bindings/support/python_ref.h"
#include "pre_processor/common/memory.h"
#include "pre_processor/tokenizer/tokenizer.h"
#include "pre_processor/unicode/code_unit_text.h"

namespace bindings {

using pre_processor::String;
using pre_processor::Vec;

// Batches of at least this many texts cross on the pool; below it the pool's
// start costs as much as it saves. Measured on texts of the dev corpus
// (fresh strs, their conversion alone, best of 200 calls, 2 busy cores):
// 64 texts 6.9 us on the pool and 7.3 us one at a time, 256 texts 48.9 us
// and 58.0 us, 1,024 texts 247 us and 327 us.
inline constexpr std::size_t kPoolTextItems = 64;

// For a large batch: converts on the pool every item that is an exact str
// (into out[i], marked read[i] = 1) and returns true; the caller converts the
// items left unmarked, in order, the general way. False for a small batch,
// with nothing converted.
bool read_plain_texts(std::span<PyObject* const> items, Vec<String>& out, Vec<std::uint8_t>& read);

// A small batch of ASCII strs read in place: the code units of an ASCII str
// are its UTF-8 form, so a batch that the calling thread works on with the
// lock held needs no copy of its texts (a one-text call's copies and their
// allocations cost about as much as tokenizing one word). Each view stays
// valid while its owner, a reference taken here, is held.
struct AsciiTextViews {
  // The batches that take the tokenizer's sequential path.
  static constexpr std::size_t kMaxTexts = pre_processor::tokenizer::kMinParallelTexts - 1;
  std::array<PyRef, kMaxTexts> owners;
  std::array<std::string_view, kMaxTexts> views;
  std::size_t count = 0;

  std::span<const std::string_view> texts() const { return {views.data(), count}; }
};

// A batch of strs viewed in their own code units, for work that reads each
// text's UTF-8 form only when it comes to it, on the thread that works on it
// (tokenizer.h): no UTF-8 copy of the whole batch is made, and nothing is
// written to the strs. `owner` holds a reference to every item, so the views
// stay valid with the lock released, whatever happens to the caller's list.
struct CodeUnitTexts {
  PyRef owner;
  Vec<pre_processor::unicode::CodeUnitText> texts;
};

// Views the items of `object` into `out` and returns true when it is an
// exact list or tuple of exact strs; false otherwise, with nothing viewed,
// leaving the argument to the general conversion (which raises its errors in
// order).
bool view_plain_texts(PyObject* object, CodeUnitTexts& out);

// For a batch with a text that has no UTF-8 form: raises the error that the
// general conversion raises for the first such text, and returns null.
PyObject* raise_for_first_unencodable(const CodeUnitTexts& texts);

// Reads `object` into `out` and returns true when it is an exact list or
// tuple of at most AsciiTextViews::kMaxTexts exact ASCII strs of at most
// `max_bytes` bytes in all; false otherwise, leaving the conversion to the
// general way.
bool read_small_ascii_texts(PyObject* object, std::size_t max_bytes, AsciiTextViews& out);

// The UTF-8 form of one str without writing to it (unlike
// PyUnicode_AsUTF8AndSize, which keeps a copy on a non-ASCII str): an ASCII
// str's own code units in place, valid while `text` lives, else a copy in
// `storage`. False with an exception set, the one PyUnicode_AsUTF8AndSize
// raises, when `text` is not a str or holds a lone surrogate.
bool read_utf8(PyObject* text, String& storage, std::string_view& out);

// A new str holding `utf8`, made as new_str_list() makes each of its items:
// measured, then decoded by the core straight into a str of the right width,
// which costs less than PyUnicode_DecodeUTF8 (whose objects it equals) on
// text outside ASCII: decoding the dev corpus's ids, 104 ms -> 95 ms in all,
// one call per text. Null with the exception that
// PyUnicode_DecodeUTF8 raises when `utf8` is not well-formed.
PyObject* new_str(std::string_view utf8);

// For a large batch: a new list of new str objects holding `texts`, made as
// described above, or null with an exception set: the error that
// PyUnicode_DecodeUTF8 raises for the first text, in order, that it refuses.
PyObject* new_str_list(std::span<const String> texts);

}  // namespace bindings
