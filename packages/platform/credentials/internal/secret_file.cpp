/*
 * Keeps a secret in a file inside a folder closed to other users. Writing first makes the folder
 * private and then replaces the file as a whole; reading opens the file, checks its kind and size,
 * and collects the content up to a fixed limit. A missing file is a normal empty result, while
 * other failures return text naming the path.
 */
#include "platform/credentials/internal/secret_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <fmt/std.h>

#include "platform/files/atomic_replace.hpp"

namespace tolvane::platform::credentials::internal {
namespace {

constexpr mode_t kFolderMode = 0700;

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

// Owns a descriptor so that the early returns in `read_secret_file` close it. A negative value
// from a failed open is held but not closed, and copying is disabled because two owners would
// close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) {
    // Missing parents get default permissions; just the last folder is created with mode 0700.
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec)
      return std::unexpected(
          fmt::format("cannot create {}: {}", folder.parent_path(), ec.message()));
  }
  // An existing entry is accepted for now, whatever it is, and judged by the checks below.
  if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) {
    return std::unexpected(fmt::format("cannot create {}: {}", folder, errno_text(errno)));
  }
  struct stat st {};
  // `lstat` does not follow a symbolic link, so a link in place of the folder fails the directory
  // test.
  if (::lstat(folder.c_str(), &st) != 0) {
    return std::unexpected(fmt::format("cannot inspect {}: {}", folder, errno_text(errno)));
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected(fmt::format("{} is not a folder of this user", folder));
  }
  // An older or hand-made folder may be open to others; the secret must not be.
  if ((st.st_mode & 07777) != kFolderMode && ::chmod(folder.c_str(), kFolderMode) != 0) {
    return std::unexpected(fmt::format("cannot restrict {}: {}", folder, errno_text(errno)));
  }
  return {};
}

}  // namespace

std::expected<std::optional<std::string>, std::string> read_secret_file(
    const std::filesystem::path& file) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    // ENOTDIR means a parent in the path is not a folder, so the file cannot exist either. A
    // symbolic link as the file itself fails with another code because of O_NOFOLLOW and is
    // reported as an error.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return std::unexpected(fmt::format("cannot open {}: {}", file, errno_text(errno)));
  }
  struct stat st {};
  // Inspecting the open descriptor rather than the path ensures that the checks apply to the file
  // being read.
  if (::fstat(fd.get(), &st) != 0) {
    return std::unexpected(fmt::format("cannot inspect {}: {}", file, errno_text(errno)));
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("{} is not a regular file", file));
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxSecretFileSize) {
    return std::unexpected(fmt::format("{} is too large for a secret", file));
  }
  std::string secret;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("cannot read {}: {}", file, errno_text(errno)));
    }
    if (n == 0) break;
    // Checked again because the file may have grown since `fstat`. Content of exactly the maximum
    // size still passes.
    if (secret.size() + static_cast<std::size_t>(n) > kMaxSecretFileSize) {
      return std::unexpected(fmt::format("{} is too large for a secret", file));
    }
    secret.append(buffer, static_cast<std::size_t>(n));
  }
  // An empty file yields an empty secret, which differs from the absent result for a missing file.
  return std::optional<std::string>(std::move(secret));
}

std::expected<void, std::string> write_secret_file(const std::filesystem::path& file,
                                                   std::string_view secret) {
  const std::filesystem::path folder = file.parent_path();
  // The folder must be private before the secret is placed in it, so a failure here leaves the
  // existing file untouched.
  if (auto ok = ensure_private_folder(folder); !ok) return ok;

  auto written = files::replace_file_atomically(file, secret, files::ReplacedFileMode::OwnerOnly);
  if (!written) {
    return std::unexpected(fmt::format("cannot replace {}: {}", file, written.error()));
  }
  return {};
}

}  // namespace tolvane::platform::credentials::internal
