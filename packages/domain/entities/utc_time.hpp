#pragma once

// Times of the library's records: UTC date-times with a sub-second part in memory, whole seconds
// since the Unix epoch at rest, and calendar dates as "%Y-%m-%d" texts; RFC 3339 texts for
// replies to other programs. What a person reads (reading days, times of use) is in the local
// time zone (`TZ`, else the system's), read at each call.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tolvane::domain::entities {

// Microseconds keep the sub-second part and still span far more years than any stored time.
using UtcDateTime = std::chrono::sys_time<std::chrono::microseconds>;

// A source of the current time; tests give a fixed one. Callable from any thread.
using UtcClock = std::function<UtcDateTime()>;

// The system clock. Never fails.
[[nodiscard]] UtcDateTime utc_now();
[[nodiscard]] UtcClock system_utc_clock();

// Whole seconds since the Unix epoch, the sub-second part dropped (rounded towards the past).
[[nodiscard]] std::int64_t to_unix_seconds(UtcDateTime time);

// The date-time of whole seconds, with a sub-second part of 0; none when the seconds lie outside
// what UtcDateTime can hold.
[[nodiscard]] std::optional<UtcDateTime> from_unix_seconds(std::int64_t seconds);

// The UTC calendar date of a time, as "%Y-%m-%d" (four-digit years, zero-padded).
[[nodiscard]] std::string format_utc_date(UtcDateTime time);

// The time as RFC 3339 in UTC, offset written "+00:00", with the fraction of a second in 3, 6 or
// 9 digits (the fewest that give it exactly) and none when it is zero:
// "2024-05-01T08:09:10.120+00:00".
[[nodiscard]] std::string format_rfc3339_utc(
    std::chrono::sys_time<std::chrono::nanoseconds> time);

// The local calendar date of a time, as "%Y-%m-%d".
[[nodiscard]] std::string format_local_date(UtcDateTime time);

// The local date `days` calendar days before the local date of `now`, as "%Y-%m-%d"; the empty
// text when that day lies before the year 1, which as a lower bound on stored dates means "every
// date".
[[nodiscard]] std::string local_date_days_before(UtcDateTime now, std::uint32_t days);

// The local date and time of a time to the minute, "%Y-%m-%d %H:%M".
[[nodiscard]] std::string format_local_minute(UtcDateTime time);

}  // namespace tolvane::domain::entities
