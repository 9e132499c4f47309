/*
 * Turns log events into text lines, printing them on standard output with a UTC time stamp and
 * keeping them in memory while a capture is installed. An event that passes enabled in the header
 * is formatted by emit_formatted and handed to emit, which serves the capture first and the
 * console second. A capture raises the shared max_level to Trace, so saved_max_level holds the
 * console's own threshold meanwhile.
 */
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "platform/logging/log.hpp"
#include "platform/logging/init_logging.hpp"
#include "platform/logging/log_capture.hpp"

namespace tolvane::platform::logging {
namespace {

std::mutex console_mutex;

std::mutex capture_mutex;
std::vector<std::string>* capture_lines = nullptr;
std::uint8_t saved_max_level = 0;

std::string_view level_text(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return " WARN";
    case Level::Info: return " INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
  }
  return "     ";
}

}  // namespace

namespace detail {

bool target_enabled(Level level, std::string_view) noexcept {
  std::lock_guard lock(capture_mutex);
  // A capture takes every level here; emit checks the level again before printing.
  if (capture_lines != nullptr) return true;
  return static_cast<std::uint8_t>(level) <= saved_max_level;
}

void emit(Level level, std::string_view target, std::string_view message) noexcept {
  try {
    std::string body = fmt::format("{} {}: {}", level_text(level), target, message);
    {
      std::lock_guard lock(capture_mutex);
      if (capture_lines != nullptr) capture_lines->push_back(body);
      // With Info (3) saved, a Debug event (4) has been captured by now but isn't printed.
      if (static_cast<std::uint8_t>(level) > saved_max_level) return;
    }
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    // 1,500,000 microseconds give second 1 here and the fraction .500000 below.
    std::time_t seconds = micros / 1000000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    std::string line = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z {}\n",
                                   utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                                   utc.tm_min, utc.tm_sec, micros % 1000000, body);
    // capture_mutex is already released, so a slow console doesn't hold up threads that only need
    // the capture.
    std::lock_guard lock(console_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  } catch (...) {
    // A line that cannot be formatted or written is lost on that output only.
  }
}

void emit_formatted(Level level, std::string_view target, fmt::string_view format,
                    fmt::format_args args) noexcept {
  try {
    // vformat may throw, and an exception leaving this noexcept function would end the process.
    emit(level, target, fmt::vformat(format, args));
  } catch (...) {
  }
}

}  // namespace detail

LogCapture::LogCapture(std::string_view) {
  std::lock_guard lock(capture_mutex);
  static std::vector<std::string> storage;
  storage.clear();
  capture_lines = &storage;
  // Read before the raise below, because emit and the destructor rely on the earlier level.
  saved_max_level = detail::max_level.load();
  detail::max_level.store(static_cast<std::uint8_t>(Level::Trace));
}

LogCapture::~LogCapture() {
  std::lock_guard lock(capture_mutex);
  capture_lines = nullptr;
  detail::max_level.store(saved_max_level);
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(capture_mutex);
  // Returns a copy, so the caller can walk it without the lock while other threads log.
  return capture_lines ? *capture_lines : std::vector<std::string>{};
}

bool LogCapture::contains(std::string_view text) const { return count(text) > 0; }

std::size_t LogCapture::count(std::string_view text) const {
  std::size_t n = 0;
  for (const auto& line : lines()) {
    // Counts matching lines, not occurrences: a line holding the text twice adds one.
    if (line.find(text) != std::string::npos) ++n;
  }
  return n;
}

void LogCapture::clear() {
  std::lock_guard lock(capture_mutex);
  if (capture_lines) capture_lines->clear();
}

LogGuard::~LogGuard() = default;

std::optional<LogGuard> init_logging() {
  // Both levels start equal, so without a capture enabled already turns Debug and Trace away.
  saved_max_level = static_cast<std::uint8_t>(Level::Info);
  detail::max_level.store(saved_max_level);
  return std::nullopt;
}

}  // namespace tolvane::platform::logging
