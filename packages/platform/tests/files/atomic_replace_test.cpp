/*
 * Checks that a file can be replaced in one step, so that a reader sees the old contents or the
 * new but never a mixture. The tests cover how the mode of the new file is chosen (from the old
 * file, owner only, or from the umask), whether a symbolic link is followed or replaced, and what
 * a failure reports. Folder listings after the saves show that no temporary files stay behind. The
 * last test runs savers and a loader as separate processes against one path.
 */
#include "platform/files/atomic_replace.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/child_process.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/temp_dir.hpp"

namespace tolvane::platform::files {
namespace {

using testing::child_succeeded;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Uses lstat, so a link left in place would show its own mode and not that of its target.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path.string());
  return st.st_mode & 07777;
}

// Sets the umask for one scope, which makes expected modes independent of the caller's
// environment. The umask belongs to the whole process, so the destructor must put the old one back
// for later tests. Copying is deleted because a copy would restore it a second time.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskScope() { ::umask(previous_); }
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t previous_;
};

TEST(ReplaceFileAtomically, NewFileTakesTheUmaskAndAnOldFileKeepsItsMode) {
  UmaskScope mask(022);
  TempDir folder;
  const auto path = folder / "settings.json";
  ASSERT_TRUE(replace_file_atomically(path, "first").has_value());
  EXPECT_EQ(read_file(path), "first");
  // With no old file the mode comes from the umask: 0666 with 022 taken away gives 0644.
  EXPECT_EQ(mode_of(path), 0644u);

  // 0664 is the telling case: if the umask 022 were applied to the replacement, it would come out
  // as 0644.
  for (mode_t kept : {0600u, 0640u, 0664u}) {
    std::filesystem::permissions(path, static_cast<std::filesystem::perms>(kept));
    ASSERT_TRUE(replace_file_atomically(path, "again").has_value());
    EXPECT_EQ(mode_of(path), kept);
  }
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"settings.json"});
}

TEST(ReplaceFileAtomically, OwnerOnlyNarrowsTheModeAndReplacesALinkInsteadOfFollowingIt) {
  // An empty umask takes no bits away, so the 0600 expected below can only come from the OwnerOnly
  // mode.
  UmaskScope mask(0);
  TempDir folder;
  write_file(folder / "elsewhere", "untouched");
  std::filesystem::create_symlink(folder / "elsewhere", folder / "secret");

  ASSERT_TRUE(replace_file_atomically(folder / "secret", "key", ReplacedFileMode::OwnerOnly));
  EXPECT_FALSE(std::filesystem::is_symlink(folder / "secret"));
  EXPECT_EQ(read_file(folder / "secret"), "key");
  EXPECT_EQ(mode_of(folder / "secret"), 0600u);
  EXPECT_EQ(read_file(folder / "elsewhere"), "untouched");

  // The secret is now a regular file with a wider mode, which OwnerOnly must narrow and not keep.
  std::filesystem::permissions(folder / "secret", std::filesystem::perms(0644));
  ASSERT_TRUE(replace_file_atomically(folder / "secret", "key2", ReplacedFileMode::OwnerOnly));
  EXPECT_EQ(mode_of(folder / "secret"), 0600u);
}

TEST(ReplaceFileAtomically, FreshTakesTheUmaskAndReplacesALinkWithoutFlushing) {
  UmaskScope mask(022);
  TempDir folder;
  write_file(folder / "elsewhere", "untouched");
  // The link's target gets 0600 so that the expected 0644 shows the mode was taken neither from
  // the target nor through the link.
  std::filesystem::permissions(folder / "elsewhere", std::filesystem::perms(0600));
  std::filesystem::create_symlink(folder / "elsewhere", folder / "001.jpg");

  ASSERT_TRUE(replace_file_atomically(folder / "001.jpg", "page", ReplacedFileMode::Fresh,
                                      ReplacedFileFlush::None));
  EXPECT_FALSE(std::filesystem::is_symlink(folder / "001.jpg"));
  EXPECT_EQ(read_file(folder / "001.jpg"), "page");
  EXPECT_EQ(mode_of(folder / "001.jpg"), 0644u);
  EXPECT_EQ(read_file(folder / "elsewhere"), "untouched");

  // The same holds for a regular file: Fresh ignores its 0600 and applies the umask again.
  std::filesystem::permissions(folder / "001.jpg", std::filesystem::perms(0600));
  ASSERT_TRUE(replace_file_atomically(folder / "001.jpg", "again", ReplacedFileMode::Fresh,
                                      ReplacedFileFlush::None));
  EXPECT_EQ(mode_of(folder / "001.jpg"), 0644u);
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"001.jpg", "elsewhere"}));
}

TEST(ReplaceFileAtomically, KeepExistingReplacesTheFileALinkNames) {
  TempDir folder;
  std::filesystem::create_directory(folder / "dotfiles");
  write_file(folder / "dotfiles" / "settings.json", "old");
  std::filesystem::permissions(folder / "dotfiles" / "settings.json",
                               std::filesystem::perms(0600));
  // The link text is relative, so it has to be resolved against the folder holding the link, not
  // the working directory.
  std::filesystem::create_symlink("dotfiles/settings.json", folder / "settings.json");

  // With no mode given, the link survives and the file it names is replaced, keeping that file's
  // 0600.
  ASSERT_TRUE(replace_file_atomically(folder / "settings.json", "new").has_value());
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "settings.json"));
  EXPECT_EQ(read_file(folder / "dotfiles" / "settings.json"), "new");
  EXPECT_EQ(mode_of(folder / "dotfiles" / "settings.json"), 0600u);
  // The target's folder must also hold no leftover temporary file.
  EXPECT_EQ(names_in(folder / "dotfiles"), std::vector<std::string>{"settings.json"});
}

TEST(ReplaceFileAtomically, MissingFolderFailsWithTheSystemText) {
  TempDir folder;
  const auto saved = replace_file_atomically(folder / "absent" / "file", "x");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "No such file or directory");
}

// Runs `body` in a child process; the child's exit status is its result.
pid_t in_child(const std::function<bool()>& body) {
  // Turns success into exit status 0, the only way the child's result gets back to the parent.
  // Changes the body makes to captured variables stay in the child.
  return testing::fork_child([&] { return body() ? 0 : 1; });
}

// Two processes save over and over while a third loads: each load must be one whole version.
TEST(ReplaceFileAtomically, ConcurrentSaversNeverShowALoaderAPartOrEmptyFile) {
  TempDir folder;
  const auto path = folder / "settings.json";
  const auto done = folder / "done";
  // The versions differ in both letter and length, so a cut-off, empty or mixed file equals none
  // of them.
  const std::vector<std::string> versions = {std::string(64 * 1024, 'a'),
                                             std::string(48 * 1024, 'b'),
                                             std::string(80 * 1024, 'c')};
  // The file must exist before the loader starts, because its first read may come before either
  // save.
  write_file(path, versions[0]);
  constexpr int kSaves = 150;

  auto saver = [&](const std::string& contents) {
    return [&] {
      for (int i = 0; i < kSaves; ++i) {
        if (!replace_file_atomically(path, contents)) return false;
      }
      return true;
    };
  };
  const pid_t loader = in_child([&] {
    int loads = 0;
    // Checking the count as well forces at least one load, even if the savers finish before the
    // loader gets going.
    while (!std::filesystem::exists(done) || loads == 0) {
      const std::string seen = read_file(path);
      if (std::find(versions.begin(), versions.end(), seen) == versions.end()) return false;
      ++loads;
    }
    return true;
  });
  const pid_t first = in_child(saver(versions[1]));
  const pid_t second = in_child(saver(versions[2]));

  EXPECT_TRUE(child_succeeded(first));
  EXPECT_TRUE(child_succeeded(second));
  // The marker is written only after both savers have ended, so the loader keeps reading for as
  // long as they save.
  write_file(done, "");
  EXPECT_TRUE(child_succeeded(loader)) << "a load saw a file that no saver wrote whole";
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"done", "settings.json"}));
}

}  // namespace
}  // namespace tolvane::platform::files
