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
// its ids counted on the pool, into a table of kSharedIds counts per thread.
inline constexpr std::size_t kTokensCountedOnPool = std::size_t{1} << 19;

// Python int objects of token ids for converting one result. Small results
// make an object per position. Large ones share one object per distinct id
// (ints are immutable), and each shared object takes all of its references
// in one step before the lists are filled, instead of one increment per
// position: filling then writes only to the new lists, never to int objects
// scattered through memory.
//
// The tables (a count and an object per id, 2 MiB each) come from the
// module's allocator, which hands the same memory to the next call. From the
// C library's, each was a fresh mapping whose pages the kernel cleared again
// on every call: a text of 256 KB tokenized in 3.4 ms instead of 1.5 ms.
//
// `for_each_span(visit)` calls visit with every token span of the result, in
// the order in which the lists are filled.
template <class ForEachSpan>
class TokenIdObjects {
 public:
  // Ids of the encoding are below this; larger ids get objects of their own.
  static constexpr pre_processor::TokenId kSharedIds = 1u << 18;
  // Smaller results convert directly: the tables would cost more than they
  // save. (Shared, a batch of corpus texts with 21,679 tokens converted 15 %
  // slower, one with 41,474 as fast; one text of 21,679 tokens 14 % faster.)
  static constexpr std::size_t kTokensBeforeSharing = 1u << 15;

  TokenIdObjects(std::size_t tokens, ForEachSpan for_each_span)
      : tokens_(tokens), for_each_span_(std::move(for_each_span)) {}
  TokenIdObjects(const TokenIdObjects&) = delete;
  TokenIdObjects& operator=(const TokenIdObjects&) = delete;
  ~TokenIdObjects() { release_untaken(); }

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
  // those of each id below kSharedIds into its entry and returns how many
  // there are of the others: for a caller that counts them on the pool.
  template <class Count>
  bool prepare_counted(Count&& count) {
    if (!kIntFastPaths || tokens_ < kTokensBeforeSharing) return true;
    Vec<std::size_t> references(kSharedIds, 0);
    unshared_ = count(std::span<std::size_t>(references));
    objects_.assign(kSharedIds, nullptr);
    for (pre_processor::TokenId id = 0; id < kSharedIds; ++id) {
      if (references[id] == 0) continue;
      PyObject* object = PyLong_FromUnsignedLong(id);
      if (object == nullptr) {
        release_made(references);
        return false;
      }
      // The new reference is one of them. Immortal objects ignore this.
      Py_SET_REFCNT(object, Py_REFCNT(object) + static_cast<Py_ssize_t>(references[id]) - 1);
      objects_[id] = object;
    }
    return true;
  }

  // A new reference to the int of the next position's `id`.
  PyObject* take(pre_processor::TokenId id) {
    ++taken_;
    if (objects_.empty() || id >= kSharedIds) return PyLong_FromUnsignedLong(id);
    return objects_[id];
  }

  // Whether every position's object is a shared one, its reference made by
  // prepare(): the objects of all positions may then be taken at once, by
  // take_all(), and placed by shared() from any thread, as writing a
  // pointer makes no Python call.
  bool shares_all() const { return !objects_.empty() && unshared_ == 0; }
  void take_all() { taken_ = tokens_; }
  PyObject* shared(pre_processor::TokenId id) const { return objects_[id]; }

 private:
  // After a failed prepare(), when nothing has been taken yet.
  void release_made(const Vec<std::size_t>& references) {
    for (pre_processor::TokenId id = 0; id < kSharedIds; ++id) {
      PyObject* object = objects_[id];
      if (object == nullptr) continue;
      Py_SET_REFCNT(object, Py_REFCNT(object) - static_cast<Py_ssize_t>(references[id]) + 1);
      Py_DECREF(object);
    }
    objects_.clear();
  }

  // After a failure: the references made for positions never filled.
  void release_untaken() {
    if (objects_.empty() || taken_ == tokens_) return;
    std::size_t position = 0;
    for_each_span_([&](std::span<const pre_processor::TokenId> span) {
      for (const pre_processor::TokenId id : span) {
        if (position++ >= taken_ && id < kSharedIds) Py_DECREF(objects_[id]);
      }
    });
  }

  std::size_t tokens_;
  ForEachSpan for_each_span_;
  std::size_t taken_ = 0;
  std::size_t unshared_ = 0;  // positions of ids from kSharedIds on
  Vec<PyObject*> objects_;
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
