#pragma once

// `BookmarkService`: the reader's bookmarks with their pictures "bookmark_{id}.webp", kept in
// the thumbnail folder beside the comic covers. The reader window's actions run its operations;
// the service container builds it once and shares it.
//
// A light handle: its operations run on a copy, so their tasks own what they use. Decoding,
// resampling, encoding and every file write or removal run on the runtime's blocking pool; the
// repository calls are made from the task itself. Errors are the texts the reader logs.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/reader_service.hpp"
#include "domain/entities/reader_bookmark.hpp"
#include "persistence/repositories/reader_bookmark_repository.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::core::services {

inline constexpr std::string_view kBookmarkServiceTarget =
    "tolvane_core::services::bookmark_service";

// A bookmark's picture: the page fitted within this box.
inline constexpr std::uint32_t kBookmarkThumbnailSize = 200;

// The first bookmark of `bookmarks`, in list order, whose image_path equals `image_path` byte for
// byte; null when there is none. The pointer is into `bookmarks`.
[[nodiscard]] const domain::entities::ReaderBookmark* find_reader_bookmark(
    const std::vector<domain::entities::ReaderBookmark>& bookmarks, std::string_view image_path);

class BookmarkService {
 public:
  // Creates `thumbnail_dir` with any missing parents; a failure is ignored (writing a picture
  // fails later with its own text). `reader_service` is a copy that shares the caches and limits
  // of every other copy; the pictures' page bytes are read through it. Blocks on the folder.
  BookmarkService(persistence::repositories::ReaderBookmarkRepository bookmark_repo,
                  ReaderService reader_service, std::string thumbnail_dir);

  // Bookmarks the page `image_uri` of `chapter`: the stored bookmark when the page already has
  // one (no picture made), else a new one whose picture, the page fitted within 200 x 200 as
  // lossless WebP, replaces "bookmark_{id}.webp" atomically (owner-only). When the insert fails
  // the picture is removed again; when it stores nothing because the page was bookmarked
  // meanwhile, the picture is removed and the stored bookmark given. Fails with "Failed to load
  // image data", "Image data is empty", "Failed to load image: {}", "Failed to encode thumbnail:
  // {}", "spawn_blocking error: {}", "Failed to write thumbnail: {}" or the insert's text. A task.
  [[nodiscard]] platform::runtime::Task<std::expected<domain::entities::ReaderBookmark, std::string>>
  add_bookmark(std::string comic_id, std::string chapter, std::string image_uri) const;

  // Deletes bookmark `id` and then its picture: true when a row was deleted, false when there was
  // none. A picture already gone is no error; one that cannot be removed is logged under
  // kBookmarkServiceTarget and the deletion still succeeds. Fails with the repository's text.
  // A task.
  [[nodiscard]] platform::runtime::Task<std::expected<bool, std::string>> delete_bookmark(
      std::string id) const;

  [[nodiscard]] const persistence::repositories::ReaderBookmarkRepository& bookmark_repo() const {
    return bookmark_repo_;
  }
  [[nodiscard]] const ReaderService& reader_service() const { return reader_service_; }
  [[nodiscard]] const std::string& thumbnail_dir() const { return thumbnail_dir_; }

 private:
  static platform::runtime::Task<std::expected<domain::entities::ReaderBookmark, std::string>> add(
      BookmarkService self, std::string comic_id, std::string chapter, std::string image_uri);
  static platform::runtime::Task<std::expected<bool, std::string>> remove(BookmarkService self,
                                                                          std::string id);

  persistence::repositories::ReaderBookmarkRepository bookmark_repo_;
  ReaderService reader_service_;
  std::string thumbnail_dir_;
};

}  // namespace tolvane::core::services
