// Which tokenizer work runs with the interpreter lock held, on the calling
// thread, and which releases it.
//
// Work this small (in UTF-8 bytes) runs with the interpreter lock held: it
// ends in microseconds, well before Ctrl-C could matter, and saving and
// restoring the thread state would cost more than the work. Batches this
// small take the sequential path, so no pool thread is woken either.
#pragma once

#include <cstddef>
#include <span>
#include <utility>

#include "bindings/support/gil.h"
#include "pre_processor/common/memory.h"
#include "pre_processor/tokenizer/tokenizer.h"
#include "pre_processor/unicode/code_unit_text.h"

namespace bindings {

inline constexpr std::size_t kCallingThreadBytes = 16 * 1024;

// Whether a batch of texts is small enough to be tokenized with the lock held.
inline bool is_calling_thread_batch(std::span<const pre_processor::unicode::CodeUnitText> texts) {
  if (texts.size() >= pre_processor::tokenizer::kMinParallelTexts) return false;
  std::size_t bytes = 0;
  for (const pre_processor::unicode::CodeUnitText& text : texts) bytes += utf8_bytes_at_most(text);
  return bytes <= kCallingThreadBytes;
}

// Runs `work` with the lock held when `small`, without it otherwise.
template <class Work>
decltype(auto) with_lock_when_small(bool small, Work&& work) {
  if (small) return std::forward<Work>(work)();
  return without_gil(std::forward<Work>(work));
}

}  // namespace bindings
