#include "infrastructure/vfs/local_provider.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "infrastructure/vfs/internal/local_file.hpp"
#include "platform/logging/log.hpp"
#include "platform/mmap/memory_map.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/text/path_text.hpp"

namespace tolvane::infrastructure::vfs {
namespace {

using namespace tolvane::platform::logging;
using domain::vfs::IoError;
using domain::vfs::IoErrorKind;
using domain::vfs::LockedStream;
using domain::vfs::MmapWindow;
using domain::vfs::Task;
using domain::vfs::VfsError;
using domain::vfs::VfsFile;
using domain::vfs::VfsMetadata;
using domain::vfs::VfsResult;
using domain::vfs::VfsUri;
using platform::mmap::MemoryMap;
using platform::runtime::spawn_blocking;
using platform::runtime::TaskError;

constexpr std::string_view kLogTarget = "tolvane_infrastructure::vfs::local_provider";
constexpr std::string_view kScheme = "local";
// How much read_header reads at most of a file that reports no length.
constexpr std::size_t kUnknownLengthRead = 64 * 1024;

// Why the URI cannot name a local file, if it cannot.
std::optional<VfsError> refuse(const VfsUri& uri) {
  if (uri.scheme != kScheme) {
    return VfsError::invalid_uri(fmt::format("Expected local URI, got: {}", uri.scheme));
  }
  // The system would stop reading the path at the NUL and reach another file.
  if (uri.path.find('\0') != std::string::npos) return VfsError::not_found(uri.to_string());
  return std::nullopt;
}

VfsError from_io(IoError error, const VfsUri& uri) {
  switch (error.kind) {
    case IoErrorKind::NotFound:
      return VfsError::not_found(uri.to_string());
    case IoErrorKind::PermissionDenied:
      return VfsError::permission_denied(uri.to_string());
    default:
      return VfsError::io(std::move(error));
  }
}

VfsError from_errno(int code, const VfsUri& uri) {
  return from_io(IoError::from_errno(code), uri);
}

VfsError not_a_file(const VfsUri& uri) {
  return VfsError::not_a_file(uri.to_string());
}

template <class T>
VfsResult<T> job_result(std::expected<VfsResult<T>, TaskError> done) {
  if (!done) return std::unexpected(VfsError::io(IoError::other("background task failed")));
  return std::move(*done);
}

std::chrono::system_clock::time_point to_time_point(const timespec& time) {
  using namespace std::chrono;
  return system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(time.tv_sec) + nanoseconds(time.tv_nsec)));
}

// The folder's path is text already; only the name comes from the system.
VfsUri child_uri(const VfsUri& folder, const char* name) {
  return VfsUri::local_from_str(
      (std::filesystem::path(folder.path) / platform::text::path_text(std::string_view(name)))
          .native());
}

// `job(uri, path)` with the file-system path the URI stands for: its text's bytes.
template <class Job>
auto at_system_path(const VfsUri& uri, Job&& job) -> decltype(job(uri, std::string())) {
  return job(uri, platform::text::path_bytes(uri.path));
}

// Calls `on_entry(folder descriptor, entry)` for every entry of the folder at `path` but "." and
// "..", in the system's order, until it returns an error. Opening the folder fails by the error
// mapping, stepping through it with Io.
template <class OnEntry>
std::expected<void, VfsError> for_each_entry(const VfsUri& folder, const std::string& path,
                                             OnEntry&& on_entry) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::unexpected(from_errno(errno, folder));
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, &::closedir);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(VfsError::io(IoError::from_errno(errno)));
      return {};
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (auto step = on_entry(::dirfd(dir), *entry); !step) return step;
  }
}

VfsResult<std::vector<VfsUri>> list_folder(const VfsUri& folder, const std::string& path) {
  std::vector<VfsUri> children;
  auto listed =
      for_each_entry(folder, path, [&](int, const dirent& entry) -> std::expected<void, VfsError> {
        children.push_back(child_uri(folder, entry.d_name));
        return {};
      });
  if (!listed) return std::unexpected(std::move(listed.error()));
  return children;
}

VfsResult<std::vector<std::pair<VfsUri, VfsMetadata>>> list_folder_with_metadata(
    const VfsUri& folder, const std::string& path) {
  std::vector<std::pair<VfsUri, VfsMetadata>> children;
  auto listed =
      for_each_entry(folder, path, [&](int dir_fd, const dirent& entry) -> std::expected<void, VfsError> {
        struct stat info {};
        // Link metadata, as the listing knows it: a link is never followed.
        const bool have_info = ::fstatat(dir_fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0;
        bool is_dir = entry.d_type == DT_DIR;
        if (entry.d_type == DT_UNKNOWN) {
          // The file system gives no type in its listing: the link metadata tells it.
          if (!have_info) return std::unexpected(VfsError::io(IoError::from_errno(errno)));
          is_dir = S_ISDIR(info.st_mode);
        }
        const std::uint64_t size = have_info ? static_cast<std::uint64_t>(info.st_size) : 0;
        children.emplace_back(child_uri(folder, entry.d_name),
                              VfsMetadata{size, std::nullopt, is_dir});
        return {};
      });
  if (!listed) return std::unexpected(std::move(listed.error()));
  return children;
}

VfsResult<VfsMetadata> stat_path(const VfsUri& uri, const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(from_errno(errno, uri));
  return VfsMetadata{static_cast<std::uint64_t>(info.st_size), to_time_point(info.st_mtim),
                     S_ISDIR(info.st_mode)};
}

VfsResult<VfsFile> open_file(const VfsUri& uri, const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(from_errno(errno, uri));
  if (!S_ISREG(info.st_mode)) return std::unexpected(not_a_file(uri));
  auto map = MemoryMap::map_file(path);
  if (map) {
    const std::uint64_t length = (*map)->size();
    return VfsFile(VfsFile::Mmap{MmapWindow(std::move(*map), 0, length)});
  }
  log_warn(kLogTarget, "memory-mapping {} failed, reading it as an asynchronous stream instead: {}",
           uri.path, VfsError::io(IoError::from_error_code(map.error())));
  auto opened = internal::open_for_reading(path.c_str());
  if (!opened) return std::unexpected(from_io(std::move(opened.error()), uri));
  // Replaced by something else since the stat.
  if (!opened->regular) return std::unexpected(not_a_file(uri));
  return VfsFile(VfsFile::Stream{std::make_shared<LockedStream>(
      std::make_unique<internal::LocalFileStream>(std::move(opened->fd)))});
}

VfsResult<std::vector<std::uint8_t>> head_of_file(const VfsUri& uri, const std::string& path,
                                                  std::size_t max_bytes) {
  // Plain reads, not a map: for a few KiB, mapping, faulting in and unmapping (a TLB shootdown
  // on every core the process runs on) cost many times what the copy does.
  auto opened = internal::open_for_reading(path.c_str());
  if (!opened) return std::unexpected(from_io(std::move(opened.error()), uri));
  if (!opened->regular) return std::unexpected(not_a_file(uri));
  // As long as the file says it is (the limit at most), so that a huge limit never becomes a
  // huge buffer; a file that reports no length (a virtual one) gets a modest first read.
  const std::uint64_t expected = opened->size > 0 ? opened->size : kUnknownLengthRead;
  std::vector<std::uint8_t> head(
      static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, expected)));
  auto count = internal::read_up_to(*opened->fd, head);
  if (!count) return std::unexpected(VfsError::io(std::move(count.error())));
  head.resize(*count);
  return head;
}

}  // namespace

std::string_view LocalProvider::scheme() const {
  return kScheme;
}

bool LocalProvider::can_handle(const VfsUri& uri) const {
  return uri.scheme == kScheme;
}

Task<VfsResult<std::vector<VfsUri>>> LocalProvider::list(VfsUri uri) const {
  if (auto refused = refuse(uri)) co_return std::unexpected(std::move(*refused));
  auto job = [uri = std::move(uri)] { return at_system_path(uri, list_folder); };
  co_return job_result(co_await spawn_blocking(std::move(job)));
}

Task<VfsResult<std::vector<std::pair<VfsUri, VfsMetadata>>>> LocalProvider::list_with_metadata(
    VfsUri uri) const {
  if (auto refused = refuse(uri)) co_return std::unexpected(std::move(*refused));
  auto job = [uri = std::move(uri)] { return at_system_path(uri, list_folder_with_metadata); };
  co_return job_result(co_await spawn_blocking(std::move(job)));
}

Task<VfsResult<VfsMetadata>> LocalProvider::metadata(VfsUri uri) const {
  if (auto refused = refuse(uri)) co_return std::unexpected(std::move(*refused));
  auto job = [uri = std::move(uri)] { return at_system_path(uri, stat_path); };
  co_return job_result(co_await spawn_blocking(std::move(job)));
}

Task<VfsResult<VfsFile>> LocalProvider::open(VfsUri uri) const {
  if (auto refused = refuse(uri)) co_return std::unexpected(std::move(*refused));
  // The stat, the map and a stream's open share one blocking job; the map itself reads nothing.
  auto job = [uri = std::move(uri)] { return at_system_path(uri, open_file); };
  co_return job_result(co_await spawn_blocking(std::move(job)));
}

Task<VfsResult<std::vector<std::uint8_t>>> LocalProvider::read_header(VfsUri uri,
                                                                      std::size_t max_bytes) const {
  if (auto refused = refuse(uri)) co_return std::unexpected(std::move(*refused));
  auto job = [uri = std::move(uri), max_bytes] {
    return at_system_path(uri, [max_bytes](const VfsUri& file, const std::string& path) {
      return head_of_file(file, path, max_bytes);
    });
  };
  co_return job_result(co_await spawn_blocking(std::move(job)));
}

}  // namespace tolvane::infrastructure::vfs
