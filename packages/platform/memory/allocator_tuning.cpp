#include "platform/memory/allocator_tuning.hpp"

#include <malloc.h>

namespace tolvane::platform::memory {

void tune_allocator() noexcept {
  // Only a refused value makes mallopt fail, and both are within glibc's limits; either way the
  // allocator works, only slower.
  static_cast<void>(mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMapThreshold)));
  static_cast<void>(mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimThreshold)));
}

}  // namespace tolvane::platform::memory
