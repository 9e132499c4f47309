/*
 * Writes a file under a random hidden name, then gives it its final name without replacing another
 * entry. `create` opens the temporary file, `write` appends to it, and `publish` flushes and
 * closes it before claiming a name. `descriptor_` and `published_` tell the destructor what is
 * left to close or unlink. `StagedFileSet` wraps `create` and keeps the temporary paths of living
 * objects in a mutex-guarded set, which `remove_left_over` consults before it deletes files.
 */
#include "platform/files/staged_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "platform/random/system_random.hpp"

namespace tolvane::platform::files {
namespace {

constexpr std::string_view kStagedSuffix = ".part";

std::string system_error_text(int error) { return std::strerror(error); }

// Gives `from` the name `to` unless an entry has it: EEXIST then. Where the file system cannot
// rename without replacing, a hard link claims the name just as atomically.
int claim_name(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These three codes are taken to mean that the kernel or file system lacks the no-replace
  // rename. Other errors, EEXIST among them, go back to the caller as they are.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// The new name's directory entry reaches the disk too. A failure costs durability only: the file
// is complete and named, so it is not reported.
void sync_folder(const std::filesystem::path& folder) {
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  static_cast<void>(::fsync(descriptor));
  ::close(descriptor);
}

}  // namespace

std::expected<StagedFile, std::string> StagedFile::create(const std::filesystem::path& folder,
                                                          std::string_view hidden_prefix) {
  constexpr int kAttempts = 16;  // random names collide only by someone's design
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::array<unsigned char, 8> random{};
    if (auto filled = random::fill_random(random); !filled) {
      return std::unexpected(std::move(filled.error()));
    }
    std::string name(hidden_prefix);
    for (const unsigned char byte : random) name += fmt::format("{:02x}", byte);
    name += kStagedSuffix;
    std::filesystem::path path = folder / name;
    // O_EXCL makes an existing entry fail with EEXIST, so a file opened here is new and the object
    // may delete it later.
    const int descriptor =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (descriptor >= 0) return StagedFile(folder, std::move(path), descriptor);
    if (errno != EEXIST) return std::unexpected(system_error_text(errno));
  }
  return std::unexpected(system_error_text(EEXIST));
}

// The source ends with descriptor -1 and `published_` true, so its destructor neither closes the
// descriptor nor deletes the file that now belongs to the new object.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      temporary_path_(std::move(other.temporary_path_)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      published_(std::exchange(other.published_, true)),
      membership_(std::move(other.membership_)) {}

StagedFile::~StagedFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
  if (!published_) ::unlink(temporary_path_.c_str());
}

std::expected<void, std::string> StagedFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno));
    }
    // One call may take fewer bytes than asked: with 10 bytes given and 4 written, the next round
    // sends the remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<std::string, std::string> StagedFile::publish(
    const std::function<std::string(unsigned attempt)>& name_for, unsigned attempts) {
  // A call made after the names ran out finds -1 here and goes straight to naming, since the
  // contents are already flushed.
  if (descriptor_ >= 0) {
    // Flushed before the name appears: a crash must not leave a named but empty file.
    if (::fdatasync(descriptor_) != 0) return std::unexpected(system_error_text(errno));
    // Cleared before closing, so the destructor does not close the same number again, even when
    // `close` reports an error.
    const int descriptor = std::exchange(descriptor_, -1);
    if (::close(descriptor) != 0) return std::unexpected(system_error_text(errno));
  }
  // Also the error reported when `attempts` is 0.
  int error = EEXIST;
  for (unsigned attempt = 0; attempt < attempts; ++attempt) {
    std::string name = name_for(attempt);
    error = claim_name(temporary_path_, folder_ / name);
    if (error == 0) {
      published_ = true;
      sync_folder(folder_);
      return name;
    }
    if (error != EEXIST) break;
  }
  return std::unexpected(system_error_text(error));
}

// A shared_ptr calls its deleter even for a null pointer, so `membership_` works as a cleanup
// hook. The deleter shares ownership of the set, which therefore stays valid if the file outlives
// the StagedFileSet.
std::expected<StagedFile, std::string> StagedFileSet::create(const std::filesystem::path& folder,
                                                             std::string_view hidden_prefix) const {
  auto file = StagedFile::create(folder, hidden_prefix);
  if (!file) return file;
  {
    std::lock_guard lock(live_->mutex);
    live_->paths.insert(file->temporary_path());
  }
  // A member, it goes after the destructor's body has removed the file.
  file->membership_ = std::shared_ptr<void>(
      nullptr, [live = live_, path = file->temporary_path()](void*) {
        std::lock_guard lock(live->mutex);
        live->paths.erase(path);
      });
  return file;
}

std::size_t StagedFileSet::remove_left_over(const std::filesystem::path& folder,
                                            std::string_view hidden_prefix) const {
  std::size_t removed = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
       entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    if (!name.starts_with(hidden_prefix) || !name.ends_with(kStagedSuffix)) continue;
    struct stat status {};
    if (::lstat(entries->path().c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid()) {
      continue;
    }
    // The lock covers both the lookup and the unlink. Paths are compared as spelled, so `folder`
    // must be written as it was for `create`: a relative and an absolute form do not match.
    std::lock_guard lock(live_->mutex);
    if (live_->paths.contains(entries->path())) continue;
    if (::unlink(entries->path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace tolvane::platform::files
