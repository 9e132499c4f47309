/*
 * Runs the reading session repository against a temporary database, with a clock that the tests
 * control. Seconds are added per comic and date, and the getters turn the rows into totals, counts
 * and per-day lists that start a number of days before today. The tests pin down which rows count
 * in which figure, where a span begins, and how today follows the local time zone. They also cover
 * unreadable values, failures and concurrent writers.
 */
#include "persistence/repositories/reading_session_repository.hpp"

#include <chrono>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "domain/entities/comic.hpp"
#include "persistence/repositories/comic_repository.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/testing/scoped_time_zone.hpp"
#include "persistence/testing/test_database.hpp"

namespace tolvane::persistence::repositories {
namespace {

using database::Database;
using domain::entities::Comic;
using domain::entities::DailyComicDuration;
using domain::entities::DailyDuration;
using domain::entities::UtcDateTime;
using platform::logging::LogCapture;
using ::testing::ElementsAre;
using testing::exec;
using testing::kPoisonedLock;
using testing::open_database;
using testing::poison_lock;
using testing::query;
using testing::scalar;
using testing::TempDir;

// Builds a UTC time from calendar parts: the date becomes a count of days, to which hours and
// minutes are added. Nothing checks the parts, so callers must pass a real date.
UtcDateTime utc(int y, unsigned m, unsigned d, int hh, int mm) {
  using namespace std::chrono;
  return UtcDateTime(sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm));
}

class ReadingSessionTest : public ::testing::Test {
 protected:
  // The clock handed to the repository reads now_ at each call, so a test can move today by
  // assigning now_. It captures this, so a copy of the repository must not be used after the
  // fixture is gone.
  ReadingSessionTest()
      : db_(open_database(dir_.path() / "tolvane.db")),
        sessions_(db_, [this] { return now_; }),
        comics_(db_) {}

  // Inserts a comic and returns its id. The per-comic daily list shows names, so it needs a comic
  // row behind each session.
  std::string stored_comic(const std::string& name) {
    Comic comic = Comic::create("s", name, name);
    EXPECT_TRUE(comics_.insert_many({comic}).has_value());
    return comic.id;
  }

  // The assertion returns from this helper only. A failed upsert marks the test as failed, but the
  // test carries on.
  void upsert(const std::string& comic_id, const std::string& date, std::uint32_t seconds) {
    const auto done = sessions_.upsert_session(comic_id, date, seconds);
    ASSERT_TRUE(done.has_value()) << done.error();
  }

  TempDir dir_;
  // Noon UTC on 2 March 2026, the today of each test that does not assign another time.
  UtcDateTime now_ = utc(2026, 3, 2, 12, 0);
  Database db_;
  ReadingSessionRepository sessions_;
  ComicRepository comics_;
};

TEST_F(ReadingSessionTest, EmptyTable) {
  LogCapture capture;
  EXPECT_EQ(sessions_.get_total_duration(), 0u);
  EXPECT_EQ(sessions_.get_reading_days(), 0u);
  EXPECT_EQ(sessions_.get_read_comics_count(), 0u);
  EXPECT_TRUE(sessions_.get_daily_durations(7).empty());
  EXPECT_TRUE(sessions_.get_daily_comic_durations(7).empty());
  // An empty log shows that the zeros above mean "no rows" and not a failed query, which would
  // give the same values.
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(ReadingSessionTest, UpsertAddsSecondsAndKeepsTheFirstId) {
  upsert("c", "2026-03-02", 30);
  const std::string first_id = scalar(db_, "SELECT id FROM reading_sessions");
  // The same comic and date again: the row keeps its id and holds 30 + 45 = 75 seconds.
  upsert("c", "2026-03-02", 45);
  EXPECT_EQ(query(db_, "SELECT id, comic_id, date, duration_seconds FROM reading_sessions"),
            (testing::Rows{{first_id, "c", "2026-03-02", "75"}}));
  // The largest 32-bit value. Added to 75 it makes 4,294,967,370, which fits only because the
  // total is 64 bits wide.
  upsert("c", "2026-03-03", 4'294'967'295u);
  EXPECT_EQ(sessions_.get_total_duration(), std::uint64_t{75} + 4'294'967'295u);
}

// A table of what each kind of row counts in: zero-second rows, rows of unknown comics and rows
// of comics deleted since.
TEST_F(ReadingSessionTest, WhatEachRowCountsIn) {
  const std::string kept = stored_comic("Kept");
  const std::string deleted = stored_comic("Deleted");
  upsert(kept, "2026-03-01", 0);  // a new pair with 0 seconds is stored all the same
  upsert("unknown-comic", "2026-03-02", 20);
  upsert(deleted, "2026-02-28", 5);
  // Deleting the comic leaves its session row behind, so the time read still counts in the totals.
  ASSERT_TRUE(comics_.delete_comic(deleted).has_value());

  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM reading_sessions"), "3");
  // 0 + 20 + 5 seconds. The days and comics below are 2 each because the zero-second row counts in
  // neither, while the unknown and the deleted comic count in both.
  EXPECT_EQ(sessions_.get_total_duration(), 25u);
  EXPECT_EQ(sessions_.get_reading_days(), 2u);
  EXPECT_EQ(sessions_.get_read_comics_count(), 2u);
  // The daily list does keep the zero-second day, unlike the count of reading days.
  EXPECT_THAT(sessions_.get_daily_durations(7),
              ElementsAre(DailyDuration{"2026-02-28", 5}, DailyDuration{"2026-03-01", 0},
                          DailyDuration{"2026-03-02", 20}));
  // No row qualifies: two have no comic to take a name from, and the one whose comic exists has 0
  // seconds.
  EXPECT_TRUE(sessions_.get_daily_comic_durations(7).empty());
}

TEST_F(ReadingSessionTest, TheWorkedExampleOfDailyDurations) {
  const std::string one = stored_comic("One");
  const std::string two = stored_comic("Two");
  const std::string three = stored_comic("Three");
  upsert(one, "2026-03-01", 100);
  upsert(two, "2026-03-02", 50);
  upsert(three, "2026-03-02", 200);
  upsert(one, "2026-02-22", 7);  // eight days back: outside a seven-day span

  // Newest date first, and within a date the longest time first, so Three with 200 comes before
  // Two with 50.
  EXPECT_THAT(sessions_.get_daily_comic_durations(7),
              ElementsAre(DailyComicDuration{"2026-03-02", three, "Three", 200},
                          DailyComicDuration{"2026-03-02", two, "Two", 50},
                          DailyComicDuration{"2026-03-01", one, "One", 100}));
  // This list runs the other way, oldest date first, and adds up the comics of a day: 50 + 200 =
  // 250.
  EXPECT_THAT(sessions_.get_daily_durations(7),
              ElementsAre(DailyDuration{"2026-03-01", 100}, DailyDuration{"2026-03-02", 250}));
}

// A span length and the dates it must return, oldest first. The label names the case when it
// fails.
struct SpanCase {
  const char* label;
  std::uint32_t days;
  std::vector<std::string> dates;
};

// The first day is today minus the given days and is itself included: 7 days before 2026-03-02 is
// 2026-02-23. There is no upper limit, so the later date 2026-04-01 shows up in each case.
TEST_F(ReadingSessionTest, TheSpanStartsDaysBeforeTodayAndHasNoEnd) {
  for (const char* date :
       {"0001-01-01", "1999-12-31", "2026-02-23", "2026-03-01", "2026-03-02", "2026-04-01"}) {
    upsert("c", date, 1);
  }
  // The third case works out the exact distance to 0001-01-01, 739,676 days, so the span starts
  // right on the first stored date. The fourth reaches far beyond it and must still return all
  // dates, without wrapping round or failing.
  const SpanCase cases[] = {
      {"today and a clock set back", 0, {"2026-03-02", "2026-04-01"}},
      {"a week", 7, {"2026-02-23", "2026-03-01", "2026-03-02", "2026-04-01"}},
      {"back to year one",
       static_cast<std::uint32_t>((std::chrono::sys_days(std::chrono::year(2026) / 3 / 2) -
                                   std::chrono::sys_days(std::chrono::year(1) / 1 / 1))
                                      .count()),
       {"0001-01-01", "1999-12-31", "2026-02-23", "2026-03-01", "2026-03-02", "2026-04-01"}},
      {"beyond every date",
       std::numeric_limits<std::uint32_t>::max(),
       {"0001-01-01", "1999-12-31", "2026-02-23", "2026-03-01", "2026-03-02", "2026-04-01"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> dates;
    for (const auto& day : sessions_.get_daily_durations(c.days)) dates.push_back(day.date);
    EXPECT_EQ(dates, c.dates) << c.label;
  }
}

TEST_F(ReadingSessionTest, TodayIsTheLocalDateJustAfterLocalMidnightInShanghai) {
  // The zone has to stay in force for the whole test, since both the stored date and the start of
  // the span depend on it.
  const platform::testing::ScopedTimeZone zone("Asia/Shanghai");
  now_ = utc(2026, 3, 1, 16, 30);  // 00:30 on 2026-03-02 in Shanghai
  // In UTC it is still 1 March. A today taken from UTC would let the 2-second row into the
  // zero-day list below.
  upsert("c", "2026-02-28", 1);
  upsert("c", "2026-03-01", 2);
  // What the recorder stores today, and where today's list starts.
  upsert("d", domain::entities::format_local_date(now_), 3);
  EXPECT_EQ(scalar(db_, "SELECT date FROM reading_sessions WHERE comic_id = 'd'"), "2026-03-02");
  EXPECT_THAT(sessions_.get_daily_durations(0), ElementsAre(DailyDuration{"2026-03-02", 3}));
  EXPECT_THAT(sessions_.get_daily_durations(1),
              ElementsAre(DailyDuration{"2026-03-01", 2}, DailyDuration{"2026-03-02", 3}));
}

TEST_F(ReadingSessionTest, UnreadableValuesAreLeftOutOrLogged) {
  const std::string comic = stored_comic("Comic");
  upsert(comic, "2026-03-01", 10);
  // Bad values, one per row: negative seconds, fractional seconds, text for seconds and a blob for
  // the date. They are bound to a stored comic, so a missing comic cannot be why the per-comic
  // list leaves them out.
  const char* bad_rows[] = {
      "INSERT INTO reading_sessions VALUES ('n', ?1, '2026-03-02', -4)",
      "INSERT INTO reading_sessions VALUES ('r', ?1, '2026-02-27', 1.5)",
      "INSERT INTO reading_sessions VALUES ('t', ?1, '2026-02-26', 'long')",
      "INSERT INTO reading_sessions VALUES ('b', ?1, x'32303236', 3)",
  };
  for (const char* sql : bad_rows) exec(db_, sql, comic);

  LogCapture capture;
  EXPECT_THAT(sessions_.get_daily_durations(7), ElementsAre(DailyDuration{"2026-03-01", 10}));
  EXPECT_THAT(sessions_.get_daily_comic_durations(7),
              ElementsAre(DailyComicDuration{"2026-03-01", comic, "Comic", 10}));
  // The lists drop such rows without a log line.
  EXPECT_EQ(capture.count("reading_session_repo"), 0u);

  // This pulls the sum far below zero, since the other rows hold only a few seconds. A total has
  // no row to leave out, so it falls back to 0 and logs an error.
  exec(db_, "UPDATE reading_sessions SET duration_seconds = -1000 WHERE id = 'n'");
  EXPECT_EQ(sessions_.get_total_duration(), 0u);
  EXPECT_TRUE(capture.contains(
      "ERROR tolvane_persistence::repositories::reading_session_repo: Failed to get total "
      "duration: "));
}

TEST_F(ReadingSessionTest, FailuresGiveZeroOrEmptyAndAreLogged) {
  // With the table gone, each query fails when it is prepared.
  exec(db_, "DROP TABLE reading_sessions");
  {
    LogCapture capture;
    EXPECT_EQ(sessions_.get_total_duration(), 0u);
    EXPECT_EQ(sessions_.get_reading_days(), 0u);
    EXPECT_EQ(sessions_.get_read_comics_count(), 0u);
    EXPECT_TRUE(sessions_.get_daily_durations(7).empty());
    EXPECT_TRUE(sessions_.get_daily_comic_durations(7).empty());
    // The getters return plain values, so only these messages tell a failure from an empty table.
    // Each query has its own text.
    for (const char* text :
         {"Failed to get total duration: no such table: reading_sessions",
          "Failed to get reading days: no such table: reading_sessions",
          "Failed to get read comics count: no such table: reading_sessions",
          "Failed to prepare daily durations query: no such table: reading_sessions",
          "Failed to prepare daily comic durations query: no such table: reading_sessions"}) {
      EXPECT_TRUE(capture.contains(text)) << text;
    }
  }
  // A write reports its failure to the caller, so seconds that were not stored do not go
  // unnoticed.
  const auto upserted = sessions_.upsert_session("c", "2026-03-02", 1);
  ASSERT_FALSE(upserted.has_value());
  EXPECT_EQ(upserted.error(), "Failed to upsert reading session: no such table: reading_sessions");

  poison_lock(db_);
  // A fresh capture, so the count of 2 below stands for exactly the two getters called after the
  // poisoning.
  LogCapture capture;
  EXPECT_EQ(sessions_.get_total_duration(), 0u);
  EXPECT_TRUE(sessions_.get_daily_durations(7).empty());
  EXPECT_EQ(capture.count("ERROR tolvane_persistence::repositories::reading_session_repo: Failed "
                          "to get database connection: poisoned lock: another task failed inside"),
            2u);
  EXPECT_EQ(sessions_.upsert_session("c", "2026-03-02", 1).error(),
            kPoisonedLock);
}

// Eight threads add 2 seconds ten times each to the same comic and date, so one row must hold 8 *
// 10 * 2 = 160. An upsert that read the old value and wrote the sum in separate unguarded steps
// would end up with less.
TEST_F(ReadingSessionTest, RecordersOnManyThreadsLoseNoSeconds) {
  constexpr int kThreads = 8;
  constexpr int kUpsertsEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Copies of the handle share the one connection and its lock.
    threads.emplace_back([sessions = sessions_] {
      for (int i = 0; i < kUpsertsEach; ++i) {
        // A failed upsert ends the whole test program at once, so it cannot pass for a lost update
        // in the sum.
        if (!sessions.upsert_session("c", "2026-03-02", 2).has_value()) std::abort();
      }
    });
  }
  // Joining has to come before the query, which needs the finished sum, and before the vector goes
  // away, since destroying a running std::thread terminates the program.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(query(db_, "SELECT count(*), sum(duration_seconds) FROM reading_sessions"),
            (testing::Rows{{"1", std::to_string(kThreads * kUpsertsEach * 2)}}));
}

}  // namespace
}  // namespace tolvane::persistence::repositories
