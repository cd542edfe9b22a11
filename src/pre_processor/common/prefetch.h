// Asks the memory system for the cache line that holds an address, ahead of
// a read that would otherwise wait for it.
//
// An asm statement rather than __builtin_prefetch: GCC counts the builtin as
// free of side effects, so it finds a small function that only computes an
// address and prefetches it pure, and then deletes every call to it, since
// nothing uses its result. The tables' prefetch members are such functions,
// and the look-ups of a batch waited for memory one by one.
#pragma once

#include <cstddef>

namespace pre_processor {

// The size of the line that one prefetch brings, on the machines built for.
inline constexpr std::size_t kCacheLineBytes = 64;

inline void prefetch(const void* address) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(address)));
#elif defined(__GNUC__) && defined(__aarch64__)
  asm volatile("prfm pldl1keep, [%0]" : : "r"(address));
#else
  __builtin_prefetch(address);
#endif
}

}  // namespace pre_processor
