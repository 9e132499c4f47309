/*
 * Lets a logging test run without touching the real terminal, environment or clock. A test calls
 * options() on the fixture, gets settings that point at the fixture's own files and folder, and
 * reads back through CapturedFd what was written. The descriptors in those settings are borrowed
 * from the fixture, so logging has to be taken down before the members are destroyed, which
 * TearDown does.
 */
#pragma once

// Shared by the logging tests: a scratch folder, files standing in for the console and standard
// error, a settable clock and an environment given as a map.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/logging/init_logging.hpp"
#include "platform/logging/internal/dispatch.hpp"
#include "platform/logging/internal/panic_hook.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/temp_dir.hpp"

namespace tolvane::platform::logging::testing {

using ScratchFolder = platform::testing::TempDir;
using platform::testing::read_file;

// A final newline adds no empty line: "a\nb\n" gives two lines and empty text gives none, while
// blank lines in between are kept.
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A file that stands in for the console or standard error.
class CapturedFd {
 public:
  explicit CapturedFd(std::filesystem::path path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Throwing here means the destructor never runs with a negative descriptor.
    if (fd_ < 0) throw std::runtime_error("cannot open " + path_.string());
  }
  ~CapturedFd() { ::close(fd_); }
  CapturedFd(const CapturedFd&) = delete;
  CapturedFd& operator=(const CapturedFd&) = delete;
  [[nodiscard]] int fd() const { return fd_; }
  // Reads through the path, as the descriptor is open for writing only.
  [[nodiscard]] std::string text() const { return read_file(path_); }
  [[nodiscard]] std::vector<std::string> lines() const { return split_lines(text()); }

 private:
  std::filesystem::path path_;
  int fd_;
};

// A clock the test moves by hand.
class ManualClock {
 public:
  explicit ManualClock(std::chrono::system_clock::time_point start) : now_(start) {}
  void set(std::chrono::system_clock::time_point time) { now_.store(time); }
  // The returned function holds a pointer to this clock, so the clock must outlive whatever calls
  // it.
  [[nodiscard]] std::function<std::chrono::system_clock::time_point()> function() {
    return [this] { return now_.load(); };
  }

 private:
  std::atomic<std::chrono::system_clock::time_point> now_;
};

using Environment = std::map<std::string, std::string, std::less<>>;

inline std::function<std::optional<std::string>(std::string_view)> environment_of(
    Environment values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto found = values.find(name);
    // An unset name gives nullopt, while a name set to an empty string gives that empty string.
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

// 2024-05-01T12:34:56.123456Z
inline std::chrono::system_clock::time_point sample_time() {
  using namespace std::chrono;
  return sys_days{year{2024} / May / 1} + hours{12} + minutes{34} + seconds{56} +
         microseconds{123456};
}

// Each test starts and ends with no logging set up.
class LoggingTest : public ::testing::Test {
 protected:
  void TearDown() override {
    internal::install_subscriber(nullptr);
    // Goes back to standard error while errors_ is still open; once closed, its descriptor number
    // could belong to another file.
    internal::set_panic_outputs(STDERR_FILENO, internal::Colour::Off, STDERR_FILENO, false, false);
  }

  // Declared first, so the folder exists before the two files are opened in it and is removed
  // after they are closed.
  ScratchFolder scratch_;
  CapturedFd console_{scratch_.path() / "console.txt"};
  CapturedFd errors_{scratch_.path() / "errors.txt"};

  [[nodiscard]] LoggingOptions options(Environment environment = {}) {
    LoggingOptions result;
    result.environment = environment_of(std::move(environment));
    result.log_folder = scratch_.path() / "logs";
    result.console_fd = console_.fd();
    result.error_fd = errors_.fd();
    return result;
  }
};

}  // namespace tolvane::platform::logging::testing
