#pragma once

// Test support: waiting for what other threads do, by polling.

#include <chrono>
#include <functional>
#include <thread>

namespace tolvane::platform::testing {

// Polls `condition` every 2 ms until it holds; false once `timeout` has passed without it.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace tolvane::platform::testing
