/*
 * Checks that reading time is summed per comic and per day of the local calendar, not of UTC. Time
 * is recorded on both sides of a local midnight, then read back through the repository as daily
 * totals.
 */
#include "core/services/reading_time.hpp"

#include <gtest/gtest.h>

#include "core/testing/test_library.hpp"
#include "persistence/repositories/comic_repository.hpp"
#include "platform/testing/scoped_time_zone.hpp"
#include "platform/testing/temp_dir.hpp"

namespace tolvane::core::services {
namespace {

using domain::entities::from_unix_seconds;
using domain::entities::UtcDateTime;

TEST(RecordReadingTime, AddsToTheRowOfTheLocalDate) {
  // Eight hours ahead of UTC.
  const platform::testing::ScopedTimeZone zone("Asia/Shanghai");
  const platform::testing::TempDir dir;
  const persistence::database::Database db = testing::open_database(dir.path() / "tolvane.db");
  const persistence::repositories::ComicRepository comics(db);
  const domain::entities::Comic comic = domain::entities::Comic::create("s", "a.cbz", "A");
  ASSERT_TRUE(comics.insert_many({comic}).has_value());
  // 23:30 and 00:30 the next day in Shanghai: 15:30 and 16:30 UTC on 2026-03-01.
  UtcDateTime now = *from_unix_seconds(1'772'379'000);
  // The lambda reads now by reference, so moving now forward moves the date for the recording
  // calls and the repository alike.
  const domain::entities::UtcClock clock = [&now] { return now; };
  // Today's rows are those of the clock's date; the repository's own clock picks the span.
  const persistence::repositories::ReadingSessionRepository sessions(db, clock);

  ASSERT_TRUE(record_reading_time(sessions, comic.id, 40, clock).has_value());
  ASSERT_TRUE(record_reading_time(sessions, comic.id, 2, clock).has_value());
  // This hour crosses midnight in Shanghai but not in UTC; by UTC dates all 47 seconds would land
  // in one row.
  now += std::chrono::hours(1);
  ASSERT_TRUE(record_reading_time(sessions, comic.id, 5, clock).has_value());

  const std::vector<domain::entities::DailyComicDuration> rows =
      sessions.get_daily_comic_durations(7);
  // The newest day comes first, and 40 + 2 share the earlier row.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].date, "2026-03-02");
  EXPECT_EQ(rows[0].seconds, 5u);
  EXPECT_EQ(rows[1].date, "2026-03-01");
  EXPECT_EQ(rows[1].seconds, 42u);
}

}  // namespace
}  // namespace tolvane::core::services
