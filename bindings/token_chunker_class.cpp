/*
 * Defines the Python type NativeTokenChunker around a core TokenChunker. Construction reads three
 * chunker settings, builds the chunker with chunker_of, and moves it into an instance that
 * deallocate<TokenChunker> later releases. chunk and chunk_batch borrow that chunker shared, take
 * token sequences converted from their Python argument, and convert the resulting chunk lists back
 * to Python. to_dict reads the three sizes back out. The type object is built on the first
 * token_chunker_type call and kept in cached_type.
 */
#include "bindings/token_chunker_class.h"

#include "bindings/support/chunker_settings.h"
#include "bindings/support/conversions.h"
#include "bindings/support/entry_point.h"
#include "bindings/support/gil.h"
#include "bindings/support/instance.h"
#include "pre_processor/chunker/token_chunker.h"

namespace bindings {
namespace {

using pre_processor::TokenChunker;

// The tp_new slot. A refusal from chunker_of becomes a raised Python exception and a null return;
// otherwise the chunker is moved into a new instance of `type`.
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  using Setting = ChunkerSetting;
  // Static so the type name used in argument errors and the keyword names are built once; the
  // names' order is the order of the lambda's parameters.
  static constexpr Parameters<Setting, Setting, Setting> parameters{"NativeTokenChunker",
                                                                    {"chunk_size", "overlap", "min_chunk_size"}};
  return parameters.construct({args, kwargs}, [&](Setting chunk_size, Setting overlap,
                                                  Setting min_chunk_size) -> PyObject* {
    auto chunker = chunker_of(chunk_size, overlap, min_chunk_size);
    if (!chunker) return raise(chunker.error());
    return wrap(type, std::move(chunker).value());
  });
}

// Chunks one sequence while still holding the GIL, unlike chunk_batch.
PyObject* chunk(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Parameters<TokenSequence> parameters{"NativeTokenChunker.chunk", {"tokens"}};
  return parameters.call_shared<TokenChunker>(self, {args, nargs, kwnames}, [](const TokenChunker& chunker,
                                                                                 const TokenSequence& tokens) {
    const Vec<TokenSequence> chunks = chunker.chunk(tokens);
    return to_python(std::span<const TokenSequence>(chunks));
  });
}

PyObject* chunk_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Parameters<Vec<TokenSequence>> parameters{"NativeTokenChunker.chunk_batch", {"token_sequences"}};
  return parameters.call_shared<TokenChunker>(self, {args, nargs, kwnames}, [](const TokenChunker& chunker,
                                                                                 const Vec<TokenSequence>& sequences) {
    // The batch runs with the GIL released, so other Python threads can run meanwhile. This is
    // possible because the lambda touches only C++ values that were already converted, never
    // Python objects.
    const Vec<Vec<TokenSequence>> chunks = without_gil([&] { return chunker.chunk_batch(sequences); });
    return to_python(std::span<const Vec<TokenSequence>>(chunks));
  });
}

// Each size is cast because the "K" format code reads an unsigned long long. For example, sizes
// 150, 15 and 30 give {'chunk_size': 150, 'overlap': 15, 'min_chunk_size': 30}.
PyObject* to_dict(PyObject* self, PyObject*) {
  return with_shared<TokenChunker>(self, [](const TokenChunker& chunker) -> PyObject* {
    return Py_BuildValue("{sKsKsK}", "chunk_size", static_cast<unsigned long long>(chunker.chunk_size()),
                         "overlap", static_cast<unsigned long long>(chunker.overlap()), "min_chunk_size",
                         static_cast<unsigned long long>(chunker.min_chunk_size()));
  });
}

// CPython stops reading the method table at the all-null entry.
PyMethodDef methods[] = {
    {"chunk", fastcall(chunk), METH_FASTCALL | METH_KEYWORDS,
     "chunk($self, tokens)\n--\n\nChunk a single token sequence"},
    {"chunk_batch", fastcall(chunk_batch),
     METH_FASTCALL | METH_KEYWORDS,
     "chunk_batch($self, token_sequences)\n--\n\nChunk multiple token sequences in parallel"},
    {"to_dict", to_dict, METH_NOARGS, "to_dict($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// The slot list ends at {0, nullptr}; deallocation releases the wrapped chunker through
// deallocate<TokenChunker>.
PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(construct)},
    {Py_tp_dealloc, reinterpret_cast<void*>(deallocate<TokenChunker>)},
    {Py_tp_methods, methods},
    {Py_tp_doc, const_cast<char*>("NativeTokenChunker(chunk_size=150, overlap=15, min_chunk_size=30)\n--\n\n")},
    {0, nullptr},
};

// The basic size makes room in each object for the wrapped chunker. The flags leave out
// Py_TPFLAGS_BASETYPE, so Python code cannot subclass the type.
PyType_Spec spec = {"_ordwen_preprocessing_native_bindings.NativeTokenChunker",
                    sizeof(Instance<TokenChunker>), 0, Py_TPFLAGS_DEFAULT, slots};

// Null until the first token_chunker_type call creates the type.
PyObject* cached_type = nullptr;

}  // namespace

// The caller owns the returned reference; wrap_vectorizer_params steals its counterpart the same
// way.
PyObject* token_chunker_type() { return type_once(cached_type, spec); }

}  // namespace bindings
