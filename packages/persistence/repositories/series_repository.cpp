/*
 * Keeps series, their ordered members and the decisions about series names in three SQLite tables.
 * Reads run a fixed statement through a shared helper and map rows by column position; writes run
 * first and hand their outcome to raising_revision. Member ids can be read in two ways:
 * get_comic_ids logs a failure and returns a list, while try_get_comic_ids gives the failure to
 * the caller. Decisions hang on the series name, not its id, and store "no comic" as the empty
 * text, a convention that decision_from_row, add_decision and has_decision must share.
 */
#include "persistence/repositories/series_repository.hpp"

#include "persistence/database/read_rows.hpp"
#include "persistence/database/writes.hpp"
#include "persistence/result.hpp"
#include "platform/logging/log.hpp"

namespace tolvane::persistence::repositories {
namespace {

using namespace tolvane::platform::logging;
using database::Row;
using domain::entities::Series;
using domain::entities::SeriesDecision;

constexpr std::string_view kLogTarget = "tolvane_persistence::repositories::series_repo";

constexpr std::string_view kSelectAll =
    "SELECT id, name, created_at FROM series ORDER BY name COLLATE BINARY";
constexpr std::string_view kSelectById = "SELECT id, name, created_at FROM series WHERE id = ?1";
constexpr std::string_view kInsert =
    "INSERT INTO series (id, name, created_at) VALUES (?1, ?2, ?3)";
constexpr std::string_view kDelete = "DELETE FROM series WHERE id = ?1";
constexpr std::string_view kRename = "UPDATE series SET name = ?1 WHERE id = ?2";
constexpr std::string_view kSelectComicIds =
    "SELECT comic_id FROM series_comics WHERE series_id = ?1 ORDER BY sort_order";
// get_memberships appends rows as they come, so the order by sort_order within a series is what
// puts each member list in order.
constexpr std::string_view kSelectMemberships =
    "SELECT series_id, comic_id FROM series_comics ORDER BY series_id, sort_order";
// sort_order is not given, so a new member takes the column's default and not a place after the
// last member.
constexpr std::string_view kAddComic =
    "INSERT OR IGNORE INTO series_comics (series_id, comic_id) VALUES (?1, ?2)";
constexpr std::string_view kRemoveComic =
    "DELETE FROM series_comics WHERE series_id = ?1 AND comic_id = ?2";
constexpr std::string_view kSelectSeriesForComic =
    "SELECT series_id FROM series_comics WHERE comic_id = ?1";
constexpr std::string_view kSelectDecisions =
    "SELECT series_name, comic_id, decision FROM series_decisions";
constexpr std::string_view kAddDecision =
    "INSERT OR REPLACE INTO series_decisions (series_name, comic_id, decision) "
    "VALUES (?1, ?2, ?3)";
// Only the presence of a row matters, so a constant is selected and no column is read.
constexpr std::string_view kHasDecision =
    "SELECT 1 FROM series_decisions WHERE series_name = ?1 AND comic_id = ?2";

std::optional<Series> series_from_row(const Row& row) {
  Series series;
  if (!row.read(0, series.id) || !row.read(1, series.name) || !row.read(2, series.created_at)) {
    return std::nullopt;
  }
  return series;
}

// Undoes the mapping made on writing: a decision about a whole name is stored with '' as its comic
// and comes back with comic_id unset, so callers never meet an empty id.
std::optional<SeriesDecision> decision_from_row(const Row& row) {
  SeriesDecision decision;
  if (!row.read(0, decision.series_name) || !row.read(1, decision.comic_id) ||
      !row.read(2, decision.decision)) {
    return std::nullopt;
  }
  // The column keeps "no comic" as the empty text.
  if (decision.comic_id && decision.comic_id->empty()) decision.comic_id.reset();
  return decision;
}

std::optional<std::string> id_from_row(const Row& row) {
  return row.get<std::string>(0);
}

// Lists log the lock and the prepare; a failure to bind gives the empty list silently.
constexpr std::string_view kSeriesLockFailureText = "Failed to get db connection";
constexpr database::ReadFailureTexts kListFailures{.lock = kSeriesLockFailureText,
                                                   .prepare = "Failed to prepare query"};
constexpr database::ReadFailureTexts kAllSeriesFailures{
    .lock = kSeriesLockFailureText, .prepare = "Failed to prepare series query"};
constexpr database::ReadFailureTexts kDecisionsFailures{
    .lock = kSeriesLockFailureText, .prepare = "Failed to prepare decisions query"};
// The member ids report their failure to the caller.
constexpr database::ReadFailureTexts kComicIdsFailures{.lock = "",
                                                       .prepare = "Failed to prepare query",
                                                       .query = "Query failed",
                                                       .step = "Query failed"};

}  // namespace

std::vector<Series> SqliteSeriesRepository::get_all() const {
  auto listing = database::read_list<Series>(database_, kSelectAll, series_from_row);
  database::log_read_failure(kLogTarget, listing.failure, kAllSeriesFailures);
  return std::move(listing.rows);
}

std::optional<Series> SqliteSeriesRepository::get_by_id(const std::string& id) const {
  // The result has two layers. An empty outer or inner one both end as nullopt, so a caller cannot
  // tell a failed read from an unknown id.
  auto first = database::read_first<Series>(database_, kSelectById, series_from_row, id);
  if (!first) return std::nullopt;
  return std::move(*first);
}

Result<Series> SqliteSeriesRepository::create(const std::string& name) const {
  // Id and creation time are set here, before the insert, so the object returned on success holds
  // the values that were bound and need not be read back.
  Series series = Series::create(name);
  // The write is an argument and so has finished before raising_revision is entered, which
  // receives its success or error. The other writes of this class have the same shape.
  if (auto written = database::raising_revision(
          database_, database::write_without_count(database_, kInsert, "Failed to create series: ",
                                                   series.id, series.name, series.created_at));
      !written) {
    return std::unexpected(std::move(written.error()));
  }
  return series;
}

// The statement names only the series table; the removal of the member rows rests on the schema,
// not on code here.
Result<void> SqliteSeriesRepository::delete_series(const std::string& id) const {
  return database::raising_revision(
      database_,
      database::write_without_count(database_, kDelete, "Failed to delete series: ", id));
}

Result<void> SqliteSeriesRepository::rename(const std::string& id, const std::string& name) const {
  // The binding order follows kRename, name as ?1 and id as ?2, the reverse of the parameters.
  // Decisions are not touched and stay under the old name.
  return database::raising_revision(
      database_, database::write_without_count(database_, kRename,
                                               "Failed to update series name: ", name, id));
}

std::vector<std::string> SqliteSeriesRepository::get_comic_ids(const std::string& series_id) const {
  auto listing =
      database::read_list<std::string>(database_, kSelectComicIds, id_from_row, series_id);
  database::log_read_failure(kLogTarget, listing.failure, kListFailures);
  return std::move(listing.rows);
}

std::unordered_map<std::string, std::vector<std::string>> SqliteSeriesRepository::get_memberships()
    const {
  std::unordered_map<std::string, std::vector<std::string>> members;
  // One query serves all series, which spares callers a get_comic_ids call per series. If it fails
  // partway, the failure is logged and the entries gathered so far are returned.
  const auto failure = database::for_each_row(database_, kSelectMemberships, [&](const Row& row) {
    auto series_id = row.get<std::string>(0);
    auto comic_id = row.get<std::string>(1);
    // operator[] makes the list at a series' first member. Rows (s1, c1), (s1, c2), (s2, c3) give
    // s1 → [c1, c2] and s2 → [c3]. A row with an unreadable id is skipped, unlike in
    // try_get_comic_ids.
    if (series_id && comic_id) members[std::move(*series_id)].push_back(std::move(*comic_id));
    return true;
  });
  database::log_read_failure(kLogTarget, failure, kListFailures);
  return members;
}

Result<std::vector<std::string>> SqliteSeriesRepository::try_get_comic_ids(
    const std::string& series_id) const {
  std::vector<std::string> ids;
  bool unreadable = false;
  const auto failure = database::for_each_row(
      database_, kSelectComicIds,
      [&](const Row& row) {
        auto id = row.get<std::string>(0);
        // Stops at the first unreadable id. The ids gathered before it are dropped below, because
        // a partial list could pass for the full membership.
        if (!id) {
          unreadable = true;
          return false;
        }
        ids.push_back(std::move(*id));
        return true;
      },
      series_id);
  // The text is dereferenced untested, so read_failure_text has to yield one for every failure
  // that can arrive here; kComicIdsFailures therefore names the query and step stages too.
  if (failure) return std::unexpected(*database::read_failure_text(failure, kComicIdsFailures));
  // A member that cannot be read is still a member: the series is not empty.
  if (unreadable) return std::unexpected("Query failed: a member's comic id is not text");
  return ids;
}

Result<void> SqliteSeriesRepository::add_comic(const std::string& series_id,
                                               const std::string& comic_id) const {
  return database::raising_revision(
      database_, database::write_without_count(
                     database_, kAddComic, "Failed to add comic to series: ", series_id, comic_id));
}

Result<void> SqliteSeriesRepository::remove_comic(const std::string& series_id,
                                                  const std::string& comic_id) const {
  // Both ids are in the WHERE clause, so the comic stays in its other series. The series row stays
  // as well, even when its last member goes.
  return database::raising_revision(
      database_,
      database::write_without_count(database_, kRemoveComic,
                                    "Failed to remove comic from series: ", series_id, comic_id));
}

std::vector<std::string> SqliteSeriesRepository::get_series_for_comic(
    const std::string& comic_id) const {
  // A comic may belong to several series, hence a list and not a single id.
  auto listing =
      database::read_list<std::string>(database_, kSelectSeriesForComic, id_from_row, comic_id);
  database::log_read_failure(kLogTarget, listing.failure, kListFailures);
  return std::move(listing.rows);
}

std::vector<SeriesDecision> SqliteSeriesRepository::get_decisions() const {
  auto listing =
      database::read_list<SeriesDecision>(database_, kSelectDecisions, decision_from_row);
  database::log_read_failure(kLogTarget, listing.failure, kDecisionsFailures);
  return std::move(listing.rows);
}

// Storing '' and not NULL matters for replacing: SQLite treats NULLs in a unique key as distinct,
// so a second decision about the same whole name would be added beside the first.
Result<void> SqliteSeriesRepository::add_decision(const SeriesDecision& decision) const {
  // An absent comic binds NULL; under OR REPLACE the NOT NULL column then takes its default ''.
  return database::raising_revision(
      database_, database::write_without_count(database_, kAddDecision,
                                               "Failed to add decision: ", decision.series_name,
                                               decision.comic_id, decision.decision));
}

bool SqliteSeriesRepository::has_decision(const std::string& series_name,
                                          const std::optional<std::string>& comic_id) const {
  // An absent comic is looked up as the empty text, the form in which it is stored. Binding NULL
  // would find nothing, since "comic_id = NULL" is not true for any row.
  const auto found = database::read_first<bool>(
      database_, kHasDecision, [](const Row&) { return std::optional<bool>(true); }, series_name,
      comic_id.value_or(""));
  // The mapper yields true for any row, so presence alone is the answer. A failed read gives
  // false, just like a missing decision.
  return found.has_value() && found->has_value();
}

}  // namespace tolvane::persistence::repositories
