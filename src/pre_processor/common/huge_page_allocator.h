// An allocator for the large tables of a fitted model that every document
// probes at random: the vocabulary's entries and its index, the column index.
//
// With 4 KiB pages a probe of a table of tens of MiB misses the TLB nearly
// every time, and each miss walks the page tables before the cache miss that
// the probe itself waits for. Blocks of kHugePageBytes or more therefore come
// from map_huge_pages() (see huge_page_block.h): a few dozen TLB entries then
// cover the whole table. Smaller blocks, and every block where huge pages
// cannot be mapped, come from the private allocator of memory.h, so a small
// table costs what a Vec costs.
//
// HugePageVec<T> is a Vec with this allocator; both kinds of block are freed
// by the path that allocated them, which the block's size decides.
//
// PoolTouchedHugePageVec<T> also has the pool touch a large block's pages
// first (first_touch.h), for a table that one thread then fills in order: the
// kernel clears each 2 MiB page at its first touch, and those clears are then
// taken side by side. Only for tables made where a call already runs on the
// pool: the tokenizer's own tables, made on first use, must not start it.
#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <vector>

#include "pre_processor/common/first_touch.h"
#include "pre_processor/common/huge_page_block.h"
#include "pre_processor/common/memory.h"

namespace pre_processor {

template <class T, bool kFirstTouchOnPool = false>
struct HugePageAllocator {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = HugePageAllocator<U, kFirstTouchOnPool>;
  };

  HugePageAllocator() noexcept = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U, kFirstTouchOnPool>&) noexcept {}

  T* allocate(std::size_t count) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    if (!takes_huge_pages(count * sizeof(T))) return Allocator<T>().allocate(count);
    void* const block = map_huge_pages(count * sizeof(T));
    if constexpr (kFirstTouchOnPool) {
      touch_pages_on_pool_or_release(block, count * sizeof(T), [&] { unmap_huge_pages(block, count * sizeof(T)); });
    }
    return static_cast<T*>(block);
  }

  void deallocate(T* block, std::size_t count) noexcept {
    if (takes_huge_pages(count * sizeof(T))) {
      unmap_huge_pages(block, count * sizeof(T));
    } else {
      Allocator<T>().deallocate(block, count);
    }
  }

  template <class U>
  bool operator==(const HugePageAllocator<U, kFirstTouchOnPool>&) const noexcept {
    return true;
  }
};

template <class T>
using HugePageVec = std::vector<T, HugePageAllocator<T>>;
template <class T>
using PoolTouchedHugePageVec = std::vector<T, HugePageAllocator<T, true>>;

}  // namespace pre_processor
