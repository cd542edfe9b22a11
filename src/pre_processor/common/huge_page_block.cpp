#include "pre_processor/common/huge_page_block.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace pre_processor {
namespace {

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

}  // namespace

HugePageBlock::HugePageBlock(std::size_t bytes) : size_(bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes >= kHugePageBytes) {
    // Map one huge page more than needed, then keep the aligned part: the
    // kernel only backs aligned 2 MiB ranges with huge pages.
    const std::size_t rounded = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    mapped_ = rounded + kHugePageBytes;
    void* mapping = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::bad_alloc();
    mapping_ = mapping;
    const auto start = reinterpret_cast<std::uintptr_t>(mapping);
    const std::uintptr_t aligned = (start + kHugePageBytes - 1) & ~(std::uintptr_t{kHugePageBytes} - 1);
    data_ = reinterpret_cast<void*>(aligned);
    // Without huge pages on offer this fails, and the block works as it is.
    madvise(data_, rounded, MADV_HUGEPAGE);
    return;
  }
#endif
  mapping_ = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (mapping_ == nullptr) throw std::bad_alloc();
  data_ = mapping_;
}

HugePageBlock::HugePageBlock(HugePageBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)) {}

HugePageBlock& HugePageBlock::operator=(HugePageBlock&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapping_ = std::exchange(other.mapping_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

HugePageBlock::~HugePageBlock() { release(); }

void HugePageBlock::release() noexcept {
  if (mapping_ == nullptr) return;
#if defined(__linux__)
  if (mapped_ != 0) {
    munmap(mapping_, mapped_);
    mapping_ = nullptr;
    return;
  }
#endif
  std::free(mapping_);
  mapping_ = nullptr;
}

}  // namespace pre_processor
