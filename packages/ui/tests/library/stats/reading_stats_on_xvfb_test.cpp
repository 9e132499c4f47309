// The reading statistics page in the real main window under Xvfb, over a real library file on a
// fixed UTC clock: where the chart's bars stand on the screen, in both themes and in Chinese.

#include <chrono>
#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/entities/comic.hpp"
#include "domain/entities/source.hpp"
#include "persistence/testing/test_database.hpp"
#include "ui/library/stats/reading_stats_page.hpp"
#include "ui/testing/library_page_host.hpp"
#include "ui/testing/page_host.hpp"
#include "ui/testing/xvfb_display.hpp"
#include "ui/texts/ui_text.hpp"

namespace tolvane::ui::library::stats {
namespace {

using domain::entities::Comic;
using testing::PageHost;
using namespace std::chrono_literals;

// Wednesday 1 May 2024, 09:00 UTC.
const domain::entities::UtcDateTime kNow =
    std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + 9h;

// Adds up the absolute differences of the red, green and blue channels, from 0 for equal colours
// to 765 for black against white. The pixel holds red in bits 16 to 23, green in 8 to 15 and blue
// in 0 to 7; the top byte is ignored.
int distance(std::uint32_t pixel, theme::Color32 colour) {
  return std::abs(static_cast<int>((pixel >> 16) & 0xFF) - colour.r) +
         std::abs(static_cast<int>((pixel >> 8) & 0xFF) - colour.g) +
         std::abs(static_cast<int>(pixel & 0xFF) - colour.b);
}

struct Look {
  const char* theme;
  const char* language;
};
// GoogleTest finds this by argument-dependent lookup and uses it in failure messages; without it a
// Look would be printed as raw bytes.
void PrintTo(const Look& look, std::ostream* out) { *out << look.theme << " " << look.language; }

class ReadingStatsOnXvfb : public ::testing::TestWithParam<Look> {};

TEST_P(ReadingStatsOnXvfb, BarsStandOnOneBaselineScaledToTheLongestDayWithTheirWeekdaysBelow) {
  const Look look = GetParam();
  const std::string name = std::string(look.theme) + "-" + look.language;
  // Empty at first because the library file's path comes from the host, which is built further
  // down. The draw callback holds it by reference and dereferences it, so it has to be filled
  // before host.run.
  std::optional<persistence::repositories::ReadingSessionRepository> sessions;
  ReadingStatsPage page;
  testing::PageHostOptions options;
  options.window_size = {1000, 760};
  PageHost host(
      [&](shell::Frame& frame, const auto&, const auto&, const theme::ThemePalette& palette) {
        testing::draw_library_page(frame, palette, [&](const LibraryFrame& library) {
          show_reading_stats_page(page, library, *sessions, kNow, palette);
        });
      },
      testing::look_options(look.theme, look.language, std::move(options)));
  sessions.emplace(persistence::testing::open_database(host.database_path()),
                   [] { return kNow; });
  const domain::entities::Source source = domain::entities::Source::create("Books", "/srv");
  ASSERT_TRUE(host.app_state()->source_service()->source_repo().add(source).has_value());
  const Comic first = Comic::create(source.id, "First Volume", "First");
  const Comic second = Comic::create(source.id, "第二卷", "Second");
  ASSERT_TRUE(host.app_state()->comic_repo().insert_many({first, second}).has_value());
  // Thursday 25 April to Wednesday 1 May; Sunday the longest.
  const std::uint64_t totals[] = {600, 0, 1800, 3600, 30, 2400, 1200};
  const WeekDates week = week_dates(kNow);
  for (std::size_t i = 0; i < week.size(); ++i) {
    // A day without reading gets no row at all, so Friday's bar tests the page's own filling of
    // missing days.
    if (totals[i] == 0) continue;
    // Each total is split between two comics, so a bar is right only if the page adds them up:
    // Monday's 30 is 10 + 20. The subtraction is unsigned, so a non-zero total must be at least
    // 20.
    ASSERT_TRUE(sessions->upsert_session(first.id, week[i], static_cast<std::uint32_t>(totals[i] - 20)));
    ASSERT_TRUE(sessions->upsert_session(second.id, week[i], 20));
  }

  const theme::ThemePalette& palette = testing::palette_of(look.theme);
  ASSERT_TRUE(host.run([&] {
    std::vector<std::string> weekdays;
    for (const std::string& date : week) {
      // Looked up in the case's own language, so the same search finds the labels in English and
      // in Chinese.
      weekdays.emplace_back(texts::translate(look.language, *weekday_key(date)).value());
    }
    ASSERT_TRUE(host.wait_until([&] { return host.log().find_text(weekdays[6]) != nullptr; }));
    ASSERT_TRUE(host.wait_idle());
    host.screenshot("reading-stats-" + name);
    // A copy, so that all seven labels are measured from the same logged frame.
    const widgets::ItemLog shown = host.log();

    std::optional<float> common_baseline;
    for (std::size_t i = 0; i < week.size(); ++i) {
      SCOPED_TRACE(week[i]);
      const widgets::LoggedText* weekday = shown.find_text(weekdays[i]);
      ASSERT_NE(weekday, nullptr);
      // Scan up the weekday label's middle column: past the gap, then the bar.
      const ImVec2 centre = weekday->rect.GetCenter();
      // The strip is one pixel wide and 160 high, ending at the label's top edge. That leaves room
      // for the tallest bar, 120, and the gap below it. Index 0 is the uppermost pixel.
      const float x = std::floor(centre.x);
      const std::vector<std::uint32_t> column =
          host.pixels({{x, weekday->rect.Min.y - 160}, {x + 1, weekday->rect.Min.y}});
      // Choosing the nearer of the two colours also settles blended edge pixels, which match
      // neither exactly.
      const auto is_bar = [&](std::uint32_t pixel) {
        return distance(pixel, palette.accent) < distance(pixel, palette.surface);
      };
      int bottom = static_cast<int>(column.size()) - 1;
      while (bottom >= 0 && !is_bar(column[static_cast<std::size_t>(bottom)])) --bottom;
      // The scan ends at -1 when no pixel looks like a bar; stopping here keeps the indexing below
      // in range.
      ASSERT_GE(bottom, 0) << "no bar above " << weekdays[i];
      int top = bottom;
      while (top > 0 && is_bar(column[static_cast<std::size_t>(top - 1)])) --top;
      const float origin = weekday->rect.Min.y - 160;
      // bottom is the index of the last bar pixel, so one more gives the bar's lower edge.
      const float baseline = origin + static_cast<float>(bottom + 1);
      const float height = static_cast<float>(bottom + 1 - top);
      // The longest day, 3600 seconds, is 120 high, and 1800 gives 60. Both 0 and 30 seconds fall
      // under the two percent floor and give 2.4.
      const float expected = 120 * std::max(static_cast<float>(totals[i]) / 3600, 0.02F);
      EXPECT_NEAR(height, expected, 1.0) << "bar " << i;
      if (common_baseline) {
        EXPECT_NEAR(baseline, *common_baseline, 0.5);
      } else {
        common_baseline = baseline;
      }
      // The label's centre 23 points under the baseline; the bar 30 wide about it, measured
      // half-way up, clear of its rounded corners.
      EXPECT_NEAR(centre.y - baseline, 23, 1.5);
      const float middle = std::floor(baseline - height / 2);
      // The row covers 60 pixels, with index 30 on the column scanned above; both walks start
      // there and go outwards.
      const std::vector<std::uint32_t> row = host.pixels({{x - 30, middle}, {x + 30, middle + 1}});
      int left = 30;
      while (left > 0 && is_bar(row[static_cast<std::size_t>(left - 1)])) --left;
      int right = 30;
      while (right + 1 < static_cast<int>(row.size()) && is_bar(row[static_cast<std::size_t>(right + 1)])) ++right;
      // The 2.4 high bars of Friday and Monday are too thin to have a row clear of the rounding,
      // so their width is not measured.
      if (expected >= 10) {
        EXPECT_NEAR(right + 1 - left, 30, 1.0);
        // left and right are both inside the bar, so its middle is (left + right + 1) / 2: from 15
        // to 44 that is 30. Adding centre.x - x restores the fraction that floor removed.
        EXPECT_NEAR(static_cast<float>(left + right + 1) / 2, 30 + (centre.x - x), 1.0)
            << "the weekday is not under its bar";
      }
    }
  }));
}

INSTANTIATE_TEST_SUITE_P(Looks, ReadingStatsOnXvfb,
                         ::testing::Values(Look{"dark", "en"}, Look{"light", "en"},
                                           Look{"dark", "zh-CN"}),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, which rules out "zh-CN". The suffix also keeps the two dark
                           // cases apart, as "dark" and "darkChinese".
                           return std::string(info.param.theme) +
                                  (std::string_view(info.param.language) == "en" ? "" : "Chinese");
                         });

}  // namespace
}  // namespace tolvane::ui::library::stats
