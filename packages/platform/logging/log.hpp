#pragma once

// The process-wide logging facade. Every event has a level, a target (the module path of the
// code that logs, such as "tolvane_core::services::reader_service") and a message. A call whose
// level the filter rejects returns before its arguments are formatted.
//
// Any thread may log at any time; before the logging set-up has run every level is off.

#include <atomic>
#include <cstdint>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace tolvane::platform::logging {

enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

namespace detail {
// The most verbose level any filter directive lets through: the one comparison a rejected call
// costs. Raised and lowered only by the filter set-up.
inline std::atomic<std::uint8_t> max_level{0};
[[nodiscard]] bool target_enabled(Level level, std::string_view target) noexcept;
void emit(Level level, std::string_view target, std::string_view message) noexcept;
void emit_formatted(Level level, std::string_view target, fmt::string_view format,
                    fmt::format_args args) noexcept;
}  // namespace detail

[[nodiscard]] inline bool enabled(Level level, std::string_view target) noexcept {
  if (static_cast<std::uint8_t>(level) > detail::max_level.load(std::memory_order_relaxed)) {
    return false;
  }
  return detail::target_enabled(level, target);
}

template <typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(level, target)) return;
  detail::emit_formatted(level, target, format, fmt::make_format_args(args...));
}

template <typename... Args>
void log_error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Error, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void log_warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void log_info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void log_debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void log_trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Trace, target, format, std::forward<Args>(args)...);
}

}  // namespace tolvane::platform::logging
