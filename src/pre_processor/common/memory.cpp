#include "pre_processor/common/memory.h"

namespace pre_processor {

void configure_allocator() {
#if PP_USE_MIMALLOC
  // mimalloc commits a whole arena up front by default, and the kernel backs
  // it with transparent huge pages: every first touch then zeroes 2 MiB.
  // Committing on demand keeps a fit of 60,000 documents at 1.0 s; eager
  // commit makes it 1.7 s, spent clearing pages it mostly never uses.
  mi_option_set(mi_option_arena_eager_commit, 0);
#endif
}

}  // namespace pre_processor
