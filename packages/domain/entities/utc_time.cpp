/*
 * Converts between UTC times in memory, whole Unix seconds and date texts. The local-time
 * functions all go through one broken-down local time, while the UTC ones use chrono's calendar
 * arithmetic. Cutting a time to seconds or days is done by floor, so times before 1970 also fall
 * on the second and day that contain them.
 */
#include "domain/entities/utc_time.hpp"

#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace tolvane::domain::entities {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;

std::string format_date(std::chrono::year_month_day date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

// The broken-down local time; the UTC one where the zone cannot be applied (a time beyond what
// time_t holds), which only tests' extreme times reach.
std::tm local_tm(UtcDateTime time) {
  const std::time_t seconds = static_cast<std::time_t>(to_unix_seconds(time));
  std::tm broken{};
  if (localtime_r(&seconds, &broken) == nullptr) gmtime_r(&seconds, &broken);
  return broken;
}

std::chrono::year_month_day local_calendar_date(UtcDateTime time) {
  const std::tm local = local_tm(time);
  // tm counts years from 1900 and months from 0: tm_year 124 with tm_mon 4 is May 2024.
  return std::chrono::year(local.tm_year + 1900) / static_cast<unsigned>(local.tm_mon + 1) /
         static_cast<unsigned>(local.tm_mday);
}

}  // namespace

UtcDateTime utc_now() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

UtcClock system_utc_clock() {
  return &utc_now;
}

std::int64_t to_unix_seconds(UtcDateTime time) {
  // A duration_cast would truncate towards zero; half a second before the epoch must give -1, not
  // 0.
  return std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
}

std::optional<UtcDateTime> from_unix_seconds(std::int64_t seconds) {
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / kMicrosPerSecond;
  // Checked before the conversion to microseconds, whose multiplication by a million could
  // overflow the 64-bit count. The limit is 9,223,372,036,854 seconds, itself still accepted with
  // either sign.
  if (seconds > kLimit || seconds < -kLimit) return std::nullopt;
  return UtcDateTime(std::chrono::seconds(seconds));
}

std::string format_utc_date(UtcDateTime time) {
  return format_date(std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(time)));
}

std::string format_rfc3339_utc(std::chrono::sys_time<std::chrono::nanoseconds> time) {
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss clock(std::chrono::floor<std::chrono::seconds>(time - day));
  // Measured from the floored second, so it lies between 0 and 999,999,999 even before 1970.
  const auto nanos = (time - std::chrono::floor<std::chrono::seconds>(time)).count();
  std::string fraction;
  // The shortest form is tried first: 120,000,000 ns gives ".120", 120,500,000 gives ".120500" and
  // 1 gives ".000000001".
  if (nanos % 1'000'000 == 0 && nanos != 0) {
    fraction = fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0 && nanos != 0) {
    fraction = fmt::format(".{:06}", nanos / 1'000);
  } else if (nanos != 0) {
    fraction = fmt::format(".{:09}", nanos);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count(),
                     fraction);
}

std::string format_local_date(UtcDateTime time) { return format_date(local_calendar_date(time)); }

std::string local_date_days_before(UtcDateTime now, std::uint32_t days) {
  // The zone is applied once, to find today; stepping back in calendar days is then unaffected by
  // daylight-saving days of 23 or 25 hours.
  const std::chrono::sys_days today(local_calendar_date(now));
  const std::chrono::sys_days year_one(std::chrono::year(1) / 1 / 1);
  // Counted in days the subtraction cannot overflow: today lies within a few million days.
  if ((today - year_one).count() < static_cast<std::int64_t>(days)) return {};
  // Month ends and leap years come from the day count: one day before 2024-03-01 is 2024-02-29.
  return format_date(std::chrono::year_month_day(today - std::chrono::days(days)));
}

std::string format_local_minute(UtcDateTime time) {
  const std::tm local = local_tm(time);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min);
}

}  // namespace tolvane::domain::entities
