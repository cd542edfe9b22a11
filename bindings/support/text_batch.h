// A batch of texts as the argument of the calls that tokenize or clean every
// text of it: tokenize, tokenize_arrays, clean_batch and the vectorizer's.
//
// An exact list or tuple of exact strs is viewed where it lies (str_objects.h):
// the thread that works on a text encodes it to UTF-8 just before, and no
// UTF-8 copy of the whole batch is made. Any other argument is converted
// the general way into UTF-8 copies, which are then viewed the same way.
//
// A text without a UTF-8 form (a lone surrogate) is refused here, at
// conversion, with the error that the general conversion raises for it: so
// the call's later arguments are not converted, and no work starts, exactly
// as when every batch was copied first.
#pragma once

#include <Python.h>

#include <span>

#include "bindings/support/entry_point.h"
#include "bindings/support/str_objects.h"
#include "pre_processor/common/memory.h"
#include "pre_processor/unicode/code_unit_text.h"

namespace bindings {

class TextBatch {
 public:
  // False with an exception set, the general conversion's for `object`.
  bool convert(const char* name, PyObject* object);

  // Valid while this batch lives.
  std::span<const pre_processor::unicode::CodeUnitText> texts() const { return views_.texts; }

 private:
  CodeUnitTexts views_;
  Vec<String> copies_;  // of an argument that could not be viewed
};

template <>
struct ArgumentConversion<TextBatch> {
  static bool convert(const char* name, PyObject* object, TextBatch& out) { return out.convert(name, object); }
};

}  // namespace bindings
