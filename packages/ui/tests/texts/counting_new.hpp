#pragma once

// Test support: the test binary's global operator new counts the allocations of each thread.

#include <cstddef>

namespace tolvane::ui::testing {

[[nodiscard]] std::size_t allocations_on_this_thread() noexcept;

}  // namespace tolvane::ui::testing
