#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "domain/entities/reader_bookmark.hpp"
#include "persistence/database/database.hpp"
#include "persistence/result.hpp"

namespace tolvane::persistence::repositories {

// The reader's bookmarks, rows of `reader_bookmarks`, at most one per comic, chapter and page.
// The thumbnail files are the reader's business. A light handle: copy freely, call from any
// thread; each call blocks on the database lock for its own run.
class ReaderBookmarkRepository {
 public:
  explicit ReaderBookmarkRepository(database::Database database) : database_(std::move(database)) {}

  // The bookmarks of one chapter (compared byte for byte), oldest first; those of one second in
  // no defined order. Empty on failure, which is logged.
  [[nodiscard]] std::vector<domain::entities::ReaderBookmark> get_by_chapter(
      const std::string& comic_id, const std::string& chapter) const;
  // Stores the bookmark unless its page (or its id) is already bookmarked, in which case the
  // stored one stays. Result: whether a row was inserted, so the caller can remove the
  // thumbnail it wrote for a duplicate. "Failed to add reader bookmark: {}".
  [[nodiscard]] Result<bool> add(const domain::entities::ReaderBookmark& bookmark) const;
  // Whether a row was deleted. "Failed to delete reader bookmark: {}".
  [[nodiscard]] Result<bool> delete_bookmark(const std::string& id) const;
  // None also on any failure.
  [[nodiscard]] std::optional<domain::entities::ReaderBookmark> get_by_id(
      const std::string& id) const;

 private:
  database::Database database_;
};

}  // namespace tolvane::persistence::repositories
