#pragma once

// The reading statistics page's data and the plain arithmetic of its chart: the four all-time
// figures and the rows of the last seven local days read from the reading-time rows, the week the
// chart shows, each bar's place and label, and the day cards' rows. No GUI toolkit: any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/entities/reading_session.hpp"
#include "domain/entities/utc_time.hpp"
#include "persistence/repositories/reading_session_repository.hpp"

namespace tolvane::ui::library::stats {

// The two list queries reach back this many days before today.
inline constexpr std::uint32_t kListDays = 7;
inline constexpr std::size_t kWeekLength = 7;

// Chart geometry from the top-left of its allotted area, points.
inline constexpr float kChartHeight = 190;
inline constexpr float kChartBaseline = 135;
inline constexpr float kBarMaxHeight = 120;
inline constexpr float kBarHalfWidth = 15;
inline constexpr float kBarRounding = 5;
inline constexpr float kBarMinFraction = 0.02F;
inline constexpr float kBarLabelLift = 12;
inline constexpr float kWeekdayLabelY = 158;

struct ReadingStats {
  // One per date from the start of the lists on, oldest first.
  std::vector<domain::entities::DailyDuration> daily;
  // Stored comics only, newest date first, longest first within a date.
  std::vector<domain::entities::DailyComicDuration> comic_rows;
  std::uint64_t total_seconds = 0;
  std::uint64_t daily_average_seconds = 0;
  std::uint32_t reading_days = 0;
  std::uint32_t read_comics = 0;

  friend bool operator==(const ReadingStats&, const ReadingStats&) = default;
};

// The five queries in their order (a failed one gives 0 or nothing, logged by the repository),
// then the average over the reading days. Blocks on the database.
[[nodiscard]] ReadingStats load_reading_stats(
    const persistence::repositories::ReadingSessionRepository& sessions);

// Today's local date and the six before it, oldest first, "%Y-%m-%d".
using WeekDates = std::array<std::string, kWeekLength>;
[[nodiscard]] WeekDates week_dates(domain::entities::UtcDateTime now);

// The text key of the weekday of a "%Y-%m-%d" date ("weekday.mon" .. "weekday.sun"); none for a
// text that names no calendar date.
[[nodiscard]] std::optional<std::string_view> weekday_key(std::string_view date);

// A bar's value: "{s}s" up to 59 seconds, else whole minutes "{m}m", never hours.
[[nodiscard]] std::string bar_value_text(std::uint64_t seconds);

// The seconds of each week date in `daily` (0 for a date it lacks), oldest first.
[[nodiscard]] std::array<std::uint64_t, kWeekLength> week_totals(
    const std::vector<domain::entities::DailyDuration>& daily, const WeekDates& week);

// Where the bar of week position `index` (0 the oldest) stands in a chart area of `width` from
// (`left`, `top`), its day's total `seconds` against the week's largest `largest` (1 when all
// are 0): x is the bar's centre, `bar_top` and `baseline` its upper and lower edge; a bar is at
// least 2 % of the full height.
struct BarPlace {
  float x = 0;
  float bar_top = 0;
  float baseline = 0;
};
[[nodiscard]] BarPlace bar_place(float left, float top, float width, std::size_t index,
                                 std::uint64_t seconds, std::uint64_t largest);

// The largest of the totals, or 1 when all are 0.
[[nodiscard]] std::uint64_t chart_scale(const std::array<std::uint64_t, kWeekLength>& totals);

// One day card: a week date that has rows, and those rows in list order.
struct DayCard {
  std::string date;
  std::vector<domain::entities::DailyComicDuration> rows;
};
// The cards of the week, newest date first; dates without rows get none.
[[nodiscard]] std::vector<DayCard> day_cards(
    const std::vector<domain::entities::DailyComicDuration>& comic_rows, const WeekDates& week);

}  // namespace tolvane::ui::library::stats
