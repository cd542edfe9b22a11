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
#include <type_traits>
#include <utility>
#include <vector>

#if PP_USE_MIMALLOC
#include <mimalloc.h>
#endif

#include "pre_processor/common/first_touch.h"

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

// Allocator<T> for big arrays that are filled after they are sized: a Vec's
// resize would zero them first, on one thread, and that first touch of fresh
// pages (the kernel's faults and clearing) is most of what filling them costs.
// Here the value-initialisation of an element is default initialisation, which
// leaves a trivially constructible element as the memory was. Every element
// must be written before it is read.
//
// With kFirstTouchOnPool, a large block's pages are also touched first by the
// pool (first_touch.h), so that even elements whose type does initialise them,
// written in order by one thread, find their pages in place. Only for arrays
// sized to what is written: a block reserved beyond that would have its unused
// pages touched, and so kept, too.
template <class T, bool kFirstTouchOnPool>
struct ForOverwriteAllocator : Allocator<T> {
  template <class U>
  struct rebind {
    using other = ForOverwriteAllocator<U, kFirstTouchOnPool>;
  };

  ForOverwriteAllocator() noexcept = default;
  template <class U>
  ForOverwriteAllocator(const ForOverwriteAllocator<U, kFirstTouchOnPool>&) noexcept {}

  T* allocate(std::size_t count) {
    T* const block = Allocator<T>::allocate(count);
    if constexpr (kFirstTouchOnPool) {
      touch_pages_on_pool_or_release(block, count * sizeof(T), [&] { Allocator<T>::deallocate(block, count); });
    }
    return block;
  }

  template <class U>
  void construct(U* element) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(element)) U;
  }
  template <class U, class... Args>
  void construct(U* element, Args&&... args) {
    ::new (static_cast<void*>(element)) U(std::forward<Args>(args)...);
  }
};

// Arrays that grow or are reserved beyond what they hold (the CSR lists, whose
// rows are reserved by a bound), and are filled side by side once sized.
template <class T>
using VecForOverwrite = std::vector<T, ForOverwriteAllocator<T, false>>;
// Arrays sized to exactly what the pool then writes.
template <class T>
using PoolFilledVec = std::vector<T, ForOverwriteAllocator<T, true>>;

using String = std::basic_string<char, std::char_traits<char>, Allocator<char>>;

inline String to_string(std::string_view text) { return String(text.data(), text.size()); }

// Sets the private allocator's options. Call once, before the first allocation
// through it (the module does so at import); it changes nothing outside the core.
void configure_allocator();

}  // namespace pre_processor
