#include "core/services/comic_files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "domain/entities/comic.hpp"
#include "domain/entities/source.hpp"
#include "platform/text/path_text.hpp"

namespace tolvane::core::services {
namespace {

namespace fs = std::filesystem;
using domain::entities::Comic;
using domain::entities::Source;

constexpr std::string_view kFailed = "Failed to delete comic files: ";

std::unexpected<std::string> failed(std::string_view reason) {
  return std::unexpected(std::string(kFailed) + std::string(reason));
}

// Why the relative path may not be removed, if it may not: the path join would take an absolute
// one as the whole path, ".." climbs out, and an empty one is the source folder (a split whose
// removal failed leaves such a comic behind).
std::optional<std::string_view> refusal_of(const std::string& relative_path) {
  const fs::path relative(relative_path);
  if (relative.has_root_path()) return "the comic's path leaves its source folder";
  for (const fs::path& part : relative) {
    if (part == "..") return "the comic's path leaves its source folder";
  }
  const fs::path normal = relative.lexically_normal();
  if (normal.empty() || normal == ".") return "the comic's path is its source folder";
  return std::nullopt;
}

fs::file_type type_of(mode_t mode) {
  if (S_ISDIR(mode)) return fs::file_type::directory;
  if (S_ISLNK(mode)) return fs::file_type::symlink;
  if (S_ISREG(mode)) return fs::file_type::regular;
  return fs::file_type::unknown;
}

}  // namespace

std::expected<fs::file_type, std::error_code> look_up_without_following(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0)
    return std::unexpected(std::error_code(errno, std::generic_category()));
  return type_of(info.st_mode);
}

std::expected<void, std::string> delete_comic_files(
    const persistence::repositories::ComicRepository& comic_repo,
    const persistence::repositories::SourceRepository& source_repo, const std::string& comic_id,
    const PathLookUp& look_up) {
  const std::optional<Comic> comic = comic_repo.get_by_id(comic_id);
  if (!comic) return std::unexpected(std::string("Comic not found"));
  const std::optional<Source> source = source_repo.get_by_id(comic->source_id);
  if (!source) return std::unexpected(std::string("Source not found"));
  // A remote source's path is an address, not a folder of this machine.
  if (source->source_type != domain::entities::SourceType::Local) {
    return failed("the comic is not in a local folder");
  }
  if (const auto refusal = refusal_of(comic->relative_path)) return failed(*refusal);

  // Without a trailing separator: "Linked/" would make lstat and remove_all go through the link
  // at its end and empty the target.
  fs::path relative = platform::text::system_path(comic->relative_path).lexically_normal();
  if (!relative.has_filename()) relative = relative.parent_path();
  const fs::path path = platform::text::system_path(source->path) / relative;
  const auto type = look_up(path);
  if (!type) {
    // Gone already: only the row is left to remove. Anything else (no permission, an I/O
    // error) may leave the files there, so the row stays to say so.
    const std::error_code error = type.error();
    if (error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
      return failed(error.message());
    }
  } else {
    std::error_code error;
    // Neither follows a link: remove_all takes a link inside the folder as an entry of its own.
    if (*type == fs::file_type::directory) {
      (void)fs::remove_all(path, error);
    } else {
      (void)fs::remove(path, error);
    }
    if (error) return failed(error.message());
  }
  return comic_repo.delete_comic(comic_id);
}

}  // namespace tolvane::core::services
