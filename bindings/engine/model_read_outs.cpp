/*
 * Two module functions that read engine data out into Python objects. model_columns parses a
 * stored archive without the interpreter lock and checks that the idf weights and the vocabulary
 * agree in length. It then lays the n-gram keys out as a (n, kMaxKeyTokens) uint32 matrix indexed
 * by column, next to a float32 idf array. token_byte_strings walks token ids upward from zero and
 * builds a list of byte strings, with None for ids that have no token.
 */
#include "bindings/engine/model_read_outs.h"

#include "bindings/engine/numpy_arrays.h"
#include "bindings/support/conversions.h"
#include "bindings/support/entry_point.h"
#include "bindings/support/gil.h"
#include "pre_processor/persistence/archive_reader.h"
#include "pre_processor/tokenizer/encoding.h"

namespace bindings::engine {
namespace {

using pre_processor::NgramKey;
using pre_processor::TfidfVectorizer;

constexpr const char* kNotAnArchive = "not a model archive: the data is not what NativeTfidfVectorizer.to_bytes() writes";
constexpr const char* kColumnsNotNumbered = "the model's vocabulary does not number its columns 0 to n - 1";
constexpr const char* kIdfLengthMismatch = "the model's idf weights do not match its vocabulary in number";

// The vocabulary's keys, row i the lanes of column i's key; false when the
// columns are not exactly 0 .. n - 1.
bool keys_by_column(const TfidfVectorizer& model, std::uint32_t* rows) {
  const std::size_t n = model.count_vectorizer.vocab.size();
  Vec<std::uint8_t> seen(n, 0);
  for (const auto& entry : model.count_vectorizer.vocab) {
    // seen rejects both a column past the end and two entries sharing one column. With n entries
    // and no repeat below n, every column from 0 to n - 1 is filled exactly once.
    if (entry.column >= n || seen[entry.column] != 0) return false;
    seen[entry.column] = 1;
    const auto lanes = entry.key.lanes();
    // Column c's row starts at kMaxKeyTokens * c in the flat buffer; with the documented 4 lanes
    // per row, column 2 writes elements 8 to 11.
    std::copy(lanes.begin(), lanes.end(), rows + pre_processor::kMaxKeyTokens * entry.column);
  }
  return true;
}

PyObject* model_columns(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Parameters<BytesView> parameters{"model_columns", {"archive"}};
  return parameters.call({args, nargs, kwnames}, [](const BytesView& archive) -> PyObject* {
    auto model = without_gil([&] {
      return pre_processor::persistence::read_archive(
          {reinterpret_cast<const std::uint8_t*>(archive.data.data()), archive.data.size()});
    });
    // Every read failure is reported as this one ValueError; the core's own message is not passed
    // on.
    if (!model) {
      PyErr_SetString(PyExc_ValueError, kNotAnArchive);
      return nullptr;
    }
    const std::size_t n = model->count_vectorizer.vocab.size();
    if (model->idf.size() != n) {
      PyErr_SetString(PyExc_ValueError, kIdfLengthMismatch);
      return nullptr;
    }
    std::uint32_t* key_data = nullptr;
    float* idf_data = nullptr;
    PyRef keys = PyRef::steal(new_uint32_matrix(n, pre_processor::kMaxKeyTokens, key_data));
    if (!keys) return nullptr;
    PyRef idf = PyRef::steal(new_float32_array(n, idf_data));
    if (!idf) return nullptr;
    // This check runs after the arrays exist because it fills key_data as it goes. On failure, the
    // partly filled arrays are released by their PyRefs.
    if (!keys_by_column(*model, key_data)) {
      PyErr_SetString(PyExc_ValueError, kColumnsNotNumbered);
      return nullptr;
    }
    std::copy(model->idf.begin(), model->idf.end(), idf_data);
    return PyTuple_Pack(2, keys.get(), idf.get());
  });
}

PyObject* token_byte_strings(PyObject*, PyObject*) {
  return guarded([]() -> PyObject* {
    const auto& vocabulary = pre_processor::tokenizer::Encoding::o200k_base().vocabulary();
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return nullptr;
    std::size_t found = 0;
    // The loop stops once as many present tokens as the vocabulary size have been seen. Gaps
    // inside the id range become None, and the list ends at the last present id.
    for (pre_processor::TokenId id = 0; found < vocabulary.size(); ++id) {
      const auto bytes = vocabulary.token_bytes(id);
      PyRef item = bytes ? PyRef::steal(PyBytes_FromStringAndSize(bytes->data(), static_cast<Py_ssize_t>(bytes->size())))
                         : PyRef::borrow(Py_None);
      // The cast gives both return paths of the lambda the same PyObject* type.
      if (!item || PyList_Append(list.get(), item.get()) < 0) return static_cast<PyObject*>(nullptr);
      if (bytes) ++found;
    }
    return list.release();
  });
}

}  // namespace

PyMethodDef model_columns_function = {
    "model_columns", fastcall(model_columns), METH_FASTCALL | METH_KEYWORDS,
    "model_columns(archive)\n--\n\n"
    "The n-gram key lanes (uint32, shape (n, 4)) and idf weights (float32) of a stored model, in column order."};

PyMethodDef token_byte_strings_function = {
    "token_byte_strings", token_byte_strings, METH_NOARGS,
    "token_byte_strings()\n--\n\nThe byte string of every o200k_base token, indexed by id (None for an unused id)."};

}  // namespace bindings::engine
