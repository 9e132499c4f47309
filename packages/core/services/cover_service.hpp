#pragma once

// `CoverService`: a comic's cover "{id}.webp" made from a page the reader shows, in the
// thumbnail folder. The reader window's actions run its operations; the service container
// builds it once and shares it.

#include <string>

#include "core/services/reader_service.hpp"
#include "persistence/repositories/comic_repository.hpp"

namespace tolvane::core::services {

class CoverService {
 public:
  // Creates `thumbnail_dir` with any missing parents; a failure is ignored (writing a cover
  // fails later with its own text). `reader_service` is a copy with the archive unlocker
  // installed, sharing the caches and limits of every other copy. Blocks on the folder.
  CoverService(persistence::repositories::ComicRepository comic_repo, ReaderService reader_service,
               std::string thumbnail_dir);

  [[nodiscard]] const persistence::repositories::ComicRepository& comic_repo() const {
    return comic_repo_;
  }
  [[nodiscard]] const ReaderService& reader_service() const { return reader_service_; }
  [[nodiscard]] const std::string& thumbnail_dir() const { return thumbnail_dir_; }

 private:
  persistence::repositories::ComicRepository comic_repo_;
  ReaderService reader_service_;
  std::string thumbnail_dir_;
};

}  // namespace tolvane::core::services
