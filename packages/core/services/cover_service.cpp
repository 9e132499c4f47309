#include "core/services/cover_service.hpp"

#include <utility>

#include "core/services/thumbnail_service.hpp"

namespace tolvane::core::services {

CoverService::CoverService(persistence::repositories::ComicRepository comic_repo,
                           ReaderService reader_service, std::string thumbnail_dir)
    : comic_repo_(std::move(comic_repo)),
      reader_service_(std::move(reader_service)),
      thumbnail_dir_(std::move(thumbnail_dir)) {
  create_thumbnail_folder(thumbnail_dir_);
}

}  // namespace tolvane::core::services
