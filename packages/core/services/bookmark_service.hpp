#pragma once

// `BookmarkService`: the reader's bookmarks with their pictures "bookmark_{id}.webp", kept in
// the thumbnail folder beside the comic covers. The reader window's actions run its operations;
// the service container builds it once and shares it.

#include <string>

#include "core/services/reader_service.hpp"
#include "persistence/repositories/reader_bookmark_repository.hpp"

namespace tolvane::core::services {

class BookmarkService {
 public:
  // Creates `thumbnail_dir` with any missing parents; a failure is ignored (writing a picture
  // fails later with its own text). `reader_service` is a copy that shares the caches and limits
  // of every other copy; the pictures' page bytes are read through it. Blocks on the folder.
  BookmarkService(persistence::repositories::ReaderBookmarkRepository bookmark_repo,
                  ReaderService reader_service, std::string thumbnail_dir);

  [[nodiscard]] const persistence::repositories::ReaderBookmarkRepository& bookmark_repo() const {
    return bookmark_repo_;
  }
  [[nodiscard]] const ReaderService& reader_service() const { return reader_service_; }
  [[nodiscard]] const std::string& thumbnail_dir() const { return thumbnail_dir_; }

 private:
  persistence::repositories::ReaderBookmarkRepository bookmark_repo_;
  ReaderService reader_service_;
  std::string thumbnail_dir_;
};

}  // namespace tolvane::core::services
