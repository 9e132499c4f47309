#include "domain/entities/utc_time.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/scoped_time_zone.hpp"

namespace tolvane::domain::entities {
namespace {

using namespace std::chrono;

UtcDateTime at(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return UtcDateTime(sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + seconds(ss));
}

TEST(UtcTime, WholeSecondsDropTheSubSecondPart) {
  const UtcDateTime t = at(2026, 3, 1, 12, 0, 5) + microseconds(999'999);
  EXPECT_EQ(to_unix_seconds(t), to_unix_seconds(at(2026, 3, 1, 12, 0, 5)));
  EXPECT_EQ(*from_unix_seconds(to_unix_seconds(t)), at(2026, 3, 1, 12, 0, 5));
  // Before the epoch the drop still goes towards the past.
  EXPECT_EQ(to_unix_seconds(UtcDateTime(microseconds(-1))), -1);
  EXPECT_FALSE(from_unix_seconds(std::numeric_limits<std::int64_t>::max()).has_value());
  EXPECT_FALSE(from_unix_seconds(std::numeric_limits<std::int64_t>::min()).has_value());
}

struct StartDateCase {
  const char* label;
  UtcDateTime now;
  std::uint32_t days;
  const char* expected;
};

TEST(LocalTime, StartDatesCountLocalCalendarDays) {
  const platform::testing::ScopedTimeZone utc("UTC");
  const StartDateCase cases[] = {
      {"today", at(2026, 3, 2, 0, 0, 0), 0, "2026-03-02"},
      {"a week", at(2026, 3, 2, 23, 59, 59), 7, "2026-02-23"},
      {"leap day", at(2024, 3, 1, 8, 0, 0), 1, "2024-02-29"},
      {"first day of year one", at(1, 1, 2, 0, 0, 0), 1, "0001-01-01"},
      {"before year one", at(1, 1, 2, 0, 0, 0), 2, ""},
      {"huge count", at(2026, 3, 2, 0, 0, 0), std::numeric_limits<std::uint32_t>::max(), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(local_date_days_before(c.now, c.days), c.expected) << c.label;
  }
}

TEST(LocalTime, DatesAndMinutesFollowTheLocalZoneAndStoredDatesStayUtc) {
  const platform::testing::ScopedTimeZone shanghai("Asia/Shanghai");
  // 23:30 on 2026-03-01 and 00:30 on 2026-03-02 in Shanghai: 15:30 and 16:30 UTC on 2026-03-01.
  const UtcDateTime evening = at(2026, 3, 1, 15, 30, 0);
  const UtcDateTime past_midnight = at(2026, 3, 1, 16, 30, 0);
  EXPECT_EQ(format_local_date(evening), "2026-03-01");
  EXPECT_EQ(format_local_date(past_midnight), "2026-03-02");
  EXPECT_EQ(local_date_days_before(past_midnight, 0), "2026-03-02");
  EXPECT_EQ(local_date_days_before(past_midnight, 1), "2026-03-01");
  EXPECT_EQ(format_local_minute(past_midnight), "2026-03-02 00:30");
  EXPECT_EQ(format_utc_date(past_midnight), "2026-03-01");
  // A zone behind UTC crosses the date the other way.
  const platform::testing::ScopedTimeZone new_york("America/New_York");
  EXPECT_EQ(format_local_date(at(2026, 3, 2, 3, 0, 0)), "2026-03-01");
  EXPECT_EQ(format_local_minute(at(2026, 3, 2, 3, 0, 0)), "2026-03-01 22:00");
}

TEST(UtcTime, Rfc3339TextsWriteTheFewestExactFractionDigitsAndAnExplicitOffset) {
  const auto base = sys_time<nanoseconds>(sys_days(year(2024) / 5 / 1) + hours(8) + minutes(9) +
                                          seconds(10));
  const struct {
    nanoseconds fraction;
    const char* text;
  } cases[] = {
      {nanoseconds(0), "2024-05-01T08:09:10+00:00"},
      {milliseconds(120), "2024-05-01T08:09:10.120+00:00"},
      {microseconds(1), "2024-05-01T08:09:10.000001+00:00"},
      {microseconds(123'400), "2024-05-01T08:09:10.123400+00:00"},
      {nanoseconds(5), "2024-05-01T08:09:10.000000005+00:00"},
      {nanoseconds(999'999'999), "2024-05-01T08:09:10.999999999+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_rfc3339_utc(base + c.fraction), c.text);
  EXPECT_EQ(format_rfc3339_utc(sys_time<nanoseconds>(nanoseconds(-1))),
            "1969-12-31T23:59:59.999999999+00:00");
}

}  // namespace
}  // namespace tolvane::domain::entities
