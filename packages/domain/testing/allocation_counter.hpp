#pragma once

// The domain test binary replaces the global operator new with one that counts, per thread, so
// that a test can show that a call allocates nothing.

#include <cstddef>

namespace tolvane::domain::testing {

[[nodiscard]] std::size_t allocations_on_this_thread() noexcept;

}  // namespace tolvane::domain::testing
