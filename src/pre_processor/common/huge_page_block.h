// Zeroed memory for large tables that are probed at random: hash tables and
// caches of several MiB.
//
// Why not malloc: such a table touches a new 4 KiB page on almost every probe
// while it fills. Each first read maps the kernel's shared zero page and the
// first write then copies it, and in a process that runs on several CPUs that
// copy flushes the other CPUs' TLBs with an interrupt each time: thousands of
// interrupts per table, which on a virtual machine cost more than the work
// itself and stop two threads from running faster than one. And once filled,
// a random probe of a table of 4 KiB pages misses the TLB most of the time.
//
// A HugePageBlock asks the kernel for transparent huge pages (2 MiB) where it
// offers them: a table of 16 MiB then takes 8 faults instead of 4,096, and its
// probes stay within a few TLB entries. Where it does not (transparent huge
// pages set to "never", other systems), the block is ordinary zeroed memory.
// Memory is still taken on first touch, 2 MiB at a time.
//
// HugePageArray<T> is the same memory as an array of `count` T, for types
// whose all-zero bytes are a valid (empty) value.
//
// Thread-safety: a block is a plain owner of its memory, like unique_ptr.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>

namespace pre_processor {

class HugePageBlock {
 public:
  HugePageBlock() = default;
  // At least `bytes` zeroed bytes, aligned to a huge page when that size is
  // one or more. Throws std::bad_alloc when the system refuses.
  explicit HugePageBlock(std::size_t bytes);
  HugePageBlock(HugePageBlock&& other) noexcept;
  HugePageBlock& operator=(HugePageBlock&& other) noexcept;
  HugePageBlock(const HugePageBlock&) = delete;
  HugePageBlock& operator=(const HugePageBlock&) = delete;
  ~HugePageBlock();

  void* data() const { return data_; }
  std::size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  void release() noexcept;

  void* data_ = nullptr;
  std::size_t size_ = 0;     // bytes asked for
  void* mapping_ = nullptr;  // what to give back: the mapping, or the calloc block
  std::size_t mapped_ = 0;   // bytes mapped; 0 for a calloc block
};

template <class T>
class HugePageArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  HugePageArray() = default;
  // `count` elements of all-zero bytes.
  explicit HugePageArray(std::size_t count) : block_(count * sizeof(T)), count_(count) {}

  T& operator[](std::size_t i) { return data()[i]; }
  const T& operator[](std::size_t i) const { return data()[i]; }
  T* data() { return static_cast<T*>(block_.data()); }
  const T* data() const { return static_cast<const T*>(block_.data()); }
  std::size_t size() const { return count_; }

 private:
  HugePageBlock block_;
  std::size_t count_ = 0;
};

}  // namespace pre_processor
