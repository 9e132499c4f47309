/*
 * Turns a comic into a WebP file on disk. Public calls that return a task start static coroutines
 * which take the service, or just its registry, by value, so the work does not depend on the
 * handle it was started from. Generation searches the folder tree for a cover's raw bytes, passes
 * them through the shared decoded-image cache, then encodes and writes in two separate blocking
 * jobs. The search reports its failures in the log and yields none, while generation hands back an
 * error text. Ids are checked before they become part of a path.
 */
#include "core/services/thumbnail_service.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/services/reader_service.hpp"
#include "domain/entities/uuid.hpp"
#include "domain/vfs/natural_order.hpp"
#include "infrastructure/image/thumbnail.hpp"
#include "platform/files/atomic_replace.hpp"
#include "platform/folders/known_folders.hpp"
#include "platform/logging/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/text/lower_case.hpp"
#include "platform/text/utf8.hpp"

namespace tolvane::core::services {

namespace {

using namespace tolvane::platform::logging;
using domain::vfs::VfsRegistry;
using domain::vfs::VfsUri;
using platform::runtime::Task;
using platform::text::lower_case;
using Bytes = ThumbnailService::Bytes;

constexpr std::string_view kTarget = kThumbnailServiceTarget;
constexpr std::string_view kInvalidId = "invalid comic id";
// A thumbnail is written in one call; a temporary file this old belongs to no write under way.
constexpr std::chrono::seconds kLeftWriteAge{60};

// The constructor passes age 0, which takes even the newest leftovers and so must run before this
// service's first write. A sweep during the service's life passes kLeftWriteAge instead.
void remove_left_writes_older_than(const std::string& folder, std::chrono::seconds age) {
  const std::size_t removed = platform::files::remove_left_temporary_files(folder, age);
  if (removed > 0) log_info(kTarget, "Removed {} unfinished thumbnail files", removed);
}

// A URI without a file name gives an empty string. That matches no cover fragment, so such an
// image can still be picked as the first one but not by its name.
std::string file_name_of(const VfsUri& uri) {
  const std::optional<std::string_view> name = uri.file_name();
  return name ? std::string(*name) : std::string();
}

// The children of one listed folder, by kind, in listing order.
struct Children {
  std::vector<VfsUri> images;
  std::vector<VfsUri> folders;
  std::vector<VfsUri> containers;
};

// Each child's metadata in turn, one request at a time; a child whose metadata fails is left out.
Task<Children> classify_children(const VfsRegistry& registry, std::vector<VfsUri> listed,
                                 std::uint32_t depth) {
  // `registry` is a plain reference held across suspensions: the caller's frame must keep the
  // registry alive until this task ends, which find_cover does through its own copy of the
  // service.
  Children children;
  for (VfsUri& child : listed) {
    auto metadata = co_await registry.metadata(child);
    if (!metadata) {
      log_warn(kTarget, "find_cover_recursive[{}]: meta failed for child {}: {}", depth,
               child.redacted(), metadata.error());
      continue;
    }
    // The folder test comes first, so a directory named "page.jpg" is searched as a folder and not
    // read as an image. A file that is neither image nor container is dropped without a log line.
    if (metadata->is_dir) {
      children.folders.push_back(std::move(child));
    } else if (child.is_image()) {
      children.images.push_back(std::move(child));
    } else if (child.is_container()) {
      children.containers.push_back(std::move(child));
    }
  }
  co_return children;
}

}  // namespace

std::string default_thumbnail_dir() {
  const std::optional<std::filesystem::path> data = platform::folders::local_app_data();
  if (!data) return "thumbnails";
  return platform::text::to_utf8_lossy(
      (*data / platform::folders::kProductFolder / "thumbnails").native());
}

void create_thumbnail_folder(const std::string& dir) {
  std::error_code error;
  // The error_code overload reports a failure without throwing, and a folder that already exists
  // is no error.
  std::filesystem::create_directories(dir, error);
  if (error) log_warn(kTarget, "could not create the thumbnail folder {}: {}", dir, error.message());
}

ThumbnailService::ThumbnailService(std::string thumbnail_dir,
                                   std::shared_ptr<ImageCacheService> image_cache,
                                   std::shared_ptr<const VfsRegistry> registry)
    : thumbnail_dir_(std::move(thumbnail_dir)),
      image_cache_(std::move(image_cache)),
      registry_(std::move(registry)) {
  // The parameter has been moved from by now, so the body must use the member. The folder is
  // created before it is swept.
  create_thumbnail_folder(thumbnail_dir_);
  remove_left_writes_older_than(thumbnail_dir_, std::chrono::seconds(0));
}

void ThumbnailService::remove_left_writes() const {
  remove_left_writes_older_than(thumbnail_dir_, kLeftWriteAge);
}

// Joins the id unchecked: "../x" would give a path outside the thumbnail folder. A caller must
// therefore pass is_uuid_text first, as the three present ones do.
std::filesystem::path ThumbnailService::file_path(std::string_view comic_id) const {
  return std::filesystem::path(thumbnail_dir_) / fmt::format("{}.webp", comic_id);
}

std::optional<std::string> ThumbnailService::thumbnail_path(std::string_view comic_id) const {
  if (!domain::entities::is_uuid_text(comic_id)) return std::nullopt;
  return file_path(comic_id).string();
}

std::expected<void, std::string> ThumbnailService::delete_thumbnail(
    std::string_view comic_id) const {
  if (!domain::entities::is_uuid_text(comic_id)) {
    return std::unexpected(fmt::format("Failed to delete thumbnail: {}", kInvalidId));
  }
  const std::filesystem::path path = file_path(comic_id);
  std::error_code error;
  // Only what is there at all is removed; a link counts as itself, not as what it names.
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  // A missing file can show up as an error code or as a not_found status, so both are tested.
  if (error || !std::filesystem::exists(status)) return {};
  // unlink, not remove: a folder under a thumbnail's name is never ours to delete.
  if (::unlink(path.c_str()) != 0) {
    return std::unexpected(
        fmt::format("Failed to delete thumbnail: {}", std::generic_category().message(errno)));
  }
  return {};
}

// Not a coroutine itself: it copies the service into the static one. A member coroutine would keep
// just the `this` pointer and break if the handle were destroyed before the task ended.
Task<std::expected<std::string, std::string>> ThumbnailService::generate_thumbnail(
    std::string comic_id, VfsUri comic_uri, std::uint32_t size) const {
  return generate(*this, std::move(comic_id), std::move(comic_uri), size);
}

Task<std::expected<std::string, std::string>> ThumbnailService::generate(ThumbnailService self,
                                                                         std::string comic_id,
                                                                         VfsUri comic_uri,
                                                                         std::uint32_t size) {
  using Result = std::expected<std::string, std::string>;
  // Checked before any read, so a bad id does not cost a cover search.
  if (!domain::entities::is_uuid_text(comic_id)) {
    co_return Result(std::unexpected(fmt::format("Failed to write thumbnail: {}", kInvalidId)));
  }
  // A container comic is a single file with nothing to list, so the search starts at the root
  // inside it; a folder comic is searched as it stands.
  const VfsUri root =
      comic_uri.is_container() ? domain::vfs::container_root_uri(comic_uri) : comic_uri;
  // `self` is copied here, not moved, because the cache and the file path are still needed after
  // the search.
  std::optional<Bytes> cover = co_await find_cover(self, root, 0);
  if (!cover) co_return Result(std::unexpected("Failed to get cover image"));

  auto bytes = std::make_shared<const Bytes>(std::move(*cover));
  ImageDecoder decoder = [size](std::span<const std::uint8_t> encoded) {
    return infrastructure::image::decode_for_thumbnail(encoded, size, size);
  };
  // The key is the comic's URI, not that of the cover found. This lets forget_cover drop the entry
  // from the comic alone, without repeating the search.
  auto image = co_await self.image_cache_->get_or_decode(comic_uri.to_string(), std::move(bytes),
                                                         std::move(decoder));
  if (!image) {
    co_return Result(
        std::unexpected(fmt::format("Failed to decode cover image: {}", image.error())));
  }

  auto encode = [image = std::move(*image), size] {
    return infrastructure::image::make_thumbnail(*image, size, size);
  };
  auto encoded = co_await platform::runtime::spawn_blocking(std::move(encode));
  // Two layers can fail: the outer result tells whether the blocking job ran to its end, the inner
  // one whether the encoder succeeded. The write below is unpacked the same way.
  if (!encoded) co_return Result(std::unexpected(blocking_task_failure_text(encoded.error())));
  if (!*encoded) co_return Result(std::unexpected(std::move(encoded->error())));

  // The write job gets its own copy of the path, since this one is still returned at the end.
  std::filesystem::path path = self.file_path(comic_id);
  // Owner-only also means a link planted at the name is replaced, never followed.
  auto write = [path, webp = std::move(**encoded)] {
    return platform::files::replace_file_atomically(
        path, std::string_view(reinterpret_cast<const char*>(webp.data()), webp.size()),
        platform::files::ReplacedFileMode::OwnerOnly);
  };
  auto written = co_await platform::runtime::spawn_blocking(std::move(write));
  if (!written) {
    co_return Result(std::unexpected(
        fmt::format("Failed to write thumbnail: {}", blocking_task_failure_text(written.error()))));
  }
  if (!*written) {
    co_return Result(
        std::unexpected(fmt::format("Failed to write thumbnail: {}", written->error())));
  }
  log_debug(kTarget, "Generated thumbnail for {} from {}", comic_id, comic_uri.redacted());
  co_return path.string();
}

void ThumbnailService::forget_cover(const VfsUri& comic_uri) const {
  // Must build the same key text as `generate`, or the entry would not be found.
  image_cache_->remove(comic_uri.to_string());
}

Task<std::optional<Bytes>> ThumbnailService::find_cover_recursive(VfsUri uri,
                                                                  std::uint32_t depth) const {
  return find_cover(*this, std::move(uri), depth);
}

// Handles one folder and calls itself for at most one child, so the search follows a single path
// down and does not spread over the tree. Started at depth 0 with kMaxCoverDepth 4, it lists
// folders at depths 0 to 3; one reached at depth 4 costs its metadata request and gives none.
Task<std::optional<Bytes>> ThumbnailService::find_cover(ThumbnailService self, VfsUri uri,
                                                        std::uint32_t depth) {
  const VfsRegistry& registry = *self.registry_;
  auto metadata = co_await registry.metadata(uri);
  if (!metadata) {
    log_warn(kTarget, "find_cover_recursive[{}]: meta failed for {}: {}", depth, uri.redacted(),
             metadata.error());
    co_return std::nullopt;
  }
  // The metadata is asked for first, so a too-deep folder still costs that one request.
  if (!metadata->is_dir || depth >= kMaxCoverDepth) co_return std::nullopt;

  auto listed = co_await registry.list(uri);
  if (!listed) {
    log_warn(kTarget, "find_cover_recursive[{}]: list failed for {}: {}", depth, uri.redacted(),
             listed.error());
    co_return std::nullopt;
  }
  Children children = co_await classify_children(registry, std::move(*listed), depth);

  // Sorting would destroy a reading order the provider keeps. It has to happen before the names
  // are lowered, because `lowered_names[i]` belongs to `children.images[i]`.
  if (!registry.preserves_order(uri)) domain::vfs::sort_by_file_name(children.images);
  std::vector<std::string> lowered_names;
  lowered_names.reserve(children.images.size());
  for (const VfsUri& image : children.images)
    lowered_names.push_back(lower_case(file_name_of(image)));
  // Fragments form the outer loop, so their preference beats the order of the images: with
  // "001.jpg" and "Back_Cover.jpg", "cover" is tried first and picks the second file. Names are
  // lowered because the fragments are lower case.
  for (const std::string_view fragment : kCoverCandidates) {
    for (std::size_t i = 0; i < children.images.size(); ++i) {
      if (lowered_names[i].find(fragment) == std::string::npos) continue;
      // A match that cannot be read does not end the search; the next match is tried, then the
      // next fragment.
      if (auto bytes = co_await read_whole(self.registry_, children.images[i])) co_return bytes;
      log_warn(kTarget, "find_cover_recursive[{}]: failed to read cover candidate {}", depth,
               children.images[i].redacted());
    }
  }
  // Reached when no name matched or no matching image could be read. If this read fails too, the
  // search still goes on into a child.
  if (!children.images.empty()) {
    if (auto bytes = co_await read_whole(self.registry_, children.images.front())) co_return bytes;
    log_warn(kTarget, "find_cover_recursive[{}]: failed to read first image {}", depth,
             children.images.front().redacted());
  }

  // Only the first sub-folder, or failing that the first container, is ever entered.
  if (!children.folders.empty()) {
    domain::vfs::sort_by_file_name(children.folders);
    // `self` is given away, so nothing in this frame may use the registry afterwards; the nested
    // call's copy keeps it alive. Its answer is final: an empty result does not lead on to a
    // sibling folder or a container.
    co_return co_await find_cover(std::move(self), std::move(children.folders.front()), depth + 1);
  }
  // Considered when there is no sub-folder at all. Entering a container counts as one level, like
  // entering a folder.
  if (!children.containers.empty()) {
    domain::vfs::sort_by_file_name(children.containers);
    co_return co_await find_cover(
        std::move(self), domain::vfs::container_root_uri(children.containers.front()), depth + 1);
  }
  log_debug(kTarget, "find_cover_recursive[{}]: no images found in {}", depth, uri.redacted());
  co_return std::nullopt;
}

Task<std::optional<Bytes>> ThumbnailService::read_uri_data(VfsUri uri) const {
  return read_whole(registry_, std::move(uri));
}

// Takes the shared pointer by value so that the coroutine's frame owns the registry while the file
// is opened and read, whatever happens to the service.
Task<std::optional<Bytes>> ThumbnailService::read_whole(std::shared_ptr<const VfsRegistry> registry,
                                                        VfsUri uri) {
  auto file = co_await registry->open(uri);
  if (!file) {
    log_warn(kTarget, "read_uri_data: open failed for {}: {}", uri.redacted(), file.error());
    co_return std::nullopt;
  }
  // The reader's capped read: one huge file named like an image must not take all memory.
  auto bytes = co_await read_page_file(std::move(*file));
  if (!bytes) {
    log_warn(kTarget, "read_uri_data: read_all failed for {}: {}", uri.redacted(), bytes.error());
    co_return std::nullopt;
  }
  co_return std::move(*bytes);
}

}  // namespace tolvane::core::services
