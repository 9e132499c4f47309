#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "domain/entities/comic.hpp"
#include "persistence/database/database.hpp"
#include "persistence/result.hpp"

namespace tolvane::persistence::repositories {

// relative_path -> (id, thumbnail_path): the comics of one source as a scan recognises them.
using ThumbnailRefs =
    std::unordered_map<std::string, std::pair<std::string, std::optional<std::string>>>;

// The rows of `comics` as Comic records. A light handle over the shared database: copy it
// freely, call it from any thread; each call blocks on the database lock for its whole run.
//
// Reads hand no failure to the caller: a failed read gives an empty list, map or none (some log
// it at error level), and a row whose values do not fit the record is left out. The try_ reads
// report a failed read instead, for callers that delete what an answer lacks. Writes give
// success or "Failed to ...: " with SQLite's message; a poisoned database gives its lock text.
class ComicRepository {
 public:
  explicit ComicRepository(database::Database database) : database_(std::move(database)) {}

  // The revision of the library's rows in its database (`Database::revision`). Any thread.
  [[nodiscard]] std::uint64_t library_revision() const noexcept { return database_.revision(); }

  // Every comic, by name in byte order ("Beta" before "alpha").
  [[nodiscard]] std::vector<domain::entities::Comic> get_all() const;
  [[nodiscard]] std::optional<domain::entities::Comic> get_by_id(const std::string& id) const;
  // The comic of a source at a relative path, compared byte for byte; none also on a failed read.
  [[nodiscard]] std::optional<domain::entities::Comic> get_by_source_and_path(
      const std::string& source_id, const std::string& relative_path) const;
  // The comics of a source, by name in byte order.
  [[nodiscard]] std::vector<domain::entities::Comic> get_by_source(
      const std::string& source_id) const;
  // As get_by_source, but a failed read (also one that failed part-way) is an error text.
  [[nodiscard]] Result<std::vector<domain::entities::Comic>> try_get_by_source(
      const std::string& source_id) const;
  // The favourites, by name in byte order.
  [[nodiscard]] std::vector<domain::entities::Comic> get_favorites() const;
  // At most `limit` comics that were read, the most recently read first.
  [[nodiscard]] std::vector<domain::entities::Comic> get_recent(std::uint32_t limit) const;
  [[nodiscard]] ThumbnailRefs get_thumbnail_refs(const std::string& source_id) const;
  // As get_thumbnail_refs, but a failed read (also one that failed part-way) is an error text.
  [[nodiscard]] Result<ThumbnailRefs> try_get_thumbnail_refs(const std::string& source_id) const;

  // Rewrites every column but added_time of the row with the comic's id; no such row is a
  // success. "Failed to update comic: {}".
  [[nodiscard]] Result<void> update(const domain::entities::Comic& comic) const;
  // Writes only the reading position of the comic's row (current page and chapter, progress,
  // last read time), so that what else changed in the row meanwhile (favourite, cover, password
  // link) stays; no such row is a success. "Failed to update comic: {}".
  [[nodiscard]] Result<void> update_reading_progress(const domain::entities::Comic& comic) const;
  // Also removes the comic's series memberships. "Failed to delete comic: {}".
  [[nodiscard]] Result<void> delete_comic(const std::string& id) const;
  // Only the last reading time, so that a reading position saved meanwhile stays; no such row is
  // a success. "Failed to set comic last_read_time: {}".
  [[nodiscard]] Result<void> set_last_read_time(const std::string& id,
                                                domain::entities::UtcDateTime time) const;
  // "Failed to remove comic from recent: {}".
  [[nodiscard]] Result<void> remove_from_recent(const std::string& id) const;
  // Inverts the favourite flag in one statement, so that a reading position saved meanwhile
  // stays. "Comic not found" when there is no such row; "Failed to update comic: {}".
  [[nodiscard]] Result<void> toggle_favorite(const std::string& id) const;
  // Links (or with none unlinks) a saved password. "Failed to set comic password_id: {}".
  [[nodiscard]] Result<void> set_password_id(const std::string& id,
                                             const std::optional<std::string>& password_id) const;

  // Batches: one transaction each, all or nothing. insert_many fails with "Failed to insert: {}"
  // (a stored id or source and relative path included), update_thumbnails (pairs of thumbnail
  // path and comic id) with "Failed to update thumbnail: {}", delete_many with SQLite's message.
  // move_many (pairs of comic id and new relative path) with "Failed to move comic: {}".
  // An empty update_thumbnails, move_many or delete_many succeeds without touching the database.
  [[nodiscard]] Result<void> insert_many(const std::vector<domain::entities::Comic>& comics) const;
  [[nodiscard]] Result<void> update_thumbnails(
      const std::vector<std::pair<std::string, std::string>>& thumbnails) const;
  [[nodiscard]] Result<void> move_many(
      const std::vector<std::pair<std::string, std::string>>& moves) const;
  [[nodiscard]] Result<void> delete_many(const std::vector<std::string>& ids) const;

 private:
  database::Database database_;
};

}  // namespace tolvane::persistence::repositories
