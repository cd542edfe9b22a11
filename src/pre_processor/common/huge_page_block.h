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
// map_huge_pages() is that mapping on its own, for owners that keep the size
// themselves (HugePageAllocator, for Vecs of large tables that are filled as
// they are made). A HugePageBlock is for a table that fills slowly, as a cache
// does: its pages cost nothing until written.
//
// Thread-safety: a block is a plain owner of its memory, like unique_ptr.
#pragma once

#include <cstddef>
#include <new>

namespace pre_processor {

// The size of a transparent huge page, and the least a mapping asks for.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Whether map_huge_pages() maps memory on this system.
#if defined(__linux__)
inline constexpr bool kMapsHugePages = true;
#else
inline constexpr bool kMapsHugePages = false;
#endif

// At least `bytes` (kHugePageBytes or more) zeroed bytes aligned to a huge
// page, advised to be backed by huge pages; give them back with
// unmap_huge_pages() and the same size. Throws std::bad_alloc when the system
// refuses. Only where kMapsHugePages.
void* map_huge_pages(std::size_t bytes);
void unmap_huge_pages(void* memory, std::size_t bytes) noexcept;

// Whether a table of `bytes` bytes is large enough to be mapped in huge pages
// here; smaller ones come from an ordinary allocator. The one rule for both a
// HugePageBlock and a HugePageAllocator's blocks.
inline bool takes_huge_pages(std::size_t bytes) { return kMapsHugePages && bytes >= kHugePageBytes; }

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
  std::size_t size_ = 0;  // bytes asked for; takes_huge_pages(size_) says how they were taken
};

}  // namespace pre_processor
