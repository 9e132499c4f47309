#pragma once

// `InstanceLock`: the guard that keeps a user from running the program twice at once. It is an
// exclusive `flock` on one lock file per user, taken without waiting and held until the guard
// goes away (or the process ends, which the kernel notices even after a crash). The file is
// never deleted: deleting it while a second instance opens it would let two instances hold
// locks on two different files.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvane::platform::instance {

inline constexpr std::string_view kLockFileName = "tolvane-desktop.lock";

struct LockLocation {
  std::filesystem::path path;
  // How many folders above the file lie below a folder every user can write to; each of them
  // must be this user's own (see folders::create_folders).
  std::size_t private_levels = 0;
};

// `<LocalAppData>/tolvane/tolvane-desktop.lock`; `<temporary folder>/tolvane/...` when there is
// no local data folder, its "tolvane" folder then required to be this user's. Reads the
// environment; any thread.
[[nodiscard]] LockLocation instance_lock_location();

enum class LockFailure : std::uint8_t {
  // Another process holds the lock.
  kHeldElsewhere,
  // The lock could not be taken at all (folder, file or lock call failed).
  kUnavailable,
};

struct LockError {
  LockFailure failure;
  // The system's message (empty for kHeldElsewhere).
  std::string text;
};

// Holds the lock; move-only. Releasing it closes the file.
class InstanceLock {
 public:
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  // Creates the location's folders, opens (creating with mode 0600, never through a link) the
  // lock file and takes the lock without waiting. Blocks on the file system only.
  [[nodiscard]] static std::expected<InstanceLock, LockError> acquire(const LockLocation& location);

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}

  int fd_;
};

}  // namespace tolvane::platform::instance
