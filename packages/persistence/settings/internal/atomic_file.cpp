#include "persistence/settings/internal/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/logging/log.hpp"

namespace tolvane::persistence::settings::internal {
namespace {

constexpr std::string_view kLogTarget = "tolvane_persistence::settings::atomic_file";

std::unexpected<std::string> errno_text(int error) {
  return std::unexpected(std::generic_category().message(error));
}

bool write_all(int fd, std::string_view bytes, int* error) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The file that a save must replace: the target of a symbolic link, so that the link survives.
std::filesystem::path file_to_replace(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(path, ec)) return path;
  auto target = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : target;
}

}  // namespace

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path,
                                                         std::string_view contents) {
  const std::filesystem::path target = file_to_replace(path);
  std::filesystem::path temp = target;
  temp += ".tmp";

  // O_NOFOLLOW: a link planted at the temporary name must not redirect the write.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return errno_text(errno);

  int error = 0;
  bool ok = write_all(fd, contents, &error);
  // The data must be on disk before the rename makes it the file, or a crash could leave an
  // empty file in place of the old one.
  if (ok && ::fsync(fd) != 0) {
    error = errno;
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    error = errno;
    ok = false;
  }
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    error = errno;
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return errno_text(error);
  }

  // The rename itself becomes durable with the folder; the new file is in place either way.
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0 || ::fsync(dir_fd) != 0) {
    using namespace platform::logging;
    log_warn(kLogTarget, "could not flush folder {}: {}", folder.string(),
             std::generic_category().message(errno));
  }
  if (dir_fd >= 0) ::close(dir_fd);
  return {};
}

}  // namespace tolvane::persistence::settings::internal
