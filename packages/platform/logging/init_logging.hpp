#pragma once

// Sets up the process's logging once: the level filter, the console, the daily log files and
// the panic hook.

#include <optional>

namespace tolvane::platform::logging {

// Owns the background file writer. While it lives the writer thread runs; destroying it writes
// out the queued lines and stops the thread.
class LogGuard {
 public:
  ~LogGuard();
  LogGuard(LogGuard&&) noexcept = default;
  LogGuard& operator=(LogGuard&&) noexcept = default;

 private:
  LogGuard() = default;
  friend std::optional<LogGuard> init_logging();
};

// Call exactly once, on the main thread, before anything else logs. Returns no guard when file
// logging could not be set up (the console still logs).
[[nodiscard]] std::optional<LogGuard> init_logging();

}  // namespace tolvane::platform::logging
