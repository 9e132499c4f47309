#pragma once

// `CoverService`: a comic's cover "{id}.webp" made from a page the reader shows, in the
// thumbnail folder. The reader window's actions run its operations; the service container
// builds it once and shares it.
//
// A light handle: its operation runs on a copy, so its task owns what it uses. Decoding,
// resampling, encoding and the file write run on the runtime's blocking pool; the repository
// calls are made from the task itself.

#include <cstdint>
#include <expected>
#include <string>

#include "core/services/reader_service.hpp"
#include "persistence/repositories/comic_repository.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::core::services {

// A cover set from a page: the page fitted within this box.
inline constexpr std::uint32_t kPageCoverSize = 300;

class CoverService {
 public:
  // Creates `thumbnail_dir` with any missing parents; a failure is ignored (writing a cover
  // fails later with its own text). `reader_service` is a copy with the archive unlocker
  // installed, sharing the caches and limits of every other copy. Blocks on the folder.
  CoverService(persistence::repositories::ComicRepository comic_repo, ReaderService reader_service,
               std::string thumbnail_dir);

  // Makes page `image_uri` the cover of comic `comic_id`: the page fitted within 300 x 300 as
  // lossless WebP replaces "{id}.webp" atomically (owner-only), and the comic's thumbnail_path
  // names it; its cover_path stays. Only ids of UUID form name files. Fails with "Comic not
  // found", "Failed to load image data", "Image data is empty", "Failed to load image: {}",
  // "Failed to encode thumbnail: {}", "spawn_blocking error: {}", "Failed to write thumbnail: {}"
  // or the repository's text (the new file then stays). A task.
  [[nodiscard]] platform::runtime::Task<std::expected<void, std::string>> set_cover(
      std::string comic_id, std::string image_uri) const;

  [[nodiscard]] const persistence::repositories::ComicRepository& comic_repo() const {
    return comic_repo_;
  }
  [[nodiscard]] const ReaderService& reader_service() const { return reader_service_; }
  [[nodiscard]] const std::string& thumbnail_dir() const { return thumbnail_dir_; }

 private:
  static platform::runtime::Task<std::expected<void, std::string>> set(CoverService self,
                                                                       std::string comic_id,
                                                                       std::string image_uri);

  persistence::repositories::ComicRepository comic_repo_;
  ReaderService reader_service_;
  std::string thumbnail_dir_;
};

}  // namespace tolvane::core::services
