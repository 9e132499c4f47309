/*
 * Takes a per-user lock by creating its folder, opening the lock file and calling flock on the
 * descriptor. The InstanceLock owns that descriptor, and closing it gives the lock up. Failures
 * split into "held elsewhere" and "unavailable", so a caller can tell a running instance from a
 * broken set-up.
 */
#include "platform/instance/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/folders/known_folders.hpp"
#include "platform/folders/private_folders.hpp"

namespace tolvane::platform::instance {
namespace {

constexpr mode_t kLockFileMode = 0600;

LockError unavailable(int error) {
  return LockError{LockFailure::kUnavailable, std::generic_category().message(error)};
}

}  // namespace

LockLocation instance_lock_location() {
  if (auto local = folders::local_app_data()) {
    return LockLocation{*local / folders::kProductFolder / kLockFileName, 0};
  }
  std::error_code error;
  std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  if (error) temporary = "/tmp";
  // The shared temporary folder is left out of the count, so 1 covers just the product folder
  // below it.
  return LockLocation{temporary / folders::kProductFolder / kLockFileName, 1};
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    // The lock held so far is released before the other one is taken over.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<InstanceLock, LockError> InstanceLock::acquire(const LockLocation& location) {
  auto folder = folders::create_folders(location.path.parent_path(), location.private_levels);
  if (!folder) return std::unexpected(LockError{LockFailure::kUnavailable, folder.error()});
  // O_CLOEXEC keeps the descriptor out of programs this process executes; an inherited copy would
  // hold the lock after the guard is gone.
  int fd = ::open(location.path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLockFileMode);
  if (fd < 0) return std::unexpected(unavailable(errno));
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    // Saved first because `close` may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return std::unexpected(LockError{LockFailure::kHeldElsewhere, {}});
    return std::unexpected(unavailable(error));
  }
  return InstanceLock(fd);
}

}  // namespace tolvane::platform::instance
