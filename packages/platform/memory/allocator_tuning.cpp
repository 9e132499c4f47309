#include "platform/memory/allocator_tuning.hpp"

#include <malloc.h>

#include <algorithm>
#include <thread>

namespace tolvane::platform::memory {

void tune_allocator() noexcept {
  // Only a refused value makes mallopt fail, and all are within glibc's limits; either way the
  // allocator works, only slower or larger.
  static_cast<void>(mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMapThreshold)));
  static_cast<void>(mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimThreshold)));
  const unsigned processors = std::max(1U, std::thread::hardware_concurrency());
  static_cast<void>(mallopt(M_ARENA_MAX, static_cast<int>(processors)));
}

void release_free_memory() noexcept { static_cast<void>(malloc_trim(0)); }

}  // namespace tolvane::platform::memory
