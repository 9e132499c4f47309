#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "domain/entities/reading_session.hpp"
#include "domain/entities/utc_time.hpp"
#include "persistence/database/database.hpp"
#include "persistence/result.hpp"

namespace tolvane::persistence::repositories {

// Seconds read per comic and local date ("%Y-%m-%d"), in `reading_sessions`, and the totals of the
// statistics page. Rows are only added to, never removed, and outlive their comic. A light
// handle: copy freely, call from any thread; each call blocks on the database lock for its run.
// Reads give 0 or an empty list on failure and log it at error level.
class ReadingSessionRepository {
 public:
  // `clock` gives "today" for the daily lists.
  explicit ReadingSessionRepository(
      database::Database database,
      domain::entities::UtcClock clock = domain::entities::system_utc_clock())
      : database_(std::move(database)), clock_(std::move(clock)) {}

  // Adds `seconds` to the row of the comic and date in one statement, making the row (with a new
  // id) when there is none. Checks none of its arguments. "Failed to upsert reading session: {}".
  [[nodiscard]] Result<void> upsert_session(const std::string& comic_id, const std::string& date,
                                            std::uint32_t seconds) const;

  // Over every row, those of deleted comics included.
  [[nodiscard]] std::uint64_t get_total_duration() const;
  // Distinct dates, and distinct comics, with a positive duration.
  [[nodiscard]] std::uint32_t get_reading_days() const;
  [[nodiscard]] std::uint32_t get_read_comics_count() const;

  // From the local date `days` days before today on (every date when that lies before the year 1),
  // later dates included: one sum per date, oldest first, zero sums too.
  [[nodiscard]] std::vector<domain::entities::DailyDuration> get_daily_durations(
      std::uint32_t days) const;
  // The same span: each stored comic's positive duration per date, newest date first and the
  // longest first within a date. Rows of comics no longer stored are left out.
  [[nodiscard]] std::vector<domain::entities::DailyComicDuration> get_daily_comic_durations(
      std::uint32_t days) const;

 private:
  [[nodiscard]] std::string start_date(std::uint32_t days) const;

  database::Database database_;
  domain::entities::UtcClock clock_;
};

}  // namespace tolvane::persistence::repositories
