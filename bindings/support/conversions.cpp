#include "bindings/support/conversions.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <string_view>

#include "bindings/support/int_objects.h"
#include "bindings/support/str_objects.h"
#include "pre_processor/common/thread_pool.h"
#include "pre_processor/tokenizer/flat_token_batch.h"

namespace bindings {
namespace {

void refuse_type(PyObject* object, const char* target) {
  PyErr_Format(PyExc_TypeError, "'%.200s' object cannot be converted to '%s'",
               Py_TYPE(object)->tp_name, target);
}

// A list or tuple knows its length; any other sequence's __len__ is only a
// hint that may be far from the items it yields (or beyond what memory holds),
// so it reserves at most this many items and grows as they arrive.
constexpr std::size_t kMaxHintedItems = std::size_t{1} << 16;

template <class Item>
void reserve_for_hint(PyObject* object, Vec<Item>& out) {
  const Py_ssize_t hint = PySequence_Size(object);
  if (hint < 0) {
    PyErr_Clear();
    return;
  }
  const std::size_t items = static_cast<std::size_t>(hint);
  out.reserve(is_exact_list_or_tuple(object) ? items : std::min(items, kMaxHintedItems));
}

// Iterates a sequence as the extraction rules say: a str is refused, the
// length is only a capacity hint, and the first failing item ends it.
template <class Item, class Convert>
bool extract_sequence(PyObject* object, Vec<Item>& out, Convert&& convert) {
  if (PyUnicode_Check(object)) {
    PyErr_SetString(PyExc_TypeError, kStrToVecMessage);
    return false;
  }
  if (!PySequence_Check(object)) {
    refuse_type(object, "Sequence");
    return false;
  }
  out.clear();
  reserve_for_hint(object, out);
  if (PyList_CheckExact(object)) {
    // What list iteration does, without the iterator object: the size is read
    // again at every step, since a conversion may run Python code.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(object); ++i) {
      PyRef item = PyRef::borrow(PyList_GET_ITEM(object, i));
      Item value{};
      if (!convert(item.get(), value)) return false;
      out.push_back(std::move(value));
    }
    return true;
  }
  PyRef iterator = PyRef::steal(PyObject_GetIter(object));
  if (!iterator) return false;
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    Item value{};
    if (!convert(item.get(), value)) return false;
    out.push_back(std::move(value));
  }
  return !PyErr_Occurred();
}

bool extract_token_id(PyObject* object, pre_processor::TokenId& out) {
  const long long value = PyLong_AsLongLong(object);
  if (value == -1 && PyErr_Occurred()) return false;
  if (value < 0 || value > static_cast<long long>(std::numeric_limits<pre_processor::TokenId>::max())) {
    PyErr_SetString(PyExc_OverflowError, kTokenIdRangeMessage);
    return false;
  }
  out = static_cast<pre_processor::TokenId>(value);
  return true;
}

bool is_numpy_bool(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);
  const std::string_view name = type->tp_name;
  return name == "numpy.bool" || name == "numpy.bool_";
}

}  // namespace

bool extract(PyObject* object, String& out) {
  if (!PyUnicode_Check(object)) {
    refuse_type(object, "PyString");
    return false;
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
  if (utf8 == nullptr) return false;
  out.assign(utf8, static_cast<std::size_t>(size));
  return true;
}

bool extract(PyObject* object, TextView& out) {
  if (!PyUnicode_Check(object)) {
    refuse_type(object, "PyString");
    return false;
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);  // cached by the str object
  if (utf8 == nullptr) return false;
  out.owner = PyRef::borrow(object);
  out.data = std::string_view(utf8, static_cast<std::size_t>(size));
  return true;
}

bool extract(PyObject* object, Vec<String>& out) {
  const auto extract_text = [](PyObject* item, String& text) { return extract(item, text); };
  Vec<std::uint8_t> read;
  if (!is_exact_list_or_tuple(object) || !read_plain_texts(items_of(object), out, read)) {
    return extract_sequence(object, out, extract_text);
  }
  // The items the pool left, in order, the general way. None of them runs
  // Python code (a str converts in C, anything else is refused at once), so
  // the list cannot change meanwhile.
  const std::span<PyObject* const> items = items_of(object);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (read[i] == 0 && !extract_text(items[i], out[i])) return false;
  }
  return true;
}

bool extract(PyObject* object, TokenSequence& out) {
  if (is_exact_list_or_tuple(object) && read_plain_token_ids(items_of(object), out)) return true;
  return extract_sequence(object, out, extract_token_id);
}

bool extract(PyObject* object, Vec<TokenSequence>& out) {
  const auto extract_tokens = [](PyObject* item, TokenSequence& tokens) { return extract(item, tokens); };
  if (!is_exact_list_or_tuple(object)) return extract_sequence(object, out, extract_tokens);
  out.clear();
  const std::size_t leading = read_leading_plain_sequences(object, out);
  out.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(object)));
  // The rest as the general rules say; a list is read again at every step,
  // since a conversion may run Python code.
  for (Py_ssize_t i = static_cast<Py_ssize_t>(leading); i < PySequence_Fast_GET_SIZE(object); ++i) {
    PyRef item = PyRef::borrow(PySequence_Fast_GET_ITEM(object, i));
    TokenSequence tokens;
    if (!extract(item.get(), tokens)) return false;
    out.push_back(std::move(tokens));
  }
  return true;
}

bool extract(PyObject* object, double& out) {
  out = PyFloat_AsDouble(object);
  return !(out == -1.0 && PyErr_Occurred());
}

bool extract(PyObject* object, bool& out) {
  if (PyBool_Check(object)) {
    out = object == Py_True;
    return true;
  }
  if (is_numpy_bool(object)) {
    const int truth = PyObject_IsTrue(object);
    if (truth < 0) return false;
    out = truth == 1;
    return true;
  }
  refuse_type(object, "PyBool");
  return false;
}

bool extract(PyObject* object, std::uint64_t& out) {
  if (!PyLong_Check(object)) {
    PyRef index = PyRef::steal(PyNumber_Index(object));
    if (!index) return false;
    return extract(index.get(), out);
  }
  const unsigned long long value = PyLong_AsUnsignedLongLong(object);
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = value;
  return true;
}

bool extract(PyObject* object, BytesView& out) {
  if (!PyBytes_Check(object)) {
    refuse_type(object, "PyBytes");
    return false;
  }
  out.owner = PyRef::borrow(object);
  out.data = std::string_view(PyBytes_AS_STRING(object), static_cast<std::size_t>(PyBytes_GET_SIZE(object)));
  return true;
}

void prefix_type_error(const char* name) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject* type;
  PyObject* value;
  PyObject* traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback != nullptr) PyException_SetTraceback(value, traceback);
  PyRef original = PyRef::steal(value);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  PyRef text = PyRef::steal(PyObject_Str(original.get()));
  if (!text) return;
  PyRef message = PyRef::steal(PyUnicode_FromFormat("argument '%s': %U", name, text.get()));
  if (!message) return;
  PyRef replacement = PyRef::steal(PyObject_CallOneArg(PyExc_TypeError, message.get()));
  if (!replacement) return;
  PyException_SetCause(replacement.get(), original.release());
  PyErr_SetObject(PyExc_TypeError, replacement.get());
}

PyObject* to_python(std::string_view text) { return new_str(text); }

namespace {

template <class Items, class Convert>
PyObject* list_of(const Items& items, Convert&& convert) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* item = convert(items[i]);
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

}  // namespace

PyObject* to_python(std::span<const String> texts) {
  if (texts.size() >= kPoolTextItems) return new_str_list(texts);
  return list_of(texts, [](const String& text) { return to_python(std::string_view(text)); });
}

namespace {

template <class Ids>
PyObject* token_list(std::span<const pre_processor::TokenId> tokens, Ids& ids) {
  return list_of(tokens, [&](pre_processor::TokenId id) { return ids.take(id); });
}

template <class Sequence, class Ids>
PyObject* sequence_lists(std::span<const Sequence> sequences, Ids& ids) {
  return list_of(sequences, [&](const Sequence& tokens) { return token_list(tokens, ids); });
}

// sequence_lists() of a large result whose ids are all shared: the lists are
// made on the calling thread, then filled on the pool, which only copies
// pointers: the references were all made by prepare(). Until they are
// filled, the lists hold null items, which dropping them after a failure
// skips, and no Python code can reach them.
template <class Sequence, class Ids>
PyObject* sequence_lists_on_pool(std::span<const Sequence> sequences, Ids& ids) {
  PyRef lists = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(sequences.size())));
  if (!lists) return nullptr;
  for (std::size_t i = 0; i < sequences.size(); ++i) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(sequences[i].size()));
    if (list == nullptr) return nullptr;
    PyList_SET_ITEM(lists.get(), static_cast<Py_ssize_t>(i), list);
  }
  ids.take_all();
  PyObject* const* const outer = PySequence_Fast_ITEMS(lists.get());
  pre_processor::pool::for_each_index(sequences.size(), [&](std::size_t i) {
    PyObject** items = PySequence_Fast_ITEMS(outer[i]);
    for (const pre_processor::TokenId id : sequences[i]) *items++ = ids.shared(id);
  });
  return lists.release();
}

// The positions of each id of `sequences` (`tokens` in all) below
// references.size(), added into its entry; returns how many positions hold
// larger ids. A large batch of several sequences is counted on the pool, into
// a table per part of the sequences that are summed afterwards; anything
// else straight into `references`, which costs less than those tables.
template <class Sequence>
std::size_t count_positions_on_pool(std::span<const Sequence> sequences, std::size_t tokens,
                                    std::span<std::size_t> references) {
  const std::size_t parts = std::min(sequences.size(), pre_processor::pool::thread_count());
  if (parts <= 1 || tokens < kTokensCountedOnPool) {
    std::size_t unshared = 0;
    for (const Sequence& sequence : sequences) unshared += count_positions(sequence, references);
    return unshared;
  }
  Vec<Vec<std::size_t>> tables(parts);
  Vec<std::size_t> unshared(parts, 0);
  const std::size_t part_size = (sequences.size() + parts - 1) / parts;
  pre_processor::pool::for_each_chunk(sequences.size(), part_size, [&](std::size_t begin, std::size_t end) {
    const std::size_t part = begin / part_size;
    tables[part].assign(references.size(), 0);
    for (const Sequence& sequence : sequences.subspan(begin, end - begin))
      unshared[part] += count_positions(sequence, tables[part]);
  });
  const std::size_t sum_chunk = references.size() / 16;
  pre_processor::pool::for_each_chunk(references.size(), sum_chunk, [&](std::size_t begin, std::size_t end) {
    for (const Vec<std::size_t>& table : tables) {
      for (std::size_t id = begin; id < end; ++id) references[id] += table[id];
    }
  });
  return std::accumulate(unshared.begin(), unshared.end(), std::size_t{0});
}

template <class Sequence>
std::size_t token_count(std::span<const Sequence> sequences) {
  std::size_t tokens = 0;
  for (const Sequence& sequence : sequences) tokens += sequence.size();
  return tokens;
}

template <class Sequence>
PyObject* sequences_to_python(std::span<const Sequence> sequences) {
  CollectorPause pause;
  const std::size_t tokens = token_count(sequences);
  TokenIdObjects ids(tokens, [=](auto&& visit) {
    for (const Sequence& sequence : sequences) visit(std::span<const pre_processor::TokenId>(sequence));
  });
  if (!ids.prepare_counted([=](std::span<std::size_t> references) {
        return count_positions_on_pool(sequences, tokens, references);
      }))
    return nullptr;
  if (ids.shares_all()) return sequence_lists_on_pool(sequences, ids);
  return sequence_lists(sequences, ids);
}

}  // namespace

PyObject* to_python(std::span<const pre_processor::TokenId> tokens) {
  TokenIdObjects ids(tokens.size(), [=](auto&& visit) { visit(tokens); });
  if (!ids.prepare()) return nullptr;
  return token_list(tokens, ids);
}

PyObject* to_python(std::span<const TokenSequence> sequences) { return sequences_to_python(sequences); }

PyObject* to_python(const pre_processor::tokenizer::FlatTokenBatch& batch) {
  Vec<std::span<const pre_processor::TokenId>> sequences(batch.num_texts());
  for (std::size_t i = 0; i < sequences.size(); ++i) sequences[i] = batch.tokens_of(i);
  return sequences_to_python(std::span<const std::span<const pre_processor::TokenId>>(sequences));
}

PyObject* to_python(std::span<const Vec<TokenSequence>> nested) {
  CollectorPause pause;
  std::size_t tokens = 0;
  for (const Vec<TokenSequence>& sequences : nested) tokens += token_count(std::span<const TokenSequence>(sequences));
  TokenIdObjects ids(tokens, [=](auto&& visit) {
    for (const Vec<TokenSequence>& sequences : nested) {
      for (const TokenSequence& sequence : sequences) visit(sequence);
    }
  });
  if (!ids.prepare()) return nullptr;
  return list_of(nested, [&](const Vec<TokenSequence>& sequences) {
    return sequence_lists(std::span<const TokenSequence>(sequences), ids);
  });
}

}  // namespace bindings
