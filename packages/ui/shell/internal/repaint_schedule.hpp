#pragma once

// When each window wants its next frame. Requests come from any thread and wake the runner's
// event wait; the runner's thread reads and clears them. Once ended, requests are dropped, and
// the wake is never called again (GLFW may be gone by then).

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>

#include "ui/shell/window_runner.hpp"

namespace tolvane::ui::shell::internal {

class RepaintSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  // `wake` must be safe to call from any thread; it runs under the schedule's lock.
  explicit RepaintSchedule(std::function<void()> wake) : wake_(std::move(wake)) {}

  // A frame of `window` at `when` or earlier. Any thread.
  void request(WindowId window, Clock::time_point when);

  // The earliest time one of `windows` is due; none when none has a request. Runner thread.
  [[nodiscard]] std::optional<Clock::time_point> next_due(std::span<const WindowId> windows);
  // Whether `window` is due at `now`; clears its request when it is. Runner thread.
  [[nodiscard]] bool take_due(WindowId window, Clock::time_point now);
  // From now until `end_pass`, a request that the runner thread makes for `window` itself (its
  // pass asking for the next one, as an animation does) is due no earlier than `earliest`: the
  // pace a display's vertical sync would set, which the windows without one (and Xvfb's) lack.
  // Requests from other threads, and for other windows, keep their time. Runner thread.
  void begin_pass(WindowId window, Clock::time_point earliest);
  void end_pass();
  // Drops the request of a window that has closed.
  void forget(WindowId window);

  // No request takes effect after this returns. Waits for a request in progress.
  void end();

 private:
  std::mutex mutex_;
  bool ended_ = false;
  std::unordered_map<WindowId, Clock::time_point> due_;
  struct Pass {
    WindowId window;
    Clock::time_point earliest;
    std::thread::id thread;
  };
  std::optional<Pass> pass_;
  const std::function<void()> wake_;
};

}  // namespace tolvane::ui::shell::internal
