#pragma once

// The text of one event line, the same on the console and in the file:
//   "2024-05-01T12:34:56.123456Z  INFO tolvane_core::services: message\n"
// The time is UTC with microseconds; the level takes five columns. With colour the console line
// also carries ANSI codes; the file never does, and messages have their control characters
// escaped so that no logged value can start a line of its own or carry an escape code.
//
// The functions marked signal-safe allocate nothing and may run in a signal handler.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/logging/log.hpp"

namespace tolvane::platform::logging::internal {

enum class Colour : std::uint8_t { Off, On };

// Days since 1970-01-01 of a point in time, in UTC. Signal-safe.
[[nodiscard]] std::int64_t utc_day(std::chrono::system_clock::time_point time) noexcept;

inline constexpr std::size_t kTimestampSize = 27;  // "2024-05-01T12:34:56.123456Z"
// Writes exactly kTimestampSize characters. Signal-safe.
void write_timestamp(std::chrono::system_clock::time_point time, char* out) noexcept;

inline constexpr std::size_t kDateSize = 10;  // "2024-05-01"
// Writes exactly kDateSize characters: the UTC date of a day number. Signal-safe.
void write_date(std::int64_t day, char* out) noexcept;

// "tolvane.2024-05-01.log".
[[nodiscard]] std::string log_file_name(std::int64_t day);

// Five characters, right-aligned: "ERROR", " WARN", " INFO", "DEBUG", "TRACE". Signal-safe.
[[nodiscard]] std::string_view level_label(Level level) noexcept;
// The ANSI colour that starts a level's label. Signal-safe.
[[nodiscard]] std::string_view level_colour(Level level) noexcept;
inline constexpr std::string_view kDim = "\x1b[2m";
inline constexpr std::string_view kReset = "\x1b[0m";

// Appends `text` with "\n", "\r" and "\t" written as those two-character escapes, the other C0
// controls, DEL and bytes that are not valid UTF-8 as "\xNN", and the C1 controls as "\u{NN}".
void append_escaped(std::string& out, std::string_view text);

// The whole line, ending with a newline; `message` is already escaped.
[[nodiscard]] std::string event_line(std::chrono::system_clock::time_point time, Level level,
                                     std::string_view target, std::string_view message,
                                     Colour colour);

}  // namespace tolvane::platform::logging::internal
