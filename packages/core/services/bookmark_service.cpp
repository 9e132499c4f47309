/*
 * Adds and deletes page bookmarks, each a repository row with a small picture file beside it.
 * Adding first looks for a bookmark already stored, then reads the page, writes the picture and
 * inserts the row last, so no row is added before its picture was written. Deleting goes the other
 * way, row first, so a failure with the file leaves at worst a stray picture. The insert's answer,
 * not the first look, decides between two simultaneous adds.
 */
#include "core/services/bookmark_service.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/services/internal/page_thumbnail.hpp"
#include "core/services/thumbnail_service.hpp"
#include "platform/logging/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/text/utf8.hpp"

namespace tolvane::core::services {

namespace {

using domain::entities::ReaderBookmark;
using platform::runtime::Task;

// Removes a picture file; none there is success. unlink, not remove: a folder at a picture's
// path is never ours to delete. Blocking.
std::expected<void, std::string> remove_picture(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return std::unexpected(std::generic_category().message(errno));
}

}  // namespace

// Compares the path exactly and returns the first match. The pointer goes into the caller's
// vector, so that must outlive it; `add` therefore keeps each result in a named local.
const ReaderBookmark* find_reader_bookmark(const std::vector<ReaderBookmark>& bookmarks,
                                           std::string_view image_path) {
  for (const ReaderBookmark& bookmark : bookmarks) {
    if (bookmark.image_path == image_path) return &bookmark;
  }
  return nullptr;
}

BookmarkService::BookmarkService(persistence::repositories::ReaderBookmarkRepository bookmark_repo,
                                 ReaderService reader_service, std::string thumbnail_dir)
    : bookmark_repo_(std::move(bookmark_repo)),
      reader_service_(std::move(reader_service)),
      thumbnail_dir_(std::move(thumbnail_dir)) {
  // Uses the member, as the parameter has been moved from by now.
  create_thumbnail_folder(thumbnail_dir_);
}

Task<std::expected<ReaderBookmark, std::string>> BookmarkService::add_bookmark(
    std::string comic_id, std::string chapter, std::string image_uri) const {
  // Passes a copy of the service, which the coroutine keeps in its own frame, so the task does not
  // depend on this object staying alive.
  return add(*this, std::move(comic_id), std::move(chapter), std::move(image_uri));
}

Task<std::expected<bool, std::string>> BookmarkService::delete_bookmark(std::string id) const {
  return remove(*this, std::move(id));
}

Task<std::expected<ReaderBookmark, std::string>> BookmarkService::add(BookmarkService self,
                                                                      std::string comic_id,
                                                                      std::string chapter,
                                                                      std::string image_uri) {
  using Result = std::expected<ReaderBookmark, std::string>;
  {
    // Scoped so that the list is freed before the first suspension.
    const std::vector<ReaderBookmark> stored =
        self.bookmark_repo_.get_by_chapter(comic_id, chapter);
    if (const ReaderBookmark* existing = find_reader_bookmark(stored, image_uri)) {
      co_return *existing;
    }
  }
  auto bytes = co_await internal::read_page_bytes(self.reader_service_, image_uri);
  if (!bytes) co_return Result(std::unexpected(std::move(bytes.error())));

  // Created with an empty picture path because the file name is built from the new bookmark's id;
  // the path is filled in once the picture is written.
  ReaderBookmark bookmark = ReaderBookmark::create(comic_id, chapter, image_uri, "");
  // The row keeps whole seconds: the record handed back is the one stored.
  bookmark.created_at = std::chrono::floor<std::chrono::seconds>(bookmark.created_at);
  const std::filesystem::path path =
      std::filesystem::path(self.thumbnail_dir_) / fmt::format("bookmark_{}.webp", bookmark.id);
  auto written = co_await internal::write_page_thumbnail(std::move(*bytes),
                                                         kBookmarkThumbnailSize, path);
  if (!written) co_return Result(std::unexpected(std::move(written.error())));

  bookmark.thumbnail_path = platform::text::to_utf8_lossy(path.native());
  // There are three outcomes: true for a stored row, false when the row was not added, and an
  // error.
  const persistence::Result<bool> inserted = self.bookmark_repo_.add(bookmark);
  if (inserted && *inserted) co_return bookmark;

  // Nothing of this bookmark was stored: its picture goes. Off the worker, as every file call.
  auto discard = [path] { (void)remove_picture(path); };
  // Awaited before returning, so the picture's removal has been tried by the time the caller gets
  // an answer. Its own failure is ignored, so that the insert's outcome is what gets reported.
  auto removing = platform::runtime::spawn_blocking(std::move(discard));
  (void)co_await std::move(removing);
  if (!inserted) co_return Result(std::unexpected(inserted.error()));

  // The page was bookmarked meanwhile (two choices of one page at once): the stored one counts.
  const std::vector<ReaderBookmark> stored = self.bookmark_repo_.get_by_chapter(comic_id, chapter);
  // This bookmark comes from the other add, so its id and picture differ from those made here.
  if (const ReaderBookmark* existing = find_reader_bookmark(stored, image_uri)) {
    co_return *existing;
  }
  // The row that kept this one out was deleted meanwhile, or could not be read back.
  co_return Result(
      std::unexpected(std::string("Failed to add reader bookmark: the bookmark was not stored")));
}

Task<std::expected<bool, std::string>> BookmarkService::remove(BookmarkService self,
                                                               std::string id) {
  using Result = std::expected<bool, std::string>;
  // Read before the delete, since the picture's path is known only from the row.
  const std::optional<ReaderBookmark> bookmark = self.bookmark_repo_.get_by_id(id);
  if (!bookmark) co_return false;
  const persistence::Result<bool> deleted = self.bookmark_repo_.delete_bookmark(id);
  if (!deleted) co_return Result(std::unexpected(deleted.error()));
  // The row vanished between the read and the delete, so this call deleted nothing and leaves the
  // picture alone.
  if (!*deleted) co_return false;
  if (bookmark->thumbnail_path.empty()) co_return true;

  // The path is captured by value, so the job running on another thread shares nothing with this
  // frame.
  auto job = [path = std::filesystem::path(bookmark->thumbnail_path)] {
    return remove_picture(path);
  };
  auto removing = platform::runtime::spawn_blocking(std::move(job));
  auto removed = co_await std::move(removing);
  std::string failure;
  // Two layers can fail: the outer result is that of the blocking task itself, the inner one that
  // of the unlink.
  if (!removed) {
    failure = removed.error().message;
  } else if (!*removed) {
    failure = removed->error();
  }
  if (!failure.empty()) {
    platform::logging::log_warn(kBookmarkServiceTarget,
                                "[BookmarkService] failed to remove thumbnail {}: {}",
                                bookmark->thumbnail_path, failure);
  }
  // Still true after a failed unlink, because the row is gone and the bookmark with it.
  co_return true;
}

}  // namespace tolvane::core::services
