#pragma once

// Included by a benchmark that runs under the C allocator as the program sets it at start-up.

#include "platform/memory/allocator_tuning.hpp"

namespace tolvane::bench {

[[maybe_unused]] inline const bool kProgramAllocator = (platform::memory::tune_allocator(), true);

}  // namespace tolvane::bench
