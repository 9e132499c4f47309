/*
 * Stores, lists and deletes reader bookmarks through four fixed SQL statements. Reads build
 * records with bookmark_from_row, and the two writes turn the number of affected rows into a yes
 * or no for the caller. Unlike the comic writes, these do not go through raising_revision, so they
 * do not raise the library revision themselves.
 */
#include "persistence/repositories/reader_bookmark_repository.hpp"

#include "persistence/database/read_rows.hpp"
#include "persistence/database/writes.hpp"
#include "persistence/result.hpp"
#include "platform/logging/log.hpp"

namespace tolvane::persistence::repositories {
namespace {

using namespace tolvane::platform::logging;
using database::Row;
using domain::entities::ReaderBookmark;

constexpr std::string_view kLogTarget = "tolvane_persistence::repositories::reader_bookmark_repo";

// One list for the selects and the insert: bookmark_from_row reads by this order, and add binds
// its six values in it.
#define TOLVANE_BOOKMARK_COLUMNS "id, comic_id, chapter, image_path, thumbnail_path, created_at"

constexpr std::string_view kSelectByChapter =
    "SELECT " TOLVANE_BOOKMARK_COLUMNS
    " FROM reader_bookmarks WHERE comic_id = ?1 AND chapter = ?2\n"
    "             ORDER BY created_at";
constexpr std::string_view kSelectById =
    "SELECT " TOLVANE_BOOKMARK_COLUMNS " FROM reader_bookmarks WHERE id = ?1";
// OR IGNORE makes a uniqueness conflict skip the row without an error, leaving the stored bookmark
// untouched. SQLite also skips a row that breaks a NOT NULL or CHECK constraint this way.
constexpr std::string_view kInsert =
    "INSERT OR IGNORE INTO reader_bookmarks\n"
    "             (" TOLVANE_BOOKMARK_COLUMNS
    ")\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view kDelete = "DELETE FROM reader_bookmarks WHERE id = ?1";

#undef TOLVANE_BOOKMARK_COLUMNS

// A value that does not fit its field gives none for the whole row, so no partly read bookmark
// gets out.
std::optional<ReaderBookmark> bookmark_from_row(const Row& row) {
  ReaderBookmark bookmark;
  if (!row.read(0, bookmark.id) || !row.read(1, bookmark.comic_id) ||
      !row.read(2, bookmark.chapter) || !row.read(3, bookmark.image_path) ||
      !row.read(4, bookmark.thumbnail_path) || !row.read(5, bookmark.created_at)) {
    return std::nullopt;
  }
  return bookmark;
}

// Sets lock and prepare texts too, which kQueryFailures for the comic listings leaves unset.
constexpr database::ReadFailureTexts kByChapterFailures{
    .lock = database::kLockFailureText,
    .prepare = "Failed to prepare bookmark query",
    .query = "Bookmark query failed"};

}  // namespace

std::vector<ReaderBookmark> ReaderBookmarkRepository::get_by_chapter(
    const std::string& comic_id, const std::string& chapter) const {
  auto listing = database::read_list<ReaderBookmark>(database_, kSelectByChapter, bookmark_from_row,
                                                     comic_id, chapter);
  database::log_read_failure(kLogTarget, listing.failure, kByChapterFailures);
  return std::move(listing.rows);
}

Result<bool> ReaderBookmarkRepository::add(const ReaderBookmark& bookmark) const {
  const auto inserted = database::write_one(
      database_, kInsert, "Failed to add reader bookmark: ", bookmark.id, bookmark.comic_id,
      bookmark.chapter, bookmark.image_path, bookmark.thumbnail_path, bookmark.created_at);
  if (!inserted) return std::unexpected(inserted.error());
  // A skipped insert counts 0 rows and gives false: adding the same page twice returns true, then
  // false, and neither is an error.
  return *inserted > 0;
}

Result<bool> ReaderBookmarkRepository::delete_bookmark(const std::string& id) const {
  const auto deleted =
      database::write_one(database_, kDelete, "Failed to delete reader bookmark: ", id);
  if (!deleted) return std::unexpected(deleted.error());
  // An unknown id is not an error: deleting the same bookmark twice gives true, then false.
  return *deleted > 0;
}

std::optional<ReaderBookmark> ReaderBookmarkRepository::get_by_id(const std::string& id) const {
  auto first = database::read_first<ReaderBookmark>(database_, kSelectById, bookmark_from_row, id);
  // A failed read is folded into none without a log entry, unlike in get_by_chapter.
  if (!first) return std::nullopt;
  return std::move(*first);
}

}  // namespace tolvane::persistence::repositories
