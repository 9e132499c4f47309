#include "platform/files/atomic_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "platform/logging/log.hpp"

namespace tolvane::platform::files {
namespace {

constexpr std::string_view kLogTarget = "tolvane_platform::files::atomic_replace";
constexpr int kMaxNameAttempts = 100;
// A temporary file's name: "." + the file's name + "." + kTempRandomDigits hexadecimal digits +
// kTempSuffix.
constexpr std::size_t kTempRandomDigits = 8;
constexpr std::string_view kTempSuffix = ".tmp";

bool is_temp_file_name(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(kTempSuffix)) return false;
  name.remove_suffix(kTempSuffix.size());
  if (name.size() < kTempRandomDigits + 3) return false;  // ".", a name, "." and the digits
  const std::string_view digits = name.substr(name.size() - kTempRandomDigits);
  return name[name.size() - kTempRandomDigits - 1] == '.' &&
         digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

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
std::filesystem::path file_to_replace(const std::filesystem::path& path, ReplacedFileMode mode) {
  std::error_code ec;
  if (mode != ReplacedFileMode::KeepExisting || !std::filesystem::is_symlink(path, ec)) return path;
  auto target = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : target;
}

// The permission bits the new file must end with; none means what creation gives (the umask).
std::optional<mode_t> wanted_mode(const std::filesystem::path& target, ReplacedFileMode mode) {
  if (mode == ReplacedFileMode::OwnerOnly) return 0600;
  if (mode == ReplacedFileMode::Fresh) return std::nullopt;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  return std::nullopt;
}

struct TempFile {
  int fd = -1;
  std::filesystem::path path;
};

// A hidden file beside the target under a name no one else holds, created exclusively; links
// planted at such a name are not followed.
std::expected<TempFile, std::string> create_temp_file(const std::filesystem::path& target,
                                                      mode_t creation_mode) {
  const std::filesystem::path folder = target.parent_path();
  const std::string base = target.filename().string();
  std::random_device entropy;
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    const std::filesystem::path candidate =
        folder / fmt::format(".{}.{:0{}x}{}", base, static_cast<unsigned>(entropy()),
                             kTempRandomDigits, kTempSuffix);
    const int fd = ::open(candidate.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, creation_mode);
    if (fd >= 0) return TempFile{fd, candidate};
    if (errno != EEXIST) return errno_text(errno);
  }
  return errno_text(EEXIST);
}

void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    // The new file is in place either way; only its survival of a crash is in doubt.
    using namespace logging;
    log_warn(kLogTarget, "could not flush folder {}: {}", folder.string(),
             std::generic_category().message(errno));
  }
  if (fd >= 0) ::close(fd);
}

}  // namespace

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path,
                                                         std::string_view contents,
                                                         ReplacedFileMode mode,
                                                         ReplacedFileFlush flush) {
  const std::filesystem::path given = path.has_parent_path() ? path : "." / path;
  const std::filesystem::path target = file_to_replace(given, mode);
  const std::optional<mode_t> final_mode = wanted_mode(target, mode);

  // Until the bits are set, only the owner can open the file.
  auto temp = create_temp_file(target, final_mode ? 0600 : 0666);
  if (!temp) return std::unexpected(temp.error());

  int error = 0;
  bool ok = !final_mode || ::fchmod(temp->fd, *final_mode) == 0;
  if (!ok) error = errno;
  ok = ok && write_all(temp->fd, contents, &error);
  // The data must be on disk before the rename makes it the file, or a crash could leave an
  // empty file in place of the old one.
  if (ok && flush == ReplacedFileFlush::ToDisk && ::fsync(temp->fd) != 0) {
    error = errno;
    ok = false;
  }
  if (::close(temp->fd) != 0 && ok) {
    error = errno;
    ok = false;
  }
  if (ok && ::rename(temp->path.c_str(), target.c_str()) != 0) {
    error = errno;
    ok = false;
  }
  if (!ok) {
    ::unlink(temp->path.c_str());
    return errno_text(error);
  }
  if (flush == ReplacedFileFlush::ToDisk) sync_folder(target.parent_path());
  return {};
}

std::size_t remove_left_temporary_files(const std::filesystem::path& folder,
                                        std::chrono::seconds older_than) {
  const auto now = std::chrono::system_clock::now();
  std::size_t removed = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
       entries.increment(error)) {
    if (!is_temp_file_name(entries->path().filename().string())) continue;
    struct stat status {};
    if (::lstat(entries->path().c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid()) {
      continue;
    }
    const auto written =
        std::chrono::system_clock::time_point(std::chrono::seconds(status.st_mtim.tv_sec));
    if (older_than.count() > 0 && now - written <= older_than) continue;
    if (::unlink(entries->path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace tolvane::platform::files
