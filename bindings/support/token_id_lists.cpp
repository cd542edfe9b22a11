#include "bindings/support/token_id_lists.h"

#include <span>
#include <string_view>

#include "bindings/support/calling_thread_work.h"
#include "bindings/support/conversions.h"
#include "bindings/support/errors.h"
#include "bindings/support/str_objects.h"
#include "bindings/support/text_batch.h"
#include "pre_processor/tokenizer/flat_token_batch.h"
#include "pre_processor/tokenizer/tokenizer.h"

namespace bindings {

namespace tokenizer = pre_processor::tokenizer;

PyObject* token_id_lists(const char* name, PyObject* texts) {
  AsciiTextViews small;
  if (read_small_ascii_texts(texts, kCallingThreadBytes, small)) {
    const Vec<TokenSequence> sequences = tokenizer::tokenize(small.texts());
    return to_python(std::span<const TokenSequence>(sequences));
  }
  TextBatch batch;
  if (!batch.convert(name, texts)) return nullptr;
  // Into chunk buffers rather than a vector per text: on two cores, a vector
  // per text, made by either thread and freed by the calling one after the
  // work, cost a later pass over the dev corpus 4 to 7 ms of its 120.
  const pre_processor::Result<tokenizer::FlatTokenBatch> flat =
      with_lock_when_small(is_calling_thread_batch(batch.texts()), [&] { return tokenizer::tokenize_flat(batch.texts()); });
  if (!flat.ok()) return raise(flat.error());
  return to_python(*flat);
}

PyObject* token_id_list(PyObject* text) {
  String copy;
  std::string_view utf8;
  if (!read_utf8(text, copy, utf8)) return nullptr;
  const TokenSequence ids =
      with_lock_when_small(utf8.size() <= kCallingThreadBytes, [&] { return tokenizer::encode(utf8); });
  return to_python(std::span<const pre_processor::TokenId>(ids));
}

}  // namespace bindings
