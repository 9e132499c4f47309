#pragma once

// The process-wide subscriber that every logging call reaches once its level passed the first
// check: the level filter and the outputs (console, file queue), plus the in-memory captures of
// tests. Replaced as a whole, so a call in flight keeps the outputs it started with.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/logging/internal/event_line.hpp"
#include "platform/logging/internal/level_filter.hpp"
#include "platform/logging/internal/non_blocking_writer.hpp"

namespace tolvane::platform::logging::internal {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Lines written whole on the calling thread, one at a time under the console lock.
class Console {
 public:
  Console(int fd, Colour colour) : fd_(fd), colour_(colour) {}
  [[nodiscard]] int fd() const noexcept { return fd_; }
  [[nodiscard]] Colour colour() const noexcept { return colour_; }
  void write(std::string_view line) noexcept;

 private:
  int fd_;
  Colour colour_;
  std::mutex mutex_;
};

struct Subscriber {
  LevelFilter filter;
  std::shared_ptr<Console> console;
  std::shared_ptr<NonBlockingWriter> file;  // absent when file logging is disabled
  Clock clock;                              // the time of each event
};

// Makes `subscriber` the process's one (nullptr: none, every level off but for captures).
void install_subscriber(std::shared_ptr<const Subscriber> subscriber);

// Waits at most `timeout` for the file queue of the installed subscriber to be written out.
void flush_file_output(std::chrono::milliseconds timeout) noexcept;

}  // namespace tolvane::platform::logging::internal
