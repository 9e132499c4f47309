/*
 * Makes a cover in a fixed order: check the comic and its id, read the page, write the picture,
 * and last store its path. A step that fails ends the task with its error, so the row is changed
 * only after the file is in place.
 */
#include "core/services/cover_service.hpp"

#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "core/services/internal/page_thumbnail.hpp"
#include "core/services/thumbnail_service.hpp"
#include "domain/entities/uuid.hpp"
#include "platform/text/utf8.hpp"

namespace tolvane::core::services {

using platform::runtime::Task;

CoverService::CoverService(persistence::repositories::ComicRepository comic_repo,
                           ReaderService reader_service, std::string thumbnail_dir)
    : comic_repo_(std::move(comic_repo)),
      reader_service_(std::move(reader_service)),
      thumbnail_dir_(std::move(thumbnail_dir)) {
  create_thumbnail_folder(thumbnail_dir_);
}

Task<std::expected<void, std::string>> CoverService::set_cover(std::string comic_id,
                                                               std::string image_uri) const {
  // A coroutine on the member itself would keep only a pointer to this object. The static one
  // takes the service by value, so the copy lives as long as the task.
  return set(*this, std::move(comic_id), std::move(image_uri));
}

Task<std::expected<void, std::string>> CoverService::set(CoverService self, std::string comic_id,
                                                         std::string image_uri) {
  using Result = std::expected<void, std::string>;
  if (!self.comic_repo_.get_by_id(comic_id)) {
    co_return Result(std::unexpected(std::string("Comic not found")));
  }
  // The id names a file in the thumbnail folder.
  if (!domain::entities::is_uuid_text(comic_id)) {
    // Refused before any page is read or path built: an id holding "/" or ".." would otherwise
    // point the file outside the thumbnail folder.
    co_return Result(std::unexpected(std::string("Failed to write thumbnail: invalid comic id")));
  }
  auto bytes = co_await internal::read_page_bytes(self.reader_service_, std::move(image_uri));
  if (!bytes) co_return Result(std::unexpected(std::move(bytes.error())));

  const std::filesystem::path path =
      std::filesystem::path(self.thumbnail_dir_) / fmt::format("{}.webp", comic_id);
  auto written = co_await internal::write_page_thumbnail(std::move(*bytes), kPageCoverSize, path);
  if (!written) co_return Result(std::unexpected(std::move(written.error())));

  // The update takes path and id pairs; here there is one. Storing the path last means a failed
  // write leaves the comic's earlier thumbnail_path untouched.
  const persistence::Result<void> updated = self.comic_repo_.update_thumbnails(
      {{platform::text::to_utf8_lossy(path.native()), comic_id}});
  if (!updated) co_return Result(std::unexpected(updated.error()));
  co_return Result();
}

}  // namespace tolvane::core::services
