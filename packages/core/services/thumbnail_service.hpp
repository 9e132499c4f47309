#pragma once

// `ThumbnailService`: the cover thumbnails of the library. For a comic it finds the cover image
// through the VFS (cover discovery), decodes it through the shared decoded-image cache, fits it
// into a square box, and writes it as lossless WebP to "{id}.webp" in the thumbnail folder.
//
// A light handle: copies share the cache and the registry; its tasks keep what they use alive.
// Any thread and any number of tasks may use it at once; it takes no lock of its own. Decoding,
// resampling, encoding and file writes run on the runtime's blocking pool, never on a worker.
//
// Comic ids name files, so only ids of UUID form are accepted: any other fails with "invalid
// comic id" and touches nothing. A thumbnail replaces the old file atomically (a unique temporary
// file renamed over it), so a crash or two generations at once never leave a partial file.
//
// Cover discovery never fails: every VFS or I/O failure is logged under kThumbnailServiceTarget
// (URIs only in their credential-free form) and the search goes on or ends with no result.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/image_cache_service.hpp"
#include "domain/vfs/vfs_registry.hpp"
#include "domain/vfs/vfs_uri.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::core::services {

inline constexpr std::string_view kThumbnailServiceTarget =
    "tolvane_core::services::thumbnail_service";

// Name fragments that make an image the cover, in order of preference ("封面" is "cover").
inline constexpr std::array<std::string_view, 7> kCoverCandidates = {
    "cover", "folder", "front", "封面", "thumbnail", "001", "0001"};
// Folders reached at this depth or deeper are not listed.
inline constexpr std::uint32_t kMaxCoverDepth = 4;

// `<LocalAppData>/tolvane/thumbnails`, or the relative "thumbnails" (against the working folder)
// when there is no local data folder; as text, characters without a Unicode form replaced by
// U+FFFD.
[[nodiscard]] std::string default_thumbnail_dir();

// Creates the thumbnail folder `dir` with any missing parents. A failure only makes the writes
// into it fail later, so it is logged as a warning and otherwise ignored. Blocks on the folder.
void create_thumbnail_folder(const std::string& dir);

class ThumbnailService {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // Creates `thumbnail_dir` and its missing parents; a failure is logged and left to the writes,
  // which then fail with their own text. Then removes every temporary file that a write cut off
  // by a killed process left there: nothing writes into the folder before its service exists.
  // `registry` is where every read goes. Blocks on the folder.
  ThumbnailService(std::string thumbnail_dir, std::shared_ptr<ImageCacheService> image_cache,
                   std::shared_ptr<const domain::vfs::VfsRegistry> registry);

  // Writes the thumbnail of the comic at `comic_uri` (its folder or container file), fitted into
  // `size` x `size`, and gives its path. The cover is searched from the container's root or the
  // folder, and decoded into the image cache under the comic URI's text (a JPEG reduced while
  // decoded as far as the box allows; a cached image serves later generations as it is, also for
  // a larger box). Fails with "Failed to get cover image", "Failed to decode
  // cover image: {}", "Failed to encode thumbnail: {}", "Failed to write thumbnail: {}" or the
  // blocking-task failure text; on every failure the older file stays as it was. A task.
  [[nodiscard]] platform::runtime::Task<std::expected<std::string, std::string>> generate_thumbnail(
      std::string comic_id, domain::vfs::VfsUri comic_uri, std::uint32_t size) const;

  // Lets go of the cover that `generate_thumbnail` decoded into the image cache for the comic at
  // `comic_uri`.
  void forget_cover(const domain::vfs::VfsUri& comic_uri) const;

  // `thumbnail_dir` joined with "{id}.webp", whether or not the file exists; none for an id not
  // of UUID form.
  [[nodiscard]] std::optional<std::string> thumbnail_path(std::string_view comic_id) const;

  // Removes the comic's thumbnail file; nothing there is success. Fails with "Failed to delete
  // thumbnail: {}" and the system's text (a folder at the path is never removed). Blocking: one
  // file-system call on the calling thread.
  [[nodiscard]] std::expected<void, std::string> delete_thumbnail(std::string_view comic_id) const;

  // The bytes of the cover image under the folder `uri` at `depth`: an image whose name holds a
  // candidate fragment, else the first image in natural order (listing order where the provider
  // keeps its reading order), else the search of the first sub-folder, else of the first
  // container's root, one level deeper. None when nothing readable is found. A task.
  [[nodiscard]] platform::runtime::Task<std::optional<Bytes>> find_cover_recursive(
      domain::vfs::VfsUri uri, std::uint32_t depth) const;

  // All bytes of the file at `uri`, read whole (files over 1 GiB are refused unread); none,
  // logged, when it cannot be opened or read. A task.
  [[nodiscard]] platform::runtime::Task<std::optional<Bytes>> read_uri_data(
      domain::vfs::VfsUri uri) const;

  // Removes the temporary files of the folder that no write can still be using: those a minute
  // old or more. For the end of a scan, whose writes have all ended. Blocks on the folder.
  void remove_left_writes() const;

  [[nodiscard]] const std::string& thumbnail_dir() const { return thumbnail_dir_; }
  [[nodiscard]] const std::shared_ptr<ImageCacheService>& image_cache() const {
    return image_cache_;
  }

 private:
  // The operations run on a copy of the service, so that their tasks own what they use.
  static platform::runtime::Task<std::expected<std::string, std::string>> generate(
      ThumbnailService self, std::string comic_id, domain::vfs::VfsUri comic_uri,
      std::uint32_t size);
  static platform::runtime::Task<std::optional<Bytes>> find_cover(ThumbnailService self,
                                                                  domain::vfs::VfsUri uri,
                                                                  std::uint32_t depth);
  static platform::runtime::Task<std::optional<Bytes>> read_whole(
      std::shared_ptr<const domain::vfs::VfsRegistry> registry, domain::vfs::VfsUri uri);

  [[nodiscard]] std::filesystem::path file_path(std::string_view comic_id) const;

  std::string thumbnail_dir_;
  std::shared_ptr<ImageCacheService> image_cache_;
  std::shared_ptr<const domain::vfs::VfsRegistry> registry_;
};

}  // namespace tolvane::core::services
