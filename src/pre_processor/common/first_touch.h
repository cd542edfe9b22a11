// The first touch of a large new block's pages, shared among the pool's threads.
//
// A block fresh from the system costs its first touch: a fault per page, in
// which the kernel finds and clears the page. For an array of tens of MiB that
// is most of what filling it costs, and when one thread fills it (a
// std::vector's resize zeroes it in order) the other threads wait. Touched
// here first, a page per write, the faults are taken side by side; what the
// owner then writes finds the pages in place.
#pragma once

#include <cstddef>

namespace pre_processor {

// Blocks of this size or more are worth touching on the pool.
inline constexpr std::size_t kPoolTouchedBytes = std::size_t{4} << 20;

// Writes a zero byte into every page of the `bytes` bytes at `block`, which
// hold no value yet, on the pool when the block is kPoolTouchedBytes or more
// and not at all otherwise. Throws what a pool call throws (Cancelled).
void touch_pages_on_pool(void* block, std::size_t bytes);

// touch_pages_on_pool() for an allocator that hands a block out only once it
// is touched: when the touch throws, release() gives the block back first.
template <class Release>
void touch_pages_on_pool_or_release(void* block, std::size_t bytes, Release&& release) {
  try {
    touch_pages_on_pool(block, bytes);
  } catch (...) {
    release();
    throw;
  }
}

}  // namespace pre_processor
