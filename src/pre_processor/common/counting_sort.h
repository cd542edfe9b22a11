// The positions of a stable counting sort of items into numbered buckets.
//
// The items come in pieces that may be counted and placed independently (one
// pool task per piece, or a single piece on the calling thread):
//
//   CountingSort sort(pieces, buckets);
//   for each item of piece p:        ++sort.counters(p)[bucket of item];
//   sort.finish();
//   for each item of piece p, again: out[sort.counters(p)[bucket of item]++] = item;
//
// after which the items of bucket b lie at [starts()[b], starts()[b + 1]), in
// piece order and, within a piece, in the order they were placed. counters()
// hands out a plain pointer so that the per-item loops index an array the
// compiler can keep in a register.
//
// Thread-safety: different pieces may be counted, and placed, at once.
#pragma once

#include <cstddef>
#include <utility>

#include "pre_processor/common/memory.h"

namespace pre_processor {

class CountingSort {
 public:
  CountingSort(std::size_t pieces, std::size_t buckets)
      : buckets_(buckets), counters_(pieces * buckets, 0), starts_(buckets + 1, 0) {}

  // Before finish(): piece's count per bucket. After: piece's next position per bucket.
  std::size_t* counters(std::size_t piece) { return counters_.data() + piece * buckets_; }

  // Turns the counts into the first position of each piece in each bucket.
  void finish() {
    const std::size_t pieces = buckets_ == 0 ? 0 : counters_.size() / buckets_;
    std::size_t next = 0;
    for (std::size_t bucket = 0; bucket < buckets_; ++bucket) {
      starts_[bucket] = next;
      for (std::size_t piece = 0; piece < pieces; ++piece) {
        std::size_t& counter = counters_[piece * buckets_ + bucket];
        const std::size_t count = counter;
        counter = next;
        next += count;
      }
    }
    starts_[buckets_] = next;
  }

  // After finish(): where each bucket's items start, and the item count last.
  const Vec<std::size_t>& starts() const { return starts_; }
  Vec<std::size_t> take_starts() { return std::move(starts_); }

 private:
  std::size_t buckets_;
  Vec<std::size_t> counters_;
  Vec<std::size_t> starts_;
};

}  // namespace pre_processor
