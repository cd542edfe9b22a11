#include "pre_processor/common/huge_page_block.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace pre_processor {
namespace {

std::size_t whole_huge_pages(std::size_t bytes) {
  return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

}  // namespace

#if defined(__linux__)
void* map_huge_pages(std::size_t bytes) {
  // Map one huge page more than needed and give back the parts before and
  // after the aligned range: the kernel only backs aligned 2 MiB ranges with
  // huge pages, and the range is then a mapping of its own to unmap.
  const std::size_t rounded = whole_huge_pages(bytes);
  const std::size_t mapped = rounded + kHugePageBytes;
  void* mapping = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapping);
  const std::uintptr_t aligned = (start + kHugePageBytes - 1) & ~(std::uintptr_t{kHugePageBytes} - 1);
  if (aligned != start) munmap(mapping, aligned - start);
  if (const std::uintptr_t end = start + mapped; end != aligned + rounded) {
    munmap(reinterpret_cast<void*>(aligned + rounded), end - (aligned + rounded));
  }
  void* memory = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
  // Without huge pages on offer this fails, and the memory works as it is.
  madvise(memory, rounded, MADV_HUGEPAGE);
#endif
  return memory;
}

void unmap_huge_pages(void* memory, std::size_t bytes) noexcept { munmap(memory, whole_huge_pages(bytes)); }
#else
void* map_huge_pages(std::size_t) { throw std::bad_alloc(); }
void unmap_huge_pages(void*, std::size_t) noexcept {}
#endif

HugePageBlock::HugePageBlock(std::size_t bytes) : size_(bytes) {
  if (takes_huge_pages(bytes)) {
    data_ = map_huge_pages(bytes);
    return;
  }
  data_ = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (data_ == nullptr) throw std::bad_alloc();
}

HugePageBlock::HugePageBlock(HugePageBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

HugePageBlock& HugePageBlock::operator=(HugePageBlock&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

HugePageBlock::~HugePageBlock() { release(); }

void HugePageBlock::release() noexcept {
  if (data_ == nullptr) return;
  if (takes_huge_pages(size_)) {
    unmap_huge_pages(data_, size_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
}

}  // namespace pre_processor
