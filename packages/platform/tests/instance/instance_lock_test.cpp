/*
 * Checks the file lock that lets one instance of the program run at a time. The location is worked
 * out from the environment, then passed to acquire, which returns an owner object or an error with
 * a kind and a text. The lock lasts as long as its owner and can be moved, while the file itself
 * stays on disk. A lock held elsewhere is reported differently from a lock file that cannot be
 * used at all.
 */
#include "platform/instance/instance_lock.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/testing/child_process.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/scoped_env.hpp"
#include "platform/testing/temp_dir.hpp"

namespace tolvane::platform::instance {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Whether a separate process could take the lock now (flock conflicts between processes, as
// between two instances of the program).
bool free_for_another_process(const LockLocation& location) {
  // A lock the child does get ends with the child, so asking does not leave the location locked.
  return testing::child_succeeded(
      testing::fork_child([&] { return InstanceLock::acquire(location).has_value() ? 0 : 1; }));
}

TEST(InstanceLockLocation, LocalDataFolderElseAPrivateTemporaryFolder) {
  TempDir scratch;
  ScopedEnv env;
  env.set("XDG_DATA_HOME", (scratch / "data").string());
  LockLocation local = instance_lock_location();
  EXPECT_EQ(local.path, scratch / "data" / "tolvane" / "tolvane-desktop.lock");
  EXPECT_EQ(local.private_levels, 0u);

  // With both variables gone there is no data folder, and the location moves below TMPDIR. One
  // private level then covers the "tolvane" folder, since a temporary folder may be shared with
  // other users.
  env.set("XDG_DATA_HOME", std::nullopt);
  env.set("HOME", std::nullopt);
  env.set("TMPDIR", scratch.path().string());
  LockLocation temporary = instance_lock_location();
  EXPECT_EQ(temporary.path, scratch / "tolvane" / "tolvane-desktop.lock");
  EXPECT_EQ(temporary.private_levels, 1u);
}

TEST(InstanceLock, HeldUntilReleasedAndTheFileIsKept) {
  TempDir scratch;
  const LockLocation location{scratch / "data" / "tolvane" / "tolvane-desktop.lock", 0};
  {
    auto lock = InstanceLock::acquire(location);
    ASSERT_TRUE(lock.has_value()) << lock.error().text;
    struct stat info {};
    ASSERT_EQ(::stat(location.path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A second attempt within the same process must fail too, although the lock already belongs to
    // that process.
    auto second = InstanceLock::acquire(location);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().failure, LockFailure::kHeldElsewhere);
    EXPECT_FALSE(free_for_another_process(location));

    // A move hands the lock over; it is released once, by the last owner.
    InstanceLock moved = std::move(*lock);
    // The moved-from object still exists here, and neither the move nor its later destruction may
    // release the lock.
    EXPECT_FALSE(free_for_another_process(location));
  }
  EXPECT_TRUE(free_for_another_process(location));
  // Release does not delete the file. If it did, a process that had opened the old file and one
  // that created a new file could each hold a lock.
  EXPECT_TRUE(std::filesystem::exists(location.path));
}

TEST(InstanceLock, UnavailableWithTheSystemsText) {
  // Each case prepares its own obstacle in a fresh folder. The function pointers accept lambdas
  // because these capture nothing.
  struct Case {
    const char* name;
    void (*arrange)(const TempDir& scratch);
    const char* text;
  };
  const Case cases[] = {
      {"a file in place of the folder",
       [](const TempDir& scratch) { testing::write_file(scratch / "tolvane", "x"); },
       "Not a directory"},
      {"a link in place of the lock file",
       [](const TempDir& scratch) {
         std::filesystem::create_directory(scratch / "tolvane");
         testing::write_file(scratch / "elsewhere", "");
         // The target exists and could be opened, so the error shows that the link itself is
         // refused.
         std::filesystem::create_symlink(scratch / "elsewhere",
                                         scratch / "tolvane" / "tolvane-desktop.lock");
       },
       "Too many levels of symbolic links"},
      {"a folder in place of the lock file",
       [](const TempDir& scratch) {
         std::filesystem::create_directories(scratch / "tolvane" / "tolvane-desktop.lock");
       },
       "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    c.arrange(scratch);
    // Zero private levels leave folder ownership out of it, so only the arranged obstacle can
    // cause the failure.
    auto lock = InstanceLock::acquire({scratch / "tolvane" / "tolvane-desktop.lock", 0});
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error().failure, LockFailure::kUnavailable);
    EXPECT_EQ(lock.error().text, c.text);
  }
}

TEST(InstanceLock, TemporaryFolderMustBeOurs) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  TempDir scratch;
  std::filesystem::create_directory(scratch / "tolvane");
  // Root could still write to the folder after this, so a refusal has to come from comparing
  // owners and not from file permissions.
  ASSERT_EQ(::chown((scratch / "tolvane").c_str(), 65534, 65534), 0);
  auto lock = InstanceLock::acquire({scratch / "tolvane" / "tolvane-desktop.lock", 1});
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().text, "the folder belongs to another user");
  // The owner check must come before the lock file is created, so nothing is left in the other
  // user's folder.
  EXPECT_FALSE(std::filesystem::exists(scratch / "tolvane" / "tolvane-desktop.lock"));
}

}  // namespace
}  // namespace tolvane::platform::instance
