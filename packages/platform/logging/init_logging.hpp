#pragma once

// Sets up the process's logging once: the panic hook, the level filter, the console (standard
// output) and the daily log files.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::platform::logging {

namespace internal {
class NonBlockingWriter;
}

// What init_logging reads from the process; tests replace parts of it.
struct LoggingOptions {
  // Looks up an environment variable (TOLVANE_LOG, NO_COLOR, TOLVANE_BACKTRACE); nothing when it
  // is unset. Empty: the process environment.
  std::function<std::optional<std::string>(std::string_view name)> environment;
  // The log folder. Empty: default_log_folder(), refused under the temporary folder unless its
  // folders belong to this user.
  std::optional<std::filesystem::path> log_folder;
  // The time of each event. Empty: the system clock.
  std::function<std::chrono::system_clock::time_point()> clock;
  int console_fd = STDOUT_FILENO;
  // Where the notice of disabled file logging and the pruning problems go.
  int error_fd = STDERR_FILENO;
};

// Owns the background file writer. While it lives the writer thread runs; destroying it writes
// out the queued lines and stops the thread, waiting at most 100 ms to hand over the request and
// at most one second for the thread to finish.
class LogGuard {
 public:
  ~LogGuard();
  LogGuard(LogGuard&&) noexcept = default;
  LogGuard& operator=(LogGuard&&) noexcept;

 private:
  explicit LogGuard(std::shared_ptr<internal::NonBlockingWriter> writer);
  friend std::optional<LogGuard> init_logging(const LoggingOptions& options);
  std::shared_ptr<internal::NonBlockingWriter> writer_;
};

// Where the log files go when LoggingOptions names no folder: $XDG_STATE_HOME/tolvane/logs
// (~/.local/state/tolvane/logs), else <temporary folder>/tolvane/logs.
[[nodiscard]] std::filesystem::path default_log_folder();

// Call once, on the main thread, before anything else logs: installs the panic hook (for good),
// then the level filter from TOLVANE_LOG ("info" when it is unset or does not parse), the
// console (coloured unless NO_COLOR is non-empty) and the daily log files. When the log folder
// or today's file cannot be created it writes the one line "Tolvane: file logging disabled,
// {folder} ({reason}: {error})" to standard error, logs to the console only and returns no guard.
// A later call replaces the set-up of an earlier one (tests do that).
[[nodiscard]] std::optional<LogGuard> init_logging(const LoggingOptions& options);
[[nodiscard]] inline std::optional<LogGuard> init_logging() {
  return init_logging(LoggingOptions{});
}

}  // namespace tolvane::platform::logging
