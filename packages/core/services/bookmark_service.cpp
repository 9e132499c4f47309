#include "core/services/bookmark_service.hpp"

#include <utility>

#include "core/services/thumbnail_service.hpp"

namespace tolvane::core::services {

BookmarkService::BookmarkService(persistence::repositories::ReaderBookmarkRepository bookmark_repo,
                                 ReaderService reader_service, std::string thumbnail_dir)
    : bookmark_repo_(std::move(bookmark_repo)),
      reader_service_(std::move(reader_service)),
      thumbnail_dir_(std::move(thumbnail_dir)) {
  create_thumbnail_folder(thumbnail_dir_);
}

}  // namespace tolvane::core::services
