/*
 * Builds a new bookmark from the given texts, adding a fresh id and the current time.
 */
#include "domain/entities/reader_bookmark.hpp"

#include "domain/entities/uuid.hpp"

namespace tolvane::domain::entities {

ReaderBookmark ReaderBookmark::create(std::string comic_id, std::string chapter,
                                      std::string image_path, std::string thumbnail_path) {
  // Designated initializers must follow the order in which the struct declares its fields, so a
  // reordering there must be repeated here.
  return ReaderBookmark{.id = new_uuid_v4(),
                        .comic_id = std::move(comic_id),
                        .chapter = std::move(chapter),
                        .image_path = std::move(image_path),
                        .thumbnail_path = std::move(thumbnail_path),
                        .created_at = utc_now()};
}

}  // namespace tolvane::domain::entities
