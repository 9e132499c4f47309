/*
 * Runs the SQL behind the comic library: reads turn rows of `comics` into Comic records, and
 * writes bind a record's fields or a few values to a fixed statement. Listings go through
 * list_comics and comic_from_row, then either log a failure or, in the try_ reads, return it as
 * text. Writes pass their result through raising_revision, with update_reading_progress as the
 * exception. Values are bound and read by position, so the column list, the ?n numbers, the bind
 * calls and comic_from_row have to change together.
 */
#include "persistence/repositories/comic_repository.hpp"

#include "persistence/database/read_rows.hpp"
#include "persistence/database/writes.hpp"
#include "persistence/repositories/comic_statements.hpp"
#include "persistence/result.hpp"
#include "platform/logging/log.hpp"

namespace tolvane::persistence::repositories {
namespace {

using namespace tolvane::platform::logging;
using database::ReadFailure;
using database::Row;
using domain::entities::Comic;

constexpr std::string_view kLogTarget = "tolvane_persistence::repositories::comic_repo";

constexpr std::string_view kSelectById =
    "SELECT " TOLVANE_COMIC_COLUMNS " FROM comics WHERE id = ?1";
constexpr std::string_view kSelectBySourceAndPath =
    "SELECT " TOLVANE_COMIC_COLUMNS " FROM comics WHERE source_id = ?1 AND relative_path = ?2";
// The thirteen placeholders follow TOLVANE_COMIC_COLUMNS one to one, from ?1 for id to ?13 for
// password_id. A column added to the macro needs another placeholder here and another value in
// insert_many.
constexpr std::string_view kInsert =
    "INSERT INTO comics (" TOLVANE_COMIC_COLUMNS
    ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";
// The numbers part from the column list after ?10: added_time is left out, so is_favorite is ?11
// here but ?12 in kInsert. An added_time changed in memory is therefore not stored by an update.
constexpr std::string_view kUpdate =
    "UPDATE comics SET source_id = ?2, relative_path = ?3, name = ?4, cover_path = ?5, "
    "thumbnail_path = ?6, current_page = ?7, current_chapter = ?8, read_progress = ?9, "
    "last_read_time = ?10, is_favorite = ?11, password_id = ?12 WHERE id = ?1";
constexpr std::string_view kUpdateReadingProgress =
    "UPDATE comics SET current_page = ?2, current_chapter = ?3, read_progress = ?4, "
    "last_read_time = ?5 WHERE id = ?1";
constexpr std::string_view kDelete = "DELETE FROM comics WHERE id = ?1";
constexpr std::string_view kSetLastReadTime =
    "UPDATE comics SET last_read_time = ?2 WHERE id = ?1";
constexpr std::string_view kRemoveFromRecent =
    "UPDATE comics SET last_read_time = NULL WHERE id = ?1";
// A stored 0 becomes 1 and anything else becomes 0, in step with comic_from_row, which takes every
// non-zero value as a favourite.
constexpr std::string_view kToggleFavorite =
    "UPDATE comics SET is_favorite = CASE is_favorite WHEN 0 THEN 1 ELSE 0 END WHERE id = ?1";
constexpr std::string_view kSetPasswordId = "UPDATE comics SET password_id = ?2 WHERE id = ?1";
// Path first and id second, the reverse of the other updates here, to match the order of the pairs
// that update_thumbnails receives.
constexpr std::string_view kUpdateThumbnail = "UPDATE comics SET thumbnail_path = ?1 WHERE id = ?2";
constexpr std::string_view kMove = "UPDATE comics SET relative_path = ?2 WHERE id = ?1";

#undef TOLVANE_COMIC_COLUMNS

// Reads the columns by their place in TOLVANE_COMIC_COLUMNS, so it fits only statements that
// select exactly that list. The chain stops at the first value that does not fit its field and
// gives none, so a half-filled Comic never gets out.
std::optional<Comic> comic_from_row(const Row& row) {
  Comic comic;
  std::int32_t favorite = 0;
  if (!row.read(0, comic.id) || !row.read(1, comic.source_id) ||
      !row.read(2, comic.relative_path) || !row.read(3, comic.name) ||
      !row.read(4, comic.cover_path) || !row.read(5, comic.thumbnail_path) ||
      !row.read(6, comic.current_page) || !row.read(7, comic.current_chapter) ||
      !row.read(8, comic.read_progress) || !row.read(9, comic.last_read_time) ||
      !row.read(10, comic.added_time) || !row.read(11, favorite) ||
      !row.read(12, comic.password_id)) {
    return std::nullopt;
  }
  // The flag is stored as an integer, hence the detour through `favorite`.
  comic.is_favorite = favorite != 0;
  return comic;
}

// Listings log a failed bind; the lock and the prepare only where the operation says so.
constexpr database::ReadFailureTexts kQueryFailures{.query = "Query failed"};
// Operations that report their failure to the caller.
constexpr database::ReadFailureTexts kReportedFailures{.lock = "",
                                                       .prepare = "Failed to prepare query",
                                                       .query = "Query failed",
                                                       .step = "Query failed"};

// The arguments fill ?1, ?2 and so on in the order given. The failure travels next to the rows, so
// each caller decides whether to log it or return it.
template <typename... Args>
database::Listing<Comic> list_comics(const database::Database& db, std::string_view sql,
                                     const Args&... args) {
  return database::read_list<Comic>(db, sql, comic_from_row, args...);
}

// Shared by the logging and the reporting read, which differ only in what they do with the
// returned failure. Fills the caller's map as rows arrive, so the map may hold entries even when a
// failure is returned.
std::optional<ReadFailure> read_thumbnail_refs(const database::Database& db,
                                               const std::string& source_id, ThumbnailRefs& refs) {
  return database::for_each_row(
      db, kSelectThumbnailRefs,
      [&](const Row& row) {
        std::string relative_path;
        std::string id;
        std::optional<std::string> thumbnail_path;
        // The indexes follow kSelectThumbnailRefs, which has its own short column list: 0 is id, 1
        // is relative_path, 2 is thumbnail_path. In the whole-row list, 1 would be source_id.
        if (row.read(1, relative_path) && row.read(0, id) && row.read(2, thumbnail_path)) {
          refs.insert_or_assign(std::move(relative_path),
                                std::pair{std::move(id), std::move(thumbnail_path)});
        }
        // Returned for a row that did not fit as well, so that such a row is passed over like any
        // other.
        return true;
      },
      source_id);
}

}  // namespace

std::vector<Comic> ComicRepository::get_all() const {
  auto listing = list_comics(database_, kSelectAll);
  database::log_read_failure(kLogTarget, listing.failure, database::kListFailureTexts);
  // The explicit move matters: `rows` is a member of a local, which a plain return would copy,
  // comics and all.
  return std::move(listing.rows);
}

std::optional<Comic> ComicRepository::get_by_id(const std::string& id) const {
  // No row and a failed read both end as none, and nothing is logged here, so a caller cannot tell
  // a missing comic from a database error.
  auto first = database::read_first<Comic>(database_, kSelectById, comic_from_row, id);
  if (!first) return std::nullopt;
  return std::move(*first);
}

std::optional<Comic> ComicRepository::get_by_source_and_path(
    const std::string& source_id, const std::string& relative_path) const {
  auto first = database::read_first<Comic>(database_, kSelectBySourceAndPath, comic_from_row,
                                           source_id, relative_path);
  if (!first) return std::nullopt;
  return std::move(*first);
}

std::vector<Comic> ComicRepository::get_by_source(const std::string& source_id) const {
  auto listing = list_comics(database_, kSelectBySource, source_id);
  database::log_read_failure(kLogTarget, listing.failure, kQueryFailures);
  return std::move(listing.rows);
}

Result<std::vector<Comic>> ComicRepository::try_get_by_source(const std::string& source_id) const {
  auto listing = list_comics(database_, kSelectBySource, source_id);
  // The text is dereferenced without a check, so the table passed must supply one for whichever
  // step failed. kReportedFailures sets all four, while kQueryFailures sets only the query text.
  if (listing.failure)
    return std::unexpected(*database::read_failure_text(listing.failure, kReportedFailures));
  return std::move(listing.rows);
}

std::vector<Comic> ComicRepository::get_favorites() const {
  auto listing = list_comics(database_, kSelectFavorites);
  database::log_read_failure(kLogTarget, listing.failure, kQueryFailures);
  return std::move(listing.rows);
}

std::vector<Comic> ComicRepository::get_recent(std::uint32_t limit) const {
  // The limit is bound to ?1 of the statement's LIMIT clause, so 0 gives an empty list.
  auto listing = list_comics(database_, kSelectRecent, limit);
  database::log_read_failure(kLogTarget, listing.failure, kQueryFailures);
  return std::move(listing.rows);
}

ThumbnailRefs ComicRepository::get_thumbnail_refs(const std::string& source_id) const {
  ThumbnailRefs refs;
  const auto failure = read_thumbnail_refs(database_, source_id, refs);
  database::log_read_failure(kLogTarget, failure, kQueryFailures);
  return refs;
}

Result<ThumbnailRefs> ComicRepository::try_get_thumbnail_refs(const std::string& source_id) const {
  ThumbnailRefs refs;
  // On failure the partly filled map is dropped with the local, so a caller never takes missing
  // entries for comics that are gone.
  if (const auto failure = read_thumbnail_refs(database_, source_id, refs)) {
    return std::unexpected(*database::read_failure_text(failure, kReportedFailures));
  }
  return refs;
}

Result<void> ComicRepository::update(const Comic& comic) const {
  // The values must stay in the order of kUpdate's numbers. Neighbours such as cover_path and
  // thumbnail_path share a type, so swapping them would compile and store each in the other's
  // column.
  return database::raising_revision(
      database_, database::write_without_count(
                     database_, kUpdate, "Failed to update comic: ", comic.id, comic.source_id,
                     comic.relative_path, comic.name, comic.cover_path, comic.thumbnail_path,
                     comic.current_page, comic.current_chapter, comic.read_progress,
                     comic.last_read_time, comic.is_favorite, comic.password_id));
}

Result<void> ComicRepository::update_reading_progress(const Comic& comic) const {
  // Not passed through raising_revision, unlike the other writes, so saving a position does not
  // raise the library revision through this call.
  return database::write_without_count(database_, kUpdateReadingProgress,
                                       "Failed to update comic: ", comic.id, comic.current_page,
                                       comic.current_chapter, comic.read_progress,
                                       comic.last_read_time);
}

Result<void> ComicRepository::delete_comic(const std::string& id) const {
  return database::raising_revision(
      database_, database::write_without_count(database_, kDelete, "Failed to delete comic: ", id));
}

Result<void> ComicRepository::set_last_read_time(const std::string& id,
                                                 domain::entities::UtcDateTime time) const {
  return database::raising_revision(
      database_, database::write_without_count(database_, kSetLastReadTime,
                                               "Failed to set comic last_read_time: ", id, time));
}

Result<void> ComicRepository::remove_from_recent(const std::string& id) const {
  // Clearing the time is enough, because kSelectRecent takes only rows whose last_read_time is not
  // NULL. The page, chapter and progress stay, so the comic can still be resumed.
  return database::raising_revision(
      database_, database::write_without_count(database_, kRemoveFromRecent,
                                               "Failed to remove comic from recent: ", id));
}

Result<void> ComicRepository::toggle_favorite(const std::string& id) const {
  // Uses write_one rather than write_without_count because the number of changed rows is the only
  // sign that the id exists.
  auto changed = database::raising_revision(
      database_, database::write_one(database_, kToggleFavorite, "Failed to update comic: ", id));
  if (!changed) return std::unexpected(std::move(changed.error()));
  // An UPDATE that matches no row is a success to SQLite, so a count of 0 has to be turned into an
  // error here.
  if (*changed == 0) return std::unexpected(std::string("Comic not found"));
  return {};
}

Result<void> ComicRepository::set_password_id(const std::string& id,
                                              const std::optional<std::string>& password_id) const {
  // A none is bound as the new value too, which is how an existing link is removed.
  return database::raising_revision(
      database_,
      database::write_without_count(database_, kSetPasswordId,
                                    "Failed to set comic password_id: ", id, password_id));
}

Result<void> ComicRepository::insert_many(const std::vector<Comic>& comics) const {
  // There is no early return for an empty list here, unlike in the other batches, so an empty call
  // still goes to write_batch and raising_revision.
  return database::raising_revision(
      database_, database::write_batch(
                     database_, kInsert, comics,
                     "Failed to insert: ", [](database::Statement& statement, const Comic& comic) {
                       // Same order as TOLVANE_COMIC_COLUMNS. Here added_time is bound, as ?11,
                       // between last_read_time and is_favorite; this is the one statement that
                       // writes it.
                       return statement.bind_all(
                           comic.id, comic.source_id, comic.relative_path, comic.name,
                           comic.cover_path, comic.thumbnail_path, comic.current_page,
                           comic.current_chapter, comic.read_progress, comic.last_read_time,
                           comic.added_time, comic.is_favorite, comic.password_id);
                     }));
}

Result<void> ComicRepository::update_thumbnails(
    const std::vector<std::pair<std::string, std::string>>& thumbnails) const {
  // Returns before raising_revision as well, so a call with nothing to store leaves the revision
  // alone.
  if (thumbnails.empty()) return {};
  return database::raising_revision(
      database_,
      database::write_batch(
          database_, kUpdateThumbnail, thumbnails, "Failed to update thumbnail: ",
          [](database::Statement& statement, const std::pair<std::string, std::string>& pair) {
            return statement.bind_all(pair.first, pair.second);
          }));
}

Result<void> ComicRepository::move_many(
    const std::vector<std::pair<std::string, std::string>>& moves) const {
  if (moves.empty()) return {};
  // Only relative_path changes; the name, the id and everything linked to the id stay. SQLite
  // checks uniqueness at each UPDATE and not at commit, so a comic that takes over another's path
  // in the same source must come after the move that frees it.
  return database::raising_revision(
      database_, database::write_batch(database_, kMove, moves, "Failed to move comic: ",
                                       [](database::Statement& statement,
                                          const std::pair<std::string, std::string>& move) {
                                         return statement.bind_all(move.first, move.second);
                                       }));
}

Result<void> ComicRepository::delete_many(const std::vector<std::string>& ids) const {
  if (ids.empty()) return {};
  // Runs the same kDelete as delete_comic, once per id but within one transaction, and raises the
  // revision through a single call for the whole batch.
  return database::raising_revision(
      database_, database::write_batch(database_, kDelete, ids, "",
                                       [](database::Statement& statement, const std::string& id) {
                                         return statement.bind_all(id);
                                       }));
}

}  // namespace tolvane::persistence::repositories
