#include "bindings/support/int_objects.h"

#if PY_VERSION_HEX < 0x030B0000
#include <longintrepr.h>
#endif

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

#include "pre_processor/common/thread_pool.h"

namespace bindings {
namespace {

// Batches with at least this many tokens convert their leading plain
// sequences on the pool.
constexpr std::size_t kParallelConversionTokens = 1u << 16;

// The value of an exact int read straight from the object, without a call into
// the interpreter: what PyLong_AsLongLong gives for it. Only for one-digit
// non-negative values (every id of the encoding); anything else - an int
// subclass, an object with __index__, a negative or a larger value - returns
// false and goes the general way, which also raises its errors. Reads only,
// so pool threads may use it while the calling thread holds the lock.
bool read_plain_token_id(PyObject* item, pre_processor::TokenId& out) {
  if (Py_TYPE(item) != &PyLong_Type) return false;
  const auto* number = reinterpret_cast<const PyLongObject*>(item);
#if PY_VERSION_HEX >= 0x030C0000
  if (!PyUnstable_Long_IsCompact(number)) return false;
  const Py_ssize_t value = PyUnstable_Long_CompactValue(number);
  if (value < 0 || value > static_cast<Py_ssize_t>(std::numeric_limits<pre_processor::TokenId>::max())) return false;
  out = static_cast<pre_processor::TokenId>(value);
#else
  const Py_ssize_t digits = Py_SIZE(item);
  if (digits != 0 && digits != 1) return false;
  out = digits == 0 ? 0 : static_cast<pre_processor::TokenId>(number->ob_digit[0]);
#endif
  return true;
}

}  // namespace

SharedIdTables* SharedIdTables::acquire() {
  thread_local SharedIdTables tables;
  if (tables.in_use_) return nullptr;
  if (!tables.references_) {
    try {
      tables.references_ = pre_processor::HugePageBlock(kIds * sizeof(std::size_t));
      tables.objects_ = pre_processor::HugePageBlock(kIds * sizeof(PyObject*));
    } catch (const std::bad_alloc&) {
      tables.references_ = pre_processor::HugePageBlock();
      tables.objects_ = pre_processor::HugePageBlock();
      return nullptr;
    }
  }
  tables.in_use_ = true;
  tables.used_listed_ = false;
  tables.used_.clear();
  return &tables;
}

void SharedIdTables::list_used() {
  const std::span<const std::size_t> counts = references();
  for (pre_processor::TokenId id = 0; id < kIds; ++id) {
    if (counts[id] != 0) used_.push_back(id);
  }
  used_listed_ = true;
}

void SharedIdTables::release() noexcept {
  const std::span<std::size_t> counts = references();
  if (used_listed_) {
    for (const pre_processor::TokenId id : used_) counts[id] = 0;
  } else {
    std::fill(counts.begin(), counts.end(), 0);
  }
  in_use_ = false;
}

bool read_plain_token_ids(std::span<PyObject* const> items, TokenSequence& out) {
  if (!kIntFastPaths) return false;
  out.resize(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!read_plain_token_id(items[i], out[i])) return false;
  }
  return true;
}

std::size_t read_leading_plain_sequences(PyObject* outer, Vec<TokenSequence>& out) {
  if (!kIntFastPaths) return 0;
  const std::span<PyObject* const> items = items_of(outer);
  Vec<std::span<PyObject* const>> inner;
  std::size_t tokens = 0;
  for (PyObject* item : items) {
    if (!is_exact_list_or_tuple(item)) break;
    inner.push_back(items_of(item));
    tokens += inner.back().size();
  }
  if (tokens < kParallelConversionTokens) return 0;
  out.resize(inner.size());
  Vec<std::uint8_t> plain(inner.size(), 0);
  pre_processor::pool::for_each_index(inner.size(),
                                      [&](std::size_t i) { plain[i] = read_plain_token_ids(inner[i], out[i]); });
  const std::size_t leading = static_cast<std::size_t>(std::find(plain.begin(), plain.end(), 0) - plain.begin());
  out.resize(leading);
  return leading;
}

}  // namespace bindings
