// The reading statistics page over a real library file: reading-time rows written by the
// repository on a fixed clock, the page drawn in frames without a window on the same clock, and
// the local time zone set to one eight hours ahead of UTC, whose date differs from UTC's late in
// the UTC day.

#include "ui/library/stats/reading_stats_page.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/services/reading_time.hpp"
#include "core/testing/app_state_test_home.hpp"
#include "domain/entities/comic.hpp"
#include "domain/entities/source.hpp"
#include "persistence/testing/test_database.hpp"
#include "platform/testing/scoped_time_zone.hpp"
#include "ui/library/library_view.hpp"
#include "ui/testing/widget_frames.hpp"
#include "ui/widgets/item_log.hpp"

namespace tolvane::ui::library::stats {
namespace {

using domain::entities::Comic;
using domain::entities::UtcDateTime;
using namespace std::chrono_literals;

// 09:00 UTC on Wednesday 1 May 2024: 17:00 of the same day in Shanghai.
const UtcDateTime kNow = std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + 9h;

TEST(WeekDates, TodayAndTheSixDaysBeforeItByTheLocalCalendar) {
  const platform::testing::ScopedTimeZone utc("UTC");
  // The oldest day comes first and today last; the chart and the checks below rely on that order.
  EXPECT_EQ(week_dates(kNow), (WeekDates{"2024-04-25", "2024-04-26", "2024-04-27", "2024-04-28",
                                         "2024-04-29", "2024-04-30", "2024-05-01"}));
  // Across a year's end and a leap day.
  EXPECT_EQ(week_dates(std::chrono::sys_days(std::chrono::year(2024) / 3 / 2))[0], "2024-02-25");
  // Six days back from 3 January 2025 is 28 December 2024, so both the month and the year change.
  EXPECT_EQ(week_dates(std::chrono::sys_days(std::chrono::year(2025) / 1 / 3))[0], "2024-12-28");
  // 20:30 UTC is already the next day in Shanghai.
  const platform::testing::ScopedTimeZone shanghai("Asia/Shanghai");
  // kNow plus 11 hours 30 minutes is 20:30 UTC on 1 May, which is 04:30 on 2 May in Shanghai, so
  // the whole week moves on by one day.
  EXPECT_EQ(week_dates(kNow + 11h + 30min),
            (WeekDates{"2024-04-26", "2024-04-27", "2024-04-28", "2024-04-29", "2024-04-30",
                       "2024-05-01", "2024-05-02"}));
}

// The text must have the exact YYYY-MM-DD shape and name a real day. "2024-5-01" fails on its
// shape, while "2023-02-29" has the right shape but 2023 has no such day.
TEST(WeekdayKey, FromTheDateTextAloneOrNoneForNoDate) {
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"2024-05-01", "weekday.wed"}, {"2024-04-28", "weekday.sun"}, {"2024-04-29", "weekday.mon"},
      {"2024-02-29", "weekday.thu"}, {"1970-01-01", "weekday.thu"}, {"2000-01-01", "weekday.sat"},
      {"2023-02-29", std::nullopt},  {"2024-13-01", std::nullopt},  {"2024-5-01", std::nullopt},
      {"2024/05/01", std::nullopt},  {"", std::nullopt},            {"2024-05-0x", std::nullopt},
  };
  for (const auto& [date, key] : cases) EXPECT_EQ(weekday_key(date), key) << date;
}

TEST(WeeklyChart, BarsScaleToTheLargestDayWithATwoPercentFloorAndMinuteLabels) {
  const std::pair<std::uint64_t, const char*> labels[] = {
      {0, "0s"}, {59, "59s"}, {60, "1m"}, {3599, "59m"}, {3600, "60m"}, {7261, "121m"}};
  // Bar labels stay in minutes beyond an hour and drop the left-over seconds: 7261 / 60 gives
  // "121m".
  for (const auto& [seconds, text] : labels) EXPECT_EQ(bar_value_text(seconds), text) << seconds;

  // The 9000 on 24 April is the largest figure but lies one day before the week; if it slipped in,
  // the scale below would be 9000 instead of 2400.
  const std::vector<domain::entities::DailyDuration> daily = {
      {"2024-04-24", 9000}, {"2024-04-25", 600}, {"2024-04-28", 2400}, {"2024-05-01", 10}};
  const WeekDates week = week_dates(kNow);
  // Days missing from the input become 0, so there is one total for each of the seven dates, in
  // their order.
  const auto totals = week_totals(daily, week);
  EXPECT_EQ(totals, (std::array<std::uint64_t, 7>{600, 0, 0, 2400, 0, 0, 10}))
      << "the day seven days back is not in the week";
  EXPECT_EQ(chart_scale(totals), 2400u);
  // A week without reading has a scale of 1, so that a bar's share of it is never a division by
  // zero.
  EXPECT_EQ(chart_scale({}), 1u);

  // x is the middle of the day's slot: index 3 gives 10 + 3 * 100 + 50 = 360. height is measured
  // from the baseline up to the bar's top.
  struct Bar {
    std::size_t index;
    std::uint64_t seconds;
    float x;
    float height;
  };
  // A chart area of 700 from (10, 20): slots of 100, the baseline at 155.
  const Bar bars[] = {{0, 600, 60, 30}, {1, 0, 160, 2.4F}, {3, 2400, 360, 120},
                      {6, 10, 660, 2.4F}, {5, 47, 560, 2.4F}, {4, 49, 460, 2.45F}};
  // Heights are 120 * seconds / 2400 with a floor of 2.4. 600 gives 30; 47 would give 2.35 and is
  // raised to 2.4, while 49 gives 2.45 and stays. These two pin the floor from both sides.
  for (const Bar& bar : bars) {
    const BarPlace place = bar_place(10, 20, 700, bar.index, bar.seconds, 2400);
    EXPECT_FLOAT_EQ(place.x, bar.x) << bar.index;
    EXPECT_FLOAT_EQ(place.baseline, 155) << bar.index;
    EXPECT_NEAR(place.baseline - place.bar_top, bar.height, 1e-4) << bar.index;
  }
}

class ReadingStatsPageTest : public ::testing::Test {
 protected:

  // A stored comic of the test's source.
  Comic comic(const std::string& name) {
    const Comic made = Comic::create(source_.id, name, name);
    // EXPECT and not ASSERT, since GoogleTest's ASSERT macros return without a value and this
    // function returns the comic.
    EXPECT_TRUE(app_state_->comic_repo().insert_many({made}).has_value());
    return made;
  }
  // A second call for the same comic and date adds to the stored seconds: 120 and then 60 make
  // 180. A failed ASSERT leaves only this helper, not the test that called it.
  void read(const Comic& comic, const std::string& date, std::uint32_t seconds) {
    ASSERT_TRUE(sessions_.upsert_session(comic.id, date, seconds).has_value());
  }

  // One frame of the page, freshly loaded unless `page` already holds data; its texts in order.
  std::vector<std::string> draw(ReadingStatsPage& page) {
    // The window and its text log are new on each call, so data can carry over from one draw to
    // the next only through the page.
    testing::WidgetFrames gui(theme::kDarkPalette, {1100, 1400});
    const LibraryFrame frame{gui.frames.context(), gui.window, gui.textures, [] {},
                             [](std::chrono::steady_clock::duration) {}};
    gui.frames.frame([&] { show_reading_stats_page(page, frame, sessions_, kNow, theme::kDarkPalette); });
    std::vector<std::string> texts;
    for (const widgets::LoggedText& text : gui.log.texts) texts.push_back(text.text);
    return texts;
  }
  std::vector<std::string> draw() {
    ReadingStatsPage page;
    return draw(page);
  }

  // Members are built in the order declared, and the order matters: the zone is set before
  // anything reads a local date, the home exists before its app state, and the source is stored
  // through that app state.
  platform::testing::ScopedTimeZone zone_{"Asia/Shanghai"};
  core::testing::AppStateTestHome home_;
  std::shared_ptr<core::state::AppState> app_state_ = home_.app_state();
  domain::entities::Source source_ = [this] {
    domain::entities::Source source = domain::entities::Source::create("Books", "/srv/books");
    EXPECT_TRUE(app_state_->source_service()->source_repo().add(source).has_value());
    return source;
  }();
  // A second connection to the container's library file, on the page's clock.
  persistence::repositories::ReadingSessionRepository sessions_{
      persistence::testing::open_database(home_.default_settings().paths.database), [] { return kNow; }};
};

// The texts of the seven bars' labels and of the weekdays, as drawn from the oldest day.
std::vector<std::string> chart_texts(const std::vector<std::string>& texts) {
  const auto first = std::find(texts.begin(), texts.end(), "Last 7 Days");
  const auto last = std::find(texts.begin(), texts.end(), "Daily Breakdown");
  // A missing or misplaced heading yields a text that no expected chart contains, so the
  // comparison fails readably instead of building a vector from a bad range.
  if (first == texts.end() || last == texts.end() || first > last) return {"(no chart)"};
  return {first + 1, last};
}

// The week that ends on kNow's Wednesday, oldest day first.
const std::vector<std::string> kWeekdays = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};

// Pairs each bar's label with its weekday in drawing order, label first. It indexes kWeekdays, so
// it takes at most seven labels.
std::vector<std::string> chart_of(const std::vector<std::string>& bar_labels) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < bar_labels.size(); ++i) {
    texts.push_back(bar_labels[i]);
    texts.push_back(kWeekdays[i]);
  }
  return texts;
}

TEST_F(ReadingStatsPageTest, WithoutReadingOnlyTheTitleAndTheEmptyState) {
  // The comic is stored but has no reading row, so it is the lack of reading, not of comics, that
  // gives the empty state.
  comic("Unread");
  EXPECT_EQ(draw(), (std::vector<std::string>{"Reading Stats", "No reading data yet"}));
}

TEST_F(ReadingStatsPageTest, OlderReadingGivesTheAllTimeFiguresFlatBarsAndNoDayCard) {
  const Comic old = comic("Old");
  // 100 seconds over 3 days: an average of 33 seconds.
  read(old, "2024-03-01", 40);
  read(old, "2024-03-02", 30);
  read(old, "2024-04-02", 30);
  const std::vector<std::string> texts = draw();
  // Stops the test before begin() + 9 could run past the end of a shorter list.
  ASSERT_GE(texts.size(), 9u);
  // 100 seconds read as "1m" with the rest dropped. The average divides by the 3 days that have
  // reading, not by the calendar days between them.
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 9),
            (std::vector<std::string>{"Reading Stats", "1m", "Total Reading Time", "3",
                                      "Reading Days", "1", "Comics Read", "33s", "Daily Average"}));
  EXPECT_EQ(chart_texts(texts), chart_of({"0s", "0s", "0s", "0s", "0s", "0s", "0s"}));
  // The heading is the last text drawn, so nothing follows it when the week holds no reading.
  EXPECT_EQ(texts.back(), "Daily Breakdown") << "a day card was drawn";
}

TEST_F(ReadingStatsPageTest, DurationsReadAsSecondsMinutesOrHoursInCardsAndRows) {
  const struct {
    std::uint32_t seconds;
    const char* text;
    const char* bar;
  } cases[] = {{59, "59s", "59s"},
               {60, "1m", "1m"},
               {3599, "59m", "59m"},
               {3600, "1h 0m", "60m"},
               {3661, "1h 1m", "61m"}};
  for (const auto& item : cases) {
    SCOPED_TRACE(item.seconds);
    // Each case gets a library file of its own; in a shared one the seconds of earlier cases would
    // add up in the totals.
    core::testing::AppStateTestHome home;
    const auto app_state = home.app_state();
    const domain::entities::Source source = domain::entities::Source::create("Books", "/srv");
    ASSERT_TRUE(app_state->source_service()->source_repo().add(source).has_value());
    const Comic read = Comic::create(source.id, "Read", "Read");
    ASSERT_TRUE(app_state->comic_repo().insert_many({read}).has_value());
    const persistence::repositories::ReadingSessionRepository sessions(
        persistence::testing::open_database(home.default_settings().paths.database), [] { return kNow; });
    ASSERT_TRUE(sessions.upsert_session(read.id, "2024-04-30", item.seconds).has_value());

    testing::WidgetFrames gui(theme::kDarkPalette, {1100, 1400});
    const LibraryFrame frame{gui.frames.context(), gui.window, gui.textures, [] {},
                             [](std::chrono::steady_clock::duration) {}};
    ReadingStatsPage page;
    gui.frames.frame([&] { show_reading_stats_page(page, frame, sessions, kNow, theme::kDarkPalette); });
    std::vector<std::string> texts;
    for (const widgets::LoggedText& text : gui.log.texts) texts.push_back(text.text);
    // With one comic on one day, the total, the average, the day and the row all show the same
    // duration. Only the bar differs from an hour on: 3600 is "1h 0m" in the cards but "60m" above
    // Tuesday's bar.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Reading Stats", item.text, "Total Reading Time", "1", "Reading Days",
                         "1", "Comics Read", item.text, "Daily Average", "Last 7 Days", "0s",
                         "Thu", "0s", "Fri", "0s", "Sat", "0s", "Sun", "0s", "Mon", item.bar, "Tue",
                         "0s", "Wed", "Daily Breakdown", "2024-04-30", item.text, "Read"}));
  }
}

TEST_F(ReadingStatsPageTest, DeletedComicsCountButGetNoRowAndTheEighthDayIsLeftOut) {
  const Comic kept = comic("Kept");
  const Comic second = comic("Second");
  const Comic gone = comic("Gone");
  const Comic early = comic("Early");
  // No date is passed here: it comes from the clock, and kNow is 1 May in Shanghai. The two calls
  // add up to 120 seconds for that day.
  ASSERT_TRUE(core::services::record_reading_time(sessions_, kept.id, 100, [] { return kNow; }));
  ASSERT_TRUE(core::services::record_reading_time(sessions_, kept.id, 20, [] { return kNow; }));
  read(second, "2024-05-01", 300);
  read(gone, "2024-05-01", 60);
  read(gone, "2024-04-27", 45);
  // 24 April is the eighth day counted back from 1 May: it belongs to the all-time figures but not
  // to the chart or the breakdown.
  read(early, "2024-04-24", 600);
  // Deleted only after its reading is stored, to show that the reading outlives the comic in the
  // figures.
  ASSERT_TRUE(app_state_->comic_repo().delete_comic(gone.id).has_value());

  // Each row's time is drawn before its name.
  const std::vector<std::string> texts = draw();
  // 1125 seconds on 3 days by 4 comics.
  ASSERT_GE(texts.size(), 9u);
  // The total is 120 + 300 + 60 + 45 + 600 = 1125 seconds, or 18 minutes. Over 3 days that is 375
  // seconds, shown as "6m".
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 9),
            (std::vector<std::string>{"Reading Stats", "18m", "Total Reading Time", "3",
                                      "Reading Days", "4", "Comics Read", "6m", "Daily Average"}));
  // The deleted comic still counts in the bars: 1 May has 120 + 300 + 60 = 480 seconds, and the 45
  // seconds of 27 April are its alone.
  EXPECT_EQ(chart_texts(texts), chart_of({"0s", "0s", "45s", "0s", "0s", "0s", "8m"}));
  const auto breakdown = std::find(texts.begin(), texts.end(), "Daily Breakdown");
  // Second's 300 seconds come before Kept's 120, though Kept was stored first. 27 April gets no
  // card, because its only reading was of the deleted comic.
  EXPECT_EQ(std::vector<std::string>(breakdown, texts.end()),
            (std::vector<std::string>{"Daily Breakdown", "2024-05-01", "5m", "Second", "2m",
                                      "Kept"}));
}

TEST_F(ReadingStatsPageTest, ReadingAtHalfPastElevenAndHalfPastMidnightLandsOnTwoLocalDays) {
  const Comic book = comic("Book");
  // 23:30 on Tuesday 30 April and 00:30 on Wednesday 1 May in Shanghai, both on 30 April in UTC.
  const UtcDateTime evening = std::chrono::sys_days(std::chrono::year(2024) / 4 / 30) + 15h + 30min;
  ASSERT_TRUE(core::services::record_reading_time(sessions_, book.id, 100, [&] { return evening; }));
  ASSERT_TRUE(
      core::services::record_reading_time(sessions_, book.id, 200, [&] { return evening + 1h; }));

  const std::vector<std::string> texts = draw();
  // Dating by UTC would put all 300 seconds on Tuesday as "5m"; by local time it is 100 on Tuesday
  // and 200 on Wednesday.
  EXPECT_EQ(chart_texts(texts), chart_of({"0s", "0s", "0s", "0s", "0s", "1m", "3m"}));
  const auto breakdown = std::find(texts.begin(), texts.end(), "Daily Breakdown");
  // The newest day comes first here, the reverse of the chart's order. A comic read on both days
  // gets a row under each.
  EXPECT_EQ(std::vector<std::string>(breakdown, texts.end()),
            (std::vector<std::string>{"Daily Breakdown", "2024-05-01", "3m", "Book", "2024-04-30",
                                      "1m", "Book"}));
  // Index 3 follows the title, the total and the total's caption.
  EXPECT_EQ(texts[3], "2") << "two reading days";
}

TEST_F(ReadingStatsPageTest, TheDataStayWhileShownAndTheSidebarEntryDropsThem) {
  const Comic book = comic("Book");
  read(book, "2024-05-01", 120);
  ReadingStatsPage page;
  // Index 1 is the total reading time. This first draw loads the data into the page, where the
  // next draws find it.
  EXPECT_EQ(draw(page)[1], "2m");
  read(book, "2024-05-01", 60);
  // The file now holds 180 seconds, but a page that already has data draws what it loaded before.
  EXPECT_EQ(draw(page)[1], "2m") << "reloaded while shown";

  LibraryView view(nullptr);
  // The loaded page moves into the view, so the two selections below act on data that is really
  // there.
  view.reading_stats = std::move(page);
  // Going to another page keeps the data; it is choosing the statistics entry that drops them,
  // which makes the next draw read the file again.
  view.select_page(LibraryPage::kAllComics);
  EXPECT_TRUE(view.reading_stats.stats.has_value());
  view.select_page(LibraryPage::kReadingStats);
  EXPECT_FALSE(view.reading_stats.stats.has_value());
  // The fresh load finds 120 + 60 = 180 seconds, the reading the earlier draw did not show.
  EXPECT_EQ(draw(view.reading_stats)[1], "3m");
}

}  // namespace
}  // namespace tolvane::ui::library::stats
