#include "bindings/support/text_batch.h"

#include <algorithm>

#include "bindings/support/conversions.h"

namespace bindings {

bool TextBatch::convert(const char* name, PyObject* object) {
  if (view_plain_texts(object, views_)) {
    if (std::all_of(views_.texts.begin(), views_.texts.end(), pre_processor::unicode::has_utf8_form)) return true;
    raise_for_first_unencodable(views_);
    return false;
  }
  if (!extract_argument(name, object, copies_)) return false;
  views_.texts = pre_processor::unicode::utf8_views(copies_);
  return true;
}

}  // namespace bindings
