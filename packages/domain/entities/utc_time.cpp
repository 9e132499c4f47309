#include "domain/entities/utc_time.hpp"

#include <limits>

#include <fmt/format.h>

namespace tolvane::domain::entities {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

}  // namespace

UtcDateTime utc_now() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

UtcClock system_utc_clock() {
  return &utc_now;
}

std::int64_t to_unix_seconds(UtcDateTime time) {
  return std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
}

std::optional<UtcDateTime> from_unix_seconds(std::int64_t seconds) {
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / kMicrosPerSecond;
  if (seconds > kLimit || seconds < -kLimit) return std::nullopt;
  return UtcDateTime(std::chrono::seconds(seconds));
}

std::string format_utc_date(UtcDateTime time) {
  const std::chrono::year_month_day date(std::chrono::floor<std::chrono::days>(time));
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

std::string format_rfc3339_utc(std::chrono::sys_time<std::chrono::nanoseconds> time) {
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss clock(std::chrono::floor<std::chrono::seconds>(time - day));
  const auto nanos = (time - std::chrono::floor<std::chrono::seconds>(time)).count();
  std::string fraction;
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

std::string utc_date_days_before(UtcDateTime now, std::uint32_t days) {
  // In seconds the subtraction cannot overflow: 2^32 days are about 3.7e14 seconds.
  const std::int64_t start =
      to_unix_seconds(now) - static_cast<std::int64_t>(days) * kSecondsPerDay;
  const std::int64_t year_one =
      std::chrono::sys_seconds(std::chrono::sys_days(std::chrono::year(1) / 1 / 1))
          .time_since_epoch()
          .count();
  if (start < year_one) return {};
  return format_utc_date(UtcDateTime(std::chrono::seconds(start)));
}

}  // namespace tolvane::domain::entities
