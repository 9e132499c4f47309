/*
 * Adds up reading time in one row per comic and date and derives the statistics from those rows in
 * SQL. The write is a single upsert whose error text goes back to the caller. Reads take one of
 * two paths: the single figures go through read_total, which ends in 0 when something goes wrong,
 * and the dated lists turn a number of days into a start date, bind it and map each row to a
 * struct. Both read paths log their failures here, so callers see only values.
 */
#include "persistence/repositories/reading_session_repository.hpp"

#include <limits>
#include <optional>

#include "domain/entities/uuid.hpp"
#include "persistence/database/read_rows.hpp"
#include "persistence/result.hpp"
#include "platform/logging/log.hpp"

namespace tolvane::persistence::repositories {
namespace {

using namespace tolvane::platform::logging;
using database::Row;
using domain::entities::DailyComicDuration;
using domain::entities::DailyDuration;

constexpr std::string_view kLogTarget = "tolvane_persistence::repositories::reading_session_repo";

// ON CONFLICT needs a unique key over (comic_id, date), or SQLite rejects the statement. In the
// update the bare column is the stored value: a row at 120 seconds and a call with 30 ends at 150.
// The row then keeps its first id and ?1 is dropped.
constexpr std::string_view kUpsert =
    "INSERT INTO reading_sessions (id, comic_id, date, duration_seconds)\n"
    "             VALUES (?1, ?2, ?3, ?4)\n"
    "             ON CONFLICT(comic_id, date) DO UPDATE SET\n"
    "             duration_seconds = duration_seconds + ?4";
// SUM over no rows is NULL; COALESCE turns it into 0, so an empty table is not taken for an
// unreadable result.
constexpr std::string_view kTotalDuration =
    "SELECT COALESCE(SUM(duration_seconds), 0) FROM reading_sessions";
constexpr std::string_view kReadingDays =
    "SELECT COUNT(DISTINCT date) FROM reading_sessions WHERE duration_seconds > 0";
constexpr std::string_view kReadComicsCount =
    "SELECT COUNT(DISTINCT comic_id) FROM reading_sessions WHERE duration_seconds > 0";
// Dates are compared as text, which follows time only because year, month and day are zero-padded:
// day "09" sorts before "10", while "9" would not.
constexpr std::string_view kDailyDurations =
    "SELECT date, SUM(duration_seconds) FROM reading_sessions\n"
    "             WHERE date >= ?1\n"
    "             GROUP BY date ORDER BY date";
// No SUM is needed here, as the upsert keeps one row per comic and date.
constexpr std::string_view kDailyComicDurations =
    "SELECT rs.date, rs.comic_id, c.name, rs.duration_seconds\n"
    "             FROM reading_sessions rs\n"
    "             JOIN comics c ON rs.comic_id = c.id\n"
    "             WHERE rs.date >= ?1 AND rs.duration_seconds > 0\n"
    "             ORDER BY rs.date DESC, rs.duration_seconds DESC";

// The first column of an aggregate's one row, read as T; `failure_text` names the figure.
template <typename T>
T read_total(const database::Database& db, std::string_view sql, std::string_view failure_text) {
  std::optional<T> value;
  bool unreadable = false;
  // Returning false stops the read after the first row, the only one an aggregate without GROUP BY
  // gives.
  const auto failure = database::for_each_row(db, sql, [&](const Row& row) {
    value = row.get<T>(0);
    unreadable = !value.has_value();
    return false;
  });
  if (failure) {
    database::log_read_failure(kLogTarget, failure,
                               {.lock = database::kLockFailureText,
                                .prepare = failure_text,
                                .query = failure_text,
                                .step = failure_text});
    return 0;
  }
  // Without this test value_or below would still give 0, but nothing in the log would tell it from
  // a true zero.
  if (unreadable) {
    log_error(kLogTarget, "{}: the result is not a whole number in range", failure_text);
    return 0;
  }
  return value.value_or(0);
}

constexpr database::ReadFailureTexts kDailyDurationsFailures{
    .lock = database::kLockFailureText,
    .prepare = "Failed to prepare daily durations query",
    .query = "Daily durations query failed"};
constexpr database::ReadFailureTexts kDailyComicDurationsFailures{
    .lock = database::kLockFailureText,
    .prepare = "Failed to prepare daily comic durations query",
    .query = "Daily comic durations query failed"};

// Columns are read by position, so this must follow the order of the SELECT in kDailyDurations.
// One unreadable column gives up the whole row.
std::optional<DailyDuration> daily_duration_from_row(const Row& row) {
  DailyDuration day;
  if (!row.read(0, day.date) || !row.read(1, day.seconds)) return std::nullopt;
  return day;
}

std::optional<DailyComicDuration> daily_comic_duration_from_row(const Row& row) {
  DailyComicDuration day;
  if (!row.read(0, day.date) || !row.read(1, day.comic_id) || !row.read(2, day.comic_name) ||
      !row.read(3, day.seconds)) {
    return std::nullopt;
  }
  return day;
}

}  // namespace

Result<void> ReadingSessionRepository::upsert_session(const std::string& comic_id,
                                                      const std::string& date,
                                                      std::uint32_t seconds) const {
  // Made on every call; used only when the row is new.
  const std::string id = domain::entities::new_uuid_v4();
  // The id is made before the lock is taken, so other callers do not wait for it. The lock is then
  // held until the method returns.
  auto locked = database::lock_connection(database_);
  if (!locked) return std::unexpected(std::move(locked.error()));
  if (auto done = (*locked)->execute(kUpsert, id, comic_id, date, seconds); !done) {
    return std::unexpected("Failed to upsert reading session: " + done.error());
  }
  return {};
}

std::uint64_t ReadingSessionRepository::get_total_duration() const {
  return read_total<std::uint64_t>(database_, kTotalDuration, "Failed to get total duration");
}

std::uint32_t ReadingSessionRepository::get_reading_days() const {
  return read_total<std::uint32_t>(database_, kReadingDays, "Failed to get reading days");
}

std::uint32_t ReadingSessionRepository::get_read_comics_count() const {
  return read_total<std::uint32_t>(database_, kReadComicsCount, "Failed to get read comics count");
}

// The clock is read on each call, so the span moves on at midnight. With days = 0 it starts today;
// with 6 it covers seven dates up to and including today.
std::string ReadingSessionRepository::start_date(std::uint32_t days) const {
  return domain::entities::local_date_days_before(clock_(), days);
}

std::vector<DailyDuration> ReadingSessionRepository::get_daily_durations(std::uint32_t days) const {
  auto listing = database::read_list<DailyDuration>(database_, kDailyDurations,
                                                    daily_duration_from_row, start_date(days));
  database::log_read_failure(kLogTarget, listing.failure, kDailyDurationsFailures);
  // A member of a local is not moved implicitly on return; without std::move the list would be
  // copied.
  return std::move(listing.rows);
}

std::vector<DailyComicDuration> ReadingSessionRepository::get_daily_comic_durations(
    std::uint32_t days) const {
  auto listing = database::read_list<DailyComicDuration>(
      database_, kDailyComicDurations, daily_comic_duration_from_row, start_date(days));
  database::log_read_failure(kLogTarget, listing.failure, kDailyComicDurationsFailures);
  return std::move(listing.rows);
}

}  // namespace tolvane::persistence::repositories
