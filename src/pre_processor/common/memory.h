// Containers of the core library allocate through mimalloc.
//
// mimalloc is linked privately: it does not replace malloc or operator new for
// the host process, so only containers spelled with these aliases use it. A
// block allocated here is always freed here, because the allocator travels with
// the container's type.
//
// The aliases are for the big buffers, where mimalloc wins measurably (see
// benchmarks/README.md): token sequences, n-gram lists, CSR arrays,
// vocabularies, batches of texts and documents being written. Small,
// short-lived containers off the hot paths (JSON field names, scratch
// strings) are plain std ones.
#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#if PP_USE_MIMALLOC
#include <mimalloc.h>
#endif

namespace pre_processor {

#if PP_USE_MIMALLOC
// mimalloc's own mi_stl_allocator reaches its out-of-memory path through C
// code, which cannot throw and aborts the process instead. This one asks for
// the block and throws std::bad_alloc itself when none is left, so that
// running out of memory ends only the call that ran out.
template <class T>
struct PrivateAllocator {
  using value_type = T;

  PrivateAllocator() noexcept = default;
  template <class U>
  PrivateAllocator(const PrivateAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    void* block = alignof(T) > alignof(std::max_align_t) ? mi_malloc_aligned(count * sizeof(T), alignof(T))
                                                         : mi_malloc(count * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t) noexcept { mi_free(block); }

  template <class U>
  bool operator==(const PrivateAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using Allocator = PrivateAllocator<T>;
#else
template <class T>
using Allocator = std::allocator<T>;
#endif

template <class T>
using Vec = std::vector<T, Allocator<T>>;

using String = std::basic_string<char, std::char_traits<char>, Allocator<char>>;

inline String to_string(std::string_view text) { return String(text.data(), text.size()); }

// Sets the private allocator's options. Call once, before the first allocation
// through it (the module does so at import); it changes nothing outside the core.
void configure_allocator();

}  // namespace pre_processor
