#include "pre_processor/common/first_touch.h"

#include <tbb/task_arena.h>

#include "pre_processor/common/thread_pool.h"

namespace pre_processor {
namespace {

// The smallest page the kernel maps; a larger one is touched once per 4 KiB,
// which costs nothing after its first write.
constexpr std::size_t kPageBytes = 4096;
// Pages per pool task: 1 MiB, enough to pay for the task.
constexpr std::size_t kPagesPerTask = 256;

}  // namespace

void touch_pages_on_pool(void* block, std::size_t bytes) {
  if (bytes < kPoolTouchedBytes) return;
  volatile unsigned char* const bytes_of_block = static_cast<unsigned char*>(block);
  const std::size_t pages = (bytes + kPageBytes - 1) / kPageBytes;
  // Isolated: an allocation inside a pool task must not let its thread take
  // up another of the caller's tasks while it waits, which would find the
  // thread's buffers in the middle of their use.
  tbb::this_task_arena::isolate([&] {
    pool::for_each_chunk(pages, kPagesPerTask, [&](std::size_t first, std::size_t last) {
      for (std::size_t page = first; page < last; ++page) bytes_of_block[page * kPageBytes] = 0;
    });
  });
}

}  // namespace pre_processor
