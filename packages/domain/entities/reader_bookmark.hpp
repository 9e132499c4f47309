#pragma once

#include <string>

#include "domain/entities/utc_time.hpp"

namespace tolvane::domain::entities {

// A page bookmarked in the reader: a row of `reader_bookmarks`. At most one per comic, chapter
// and page.
struct ReaderBookmark {
  // Also names the thumbnail file "bookmark_{id}.webp".
  std::string id;
  std::string comic_id;
  // The chapter's name exactly as in the comic's chapter list.
  std::string chapter;
  // The page's location text as the reader gives it.
  std::string image_path;
  std::string thumbnail_path;
  UtcDateTime created_at{};

  // A new id, made now.
  [[nodiscard]] static ReaderBookmark create(std::string comic_id, std::string chapter,
                                             std::string image_path, std::string thumbnail_path);

  friend bool operator==(const ReaderBookmark&, const ReaderBookmark&) = default;
};

}  // namespace tolvane::domain::entities
