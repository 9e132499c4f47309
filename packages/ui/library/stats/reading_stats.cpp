/*
 * Turns stored reading durations into what the statistics page draws, in two stages: one blocking
 * load that fills a `ReadingStats`, then plain functions that rework it without going back to the
 * database. `week_dates` fixes seven date strings, and `week_totals` and `day_cards` match rows to
 * them by string equality, so the rows' dates must be written in the same format. `chart_scale`
 * supplies the divisor that `bar_place` uses for the bar heights.
 */
#include "ui/library/stats/reading_stats.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>

#include <fmt/format.h>

namespace tolvane::ui::library::stats {
namespace {

// A run of decimal digits of exactly `text`'s length.
std::optional<int> digits(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // `from_chars` stops at the first character that does not fit, so the end check turns "1a" into
  // no value instead of 1.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

ReadingStats load_reading_stats(
    const persistence::repositories::ReadingSessionRepository& sessions) {
  ReadingStats stats;
  stats.total_seconds = sessions.get_total_duration();
  stats.reading_days = sessions.get_reading_days();
  stats.read_comics = sessions.get_read_comics_count();
  stats.daily = sessions.get_daily_durations(kListDays);
  stats.comic_rows = sessions.get_daily_comic_durations(kListDays);
  // Whole seconds, rounded down: 3700 s over 3 days gives 1233. The zero test avoids a division by
  // zero when no day was read.
  stats.daily_average_seconds =
      stats.reading_days == 0 ? 0 : stats.total_seconds / stats.reading_days;
  return stats;
}

WeekDates week_dates(domain::entities::UtcDateTime now) {
  WeekDates week;
  for (std::size_t i = 0; i < kWeekLength; ++i) {
    // Position 0 is 6 days back and position 6 is 0 days back, so today stands last.
    const auto days_back = static_cast<std::uint32_t>(kWeekLength - 1 - i);
    week[i] = domain::entities::local_date_days_before(now, days_back);
  }
  return week;
}

std::optional<std::string_view> weekday_key(std::string_view date) {
  // "%Y-%m-%d": four-digit year, two-digit month and day.
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
  // The length test above comes first because `substr` throws when its start lies past the end.
  const std::optional<int> year = digits(date.substr(0, 4));
  const std::optional<int> month = digits(date.substr(5, 2));
  const std::optional<int> day = digits(date.substr(8, 2));
  if (!year || !month || !day) return std::nullopt;
  const std::chrono::year_month_day civil{std::chrono::year(*year),
                                          std::chrono::month(static_cast<unsigned>(*month)),
                                          std::chrono::day(static_cast<unsigned>(*day))};
  // Refuses dates such as 2023-02-30, whose digits parse; without this the conversion below would
  // still yield some weekday.
  if (!civil.ok()) return std::nullopt;
  static constexpr std::array<std::string_view, 7> kKeys = {
      "weekday.sun", "weekday.mon", "weekday.tue", "weekday.wed",
      "weekday.thu", "weekday.fri", "weekday.sat"};
  // `c_encoding` counts from Sunday as 0, which fixes the table's order: 2024-01-01, a Monday,
  // gives 1.
  return kKeys[std::chrono::weekday(std::chrono::sys_days(civil)).c_encoding()];
}

std::string bar_value_text(std::uint64_t seconds) {
  constexpr std::uint64_t kMinute = 60;
  if (seconds < kMinute) return fmt::format("{}s", seconds);
  // Rounded down: 119 s shows "1m" and 7200 s "120m".
  return fmt::format("{}m", seconds / kMinute);
}

std::array<std::uint64_t, kWeekLength> week_totals(
    const std::vector<domain::entities::DailyDuration>& daily, const WeekDates& week) {
  std::array<std::uint64_t, kWeekLength> totals{};
  for (std::size_t i = 0; i < kWeekLength; ++i) {
    // The first entry of a date wins; a second one would be ignored, not added.
    const auto found = std::find_if(daily.begin(), daily.end(),
                                    [&](const auto& entry) { return entry.date == week[i]; });
    if (found != daily.end()) totals[i] = found->seconds;
  }
  return totals;
}

std::uint64_t chart_scale(const std::array<std::uint64_t, kWeekLength>& totals) {
  const std::uint64_t largest = *std::max_element(totals.begin(), totals.end());
  return largest == 0 ? 1 : largest;
}

BarPlace bar_place(float left, float top, float width, std::size_t index, std::uint64_t seconds,
                   std::uint64_t largest) {
  const float slot = width / static_cast<float>(kWeekLength);
  const float fraction =
      largest == 0 ? 0 : static_cast<float>(static_cast<double>(seconds) / static_cast<double>(largest));
  BarPlace place;
  place.x = left + static_cast<float>(index) * slot + slot / 2;
  place.baseline = top + kChartBaseline;
  // With `top` 0, 1800 s against 3600 s is half of 120, so the bar runs from 75 to 135. A day of 0
  // s still gets 0.02 * 120 = 2.4 points.
  place.bar_top = place.baseline - kBarMaxHeight * std::max(fraction, kBarMinFraction);
  return place;
}

std::vector<DayCard> day_cards(const std::vector<domain::entities::DailyComicDuration>& comic_rows,
                               const WeekDates& week) {
  std::vector<DayCard> cards;
  // Walked backwards because the week is stored oldest first. Rows dated outside the week match no
  // card and are left out.
  for (auto date = week.rbegin(); date != week.rend(); ++date) {
    DayCard card{*date, {}};
    for (const auto& row : comic_rows) {
      if (row.date == *date) card.rows.push_back(row);
    }
    if (!card.rows.empty()) cards.push_back(std::move(card));
  }
  return cards;
}

}  // namespace tolvane::ui::library::stats
