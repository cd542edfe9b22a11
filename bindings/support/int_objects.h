// Token ids as Python int objects, in bulk: the fast paths that let a large
// token batch cross the binding layer at the speed of the core work instead
// of the interpreter's per-object calls.
//
// Why they exist: a batch of token sequences is one Python int object per
// token. Converted one object at a time, through PyLong_AsLongLong on the way
// in and PyLong_FromUnsignedLong plus one reference increment per position
// on the way out, the conversions of a chunk_batch cost more than the
// chunking itself. So:
// - on the way in, exact ints are read straight from the object (one compact
//   digit), and large batches of lists or tuples of them are read on the pool;
// - on the way out, large results share one int object per distinct id (ints
//   are immutable), each shared object takes all of its references in one
//   step, and the cyclic collector is paused while the lists are built; a
//   batch's references are counted and its lists filled on the pool
//   (tokenize of the dev corpus on 2 cores, 8 interleaved fresh processes,
//   best of 5 later calls each: 207 / 215 ms (min / median) with both on the
//   calling thread, 180 / 207 ms with the lists filled on the pool, 178 / 199
//   ms with the references counted there too).
//
// What they bring (benchmarks/bench_builds.py, this source built with them and
// with -DPP_INT_FAST_PATHS=OFF, 20,000 texts of the dev corpus, 5 interleaved
// rounds, 2 busy cores; see benchmarks/README.md): chunk_batch of their 1.2 M
// tokens into 1.27 M chunk tokens 0.092 s (min) / 0.107 s (median) with them,
// 0.247 / 0.259 s without, 2.7x / 2.4x; peak memory of the run 336 MiB
// against 389 MiB (median), one shared int per distinct id instead of one per
// position. tokenize, whose conversion is a small part of its time, 1.02x.
//
// Everything here runs with the interpreter lock held, except the reads that
// the pool threads make while the calling thread holds it (see below).
#pragma once

#include <Python.h>

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "pre_processor/common/huge_page_block.h"
#include "pre_processor/common/memory.h"
#include "pre_processor/tokenizer/tokenizer.h"

// Whether the fast paths are on: always, except in a module built with
// -DPP_INT_FAST_PATHS=OFF to measure them (the figures above). Off, every id
// goes the general way, one object and one call at a time.
#ifndef PP_INT_FAST_PATHS
#define PP_INT_FAST_PATHS 1
#endif

namespace bindings {

inline constexpr bool kIntFastPaths = PP_INT_FAST_PATHS;

using pre_processor::TokenSequence;
using pre_processor::Vec;

inline bool is_exact_list_or_tuple(PyObject* object) {
  return PyList_CheckExact(object) || PyTuple_CheckExact(object);
}

// The items of an exact list or tuple, valid while no Python code runs.
inline std::span<PyObject* const> items_of(PyObject* list_or_tuple) {
  return {PySequence_Fast_ITEMS(list_or_tuple), static_cast<std::size_t>(PySequence_Fast_GET_SIZE(list_or_tuple))};
}

// All items plain ints: converts them and returns true. Otherwise false, with
// `out` undefined.
bool read_plain_token_ids(std::span<PyObject* const> items, TokenSequence& out);

// For an exact list or tuple of sequences: converts on the pool the longest
// run of leading items that are lists or tuples of plain ints, when the batch
// is large, and returns its length (0 for a small batch); the caller converts
// the rest in order. No Python code runs meanwhile and nothing is written to
// any object, so the items cannot change under the pool threads.
std::size_t read_leading_plain_sequences(PyObject* outer, Vec<TokenSequence>& out);

// Adds the positions of each id of `ids` below references.size() into its
// entry; returns how many positions hold larger ids.
inline std::size_t count_positions(std::span<const pre_processor::TokenId> ids, std::span<std::size_t> references) {
  std::size_t larger = 0;
  for (const pre_processor::TokenId id : ids) {
    if (id < references.size()) {
      ++references[id];
    } else {
      ++larger;
    }
  }
  return larger;
}

// A batch of sequences with at least this many tokens has the positions of
// its ids counted on the pool, into a table of SharedIdTables::kIds counts per
// part of the batch.
inline constexpr std::size_t kTokensCountedOnPool = std::size_t{1} << 19;

// The tables that TokenIdObjects share ids with: a count and an object per id.
// Each thread keeps its own between calls, in memory that the system hands
// out zeroed and takes on first touch, 2 MiB at a time (HugePageBlock): a
// result converts without zeroing, scanning and freeing 4 MiB of tables each
// time, the counts go back to 0 for the ids it used only, and a thread's
// first large result faults in two huge pages instead of 1,024 small ones
// (one text of 128 KB, 32,768 tokens, first in its process: 0.85 ms and 5
// page faults, against 2.5 ms and 861 with tables from the module's
// allocator). 4 MiB per thread that has converted a large result, freed when
// the thread ends.
class SharedIdTables {
 public:
  // Ids of the encoding are below this; larger ids get objects of their own.
  static constexpr pre_processor::TokenId kIds = 1u << 18;

  // This thread's tables, free for one conversion until release(); null when
  // a conversion further up this thread's stack holds them (Python code that
  // a conversion runs, a finalizer, may convert again) or when the system
  // has no memory for them.
  static SharedIdTables* acquire();
  // Sets the counts of the ids in used() back to 0 (all of them when
  // counting stopped before used() was complete) and leaves the tables free
  // for this thread's next conversion.
  void release() noexcept;

  std::span<std::size_t> references() { return {static_cast<std::size_t*>(references_.data()), kIds}; }
  // Valid for the ids in used() once their objects are made.
  PyObject** objects() { return static_cast<PyObject**>(objects_.data()); }
  // The ids with a count, once counting is done (list_used()).
  std::span<const pre_processor::TokenId> used() const { return used_; }
  // Lists the ids with a count; counting is done.
  void list_used();

 private:
  pre_processor::HugePageBlock references_;
  pre_processor::HugePageBlock objects_;
  Vec<pre_processor::TokenId> used_;
  bool used_listed_ = false;
  bool in_use_ = false;
};

// Python int objects of token ids for converting one result. Small results
// make an object per position. Large ones share one object per distinct id
// (ints are immutable), and each shared object takes all of its references
// in one step before the lists are filled, instead of one increment per
// position: filling then writes only to the new lists, never to int objects
// scattered through memory. The counts and objects are the thread's
// SharedIdTables; a conversion nested in another on the same thread makes an
// object per position.
//
// `for_each_span(visit)` calls visit with every token span of the result, in
// the order in which the lists are filled.
template <class ForEachSpan>
class TokenIdObjects {
 public:
  // Smaller results convert directly: the tables would cost more than they
  // save. (Shared, a batch of corpus texts with 21,679 tokens converted 15 %
  // slower, one with 41,474 as fast; one text of 21,679 tokens 14 % faster.)
  static constexpr std::size_t kTokensBeforeSharing = 1u << 15;

  TokenIdObjects(std::size_t tokens, ForEachSpan for_each_span)
      : tokens_(tokens), for_each_span_(std::move(for_each_span)) {}
  TokenIdObjects(const TokenIdObjects&) = delete;
  TokenIdObjects& operator=(const TokenIdObjects&) = delete;
  ~TokenIdObjects() {
    release_untaken();
    if (tables_ != nullptr) tables_->release();
  }

  // Makes the shared objects with their references; false with an exception set.
  bool prepare() {
    return prepare_counted([&](std::span<std::size_t> references) {
      std::size_t unshared = 0;
      for_each_span_(
          [&](std::span<const pre_processor::TokenId> span) { unshared += count_positions(span, references); });
      return unshared;
    });
  }

  // prepare() with the positions counted by count(references), which adds
  // those of each id below SharedIdTables::kIds into its entry (all 0
  // before) and returns how many there are of the others: for a caller that
  // counts them on the pool.
  template <class Count>
  bool prepare_counted(Count&& count) {
    if (!kIntFastPaths || tokens_ < kTokensBeforeSharing) return true;
    tables_ = SharedIdTables::acquire();
    if (tables_ == nullptr) return true;
    const std::span<std::size_t> references = tables_->references();
    unshared_ = count(references);
    tables_->list_used();
    PyObject** const objects = tables_->objects();
    const std::span<const pre_processor::TokenId> used = tables_->used();
    for (std::size_t i = 0; i < used.size(); ++i) {
      const pre_processor::TokenId id = used[i];
      PyObject* object = PyLong_FromUnsignedLong(id);
      if (object == nullptr) {
        release_made(used.first(i));
        return false;
      }
      // The new reference is one of them. Immortal objects ignore this.
      Py_SET_REFCNT(object, Py_REFCNT(object) + static_cast<Py_ssize_t>(references[id]) - 1);
      objects[id] = object;
    }
    sharing_ = true;
    return true;
  }

  // A new reference to the int of the next position's `id`.
  PyObject* take(pre_processor::TokenId id) {
    ++taken_;
    if (!sharing_ || id >= SharedIdTables::kIds) return PyLong_FromUnsignedLong(id);
    return tables_->objects()[id];
  }

  // Whether every position's object is a shared one, its reference made by
  // prepare(): the objects of all positions may then be taken at once, by
  // take_all(), and placed by shared() from any thread, as writing a
  // pointer makes no Python call.
  bool shares_all() const { return sharing_ && unshared_ == 0; }
  void take_all() { taken_ = tokens_; }
  PyObject* shared(pre_processor::TokenId id) const { return tables_->objects()[id]; }

 private:
  // After a failed prepare(), when nothing has been taken yet: the objects
  // made for the ids `made`.
  void release_made(std::span<const pre_processor::TokenId> made) {
    const std::span<std::size_t> references = tables_->references();
    for (const pre_processor::TokenId id : made) {
      PyObject* object = tables_->objects()[id];
      Py_SET_REFCNT(object, Py_REFCNT(object) - static_cast<Py_ssize_t>(references[id]) + 1);
      Py_DECREF(object);
    }
  }

  // After a failure: the references made for positions never filled.
  void release_untaken() {
    if (!sharing_ || taken_ == tokens_) return;
    std::size_t position = 0;
    PyObject** const objects = tables_->objects();
    for_each_span_([&](std::span<const pre_processor::TokenId> span) {
      for (const pre_processor::TokenId id : span) {
        if (position++ >= taken_ && id < SharedIdTables::kIds) Py_DECREF(objects[id]);
      }
    });
  }

  std::size_t tokens_;
  ForEachSpan for_each_span_;
  std::size_t taken_ = 0;
  std::size_t unshared_ = 0;  // positions of ids from SharedIdTables::kIds on
  SharedIdTables* tables_ = nullptr;
  bool sharing_ = false;
};

// Pauses the cyclic garbage collector while a large nested result is built:
// the new lists hold only ints and lists, so they form no cycles, and every
// collection the allocations would trigger meanwhile would scan them in vain.
class CollectorPause {
 public:
  CollectorPause() : was_enabled_(kIntFastPaths && PyGC_Disable() == 1) {}
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;
  ~CollectorPause() {
    if (was_enabled_) PyGC_Enable();
  }

 private:
  bool was_enabled_;
};

}  // namespace bindings
