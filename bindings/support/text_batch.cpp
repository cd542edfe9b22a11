#include "bindings/support/text_batch.h"

#include <algorithm>
#include <atomic>
#include <span>

#include "bindings/support/conversions.h"
#include "pre_processor/common/thread_pool.h"

namespace bindings {
namespace {

// A batch of more texts than this is checked by the pool, this many texts per
// task: a corpus's wide strs take milliseconds to check, while every pool
// thread but the caller would wait for the work to start.
constexpr std::size_t kTextsCheckedPerTask = 2048;

// Whether every text has a UTF-8 form. The pool threads only read the strs'
// code units, which the batch's references keep alive and unchanged.
bool all_have_utf8_form(std::span<const pre_processor::unicode::CodeUnitText> texts) {
  if (texts.size() <= kTextsCheckedPerTask) {
    return std::all_of(texts.begin(), texts.end(), pre_processor::unicode::has_utf8_form);
  }
  std::atomic<bool> all{true};
  pre_processor::pool::for_each_chunk(texts.size(), kTextsCheckedPerTask, [&](std::size_t begin, std::size_t end) {
    if (!std::all_of(texts.begin() + static_cast<std::ptrdiff_t>(begin),
                     texts.begin() + static_cast<std::ptrdiff_t>(end), pre_processor::unicode::has_utf8_form)) {
      all.store(false, std::memory_order_relaxed);
    }
  });
  return all.load(std::memory_order_relaxed);
}

}  // namespace

bool TextBatch::convert(const char* name, PyObject* object) {
  if (view_plain_texts(object, views_)) {
    if (all_have_utf8_form(views_.texts)) return true;
    raise_for_first_unencodable(views_);
    return false;
  }
  if (!extract_argument(name, object, copies_)) return false;
  views_.texts = pre_processor::unicode::utf8_views(copies_);
  return true;
}

}  // namespace bindings
