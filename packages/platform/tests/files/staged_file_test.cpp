/*
 * Checks files that are written under a hidden temporary name and get their final name only when
 * complete. A staged file is created in the target folder, written in pieces, then published with
 * a function that maps an attempt number to a candidate name and a limit on attempts. Publishing
 * takes the first free name and never overwrites. A staged file destroyed before publishing, or
 * one that finds no free name, leaves nothing in the folder.
 */
#include "platform/files/staged_file.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/files.hpp"
#include "platform/testing/temp_dir.hpp"

namespace tolvane::platform::files {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A set makes comparisons independent of the order in which the folder is listed.
std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// "name.cbz", then "name (1).cbz", "name (2).cbz", ...
std::string numbered(unsigned attempt) {
  return attempt == 0 ? "name.cbz" : "name (" + std::to_string(attempt) + ").cbz";
}

TEST(StagedFile, IsHiddenUntilPublishedThenTakesItsNameWithTheUsualMode) {
  TempDir dir;
  // The umask is process-wide, so it is changed only around the creation. The published file is
  // expected to have 0666 without 022, which is 0644, although the old mask is back by then.
  const mode_t old_mask = ::umask(022);
  auto staged = StagedFile::create(dir.path(), ".incoming-");
  ::umask(old_mask);
  ASSERT_TRUE(staged.has_value()) << staged.error();
  ASSERT_TRUE(staged->write("hello ").has_value());
  ASSERT_TRUE(staged->write("world").has_value());
  const auto listed = entries(dir.path());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed.begin()->starts_with(".incoming-")) << *listed.begin();
  EXPECT_TRUE(listed.begin()->ends_with(".part")) << *listed.begin();

  // Attempt 0 is free here, so the plain name is taken and the hidden one disappears.
  const auto name = staged->publish(numbered, 10);
  ASSERT_TRUE(name.has_value()) << name.error();
  EXPECT_EQ(*name, "name.cbz");
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"name.cbz"});
  EXPECT_EQ(read_file(dir / "name.cbz"), "hello world");
  struct stat info {};
  ASSERT_EQ(::stat((dir / "name.cbz").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(StagedFile, NeverReplacesAFileAndNumbersAroundTakenNamesEvenWhenRacing) {
  TempDir dir;
  write_file(dir / "name.cbz", "kept");
  constexpr int kPublishers = 16;
  // Sized before the threads start, so each thread writes its own element without a lock and
  // nothing is reallocated. A thread that fails leaves its element empty, which the check for ""
  // below catches.
  std::vector<std::string> names(kPublishers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kPublishers; ++i) {
    threads.emplace_back([&, i] {
      auto staged = StagedFile::create(dir.path(), ".incoming-");
      if (!staged || !staged->write(std::to_string(i))) return;
      // "name.cbz" is taken and at most 15 other publishers compete, so numbers 1 to 16 are enough
      // and the limit of 100 leaves room.
      if (auto name = staged->publish(numbered, 100)) names[i] = *name;
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kPublishers));
  EXPECT_FALSE(distinct.contains("name.cbz"));
  EXPECT_FALSE(distinct.contains(""));
  for (int i = 0; i < kPublishers; ++i) EXPECT_EQ(read_file(dir / names[i]), std::to_string(i));
  EXPECT_EQ(read_file(dir / "name.cbz"), "kept");
  // 16 published files and the one that was there first make 17, so no hidden file remains.
  EXPECT_EQ(entries(dir.path()).size(), static_cast<std::size_t>(kPublishers) + 1);
}

TEST(StagedFile, AFileGivenUpOnOrThatFindsNoFreeNameLeavesNothing) {
  TempDir dir;
  {
    // The inner scope destroys the staged file without publishing it, and the destructor has to
    // remove it.
    auto abandoned = StagedFile::create(dir.path(), ".incoming-");
    ASSERT_TRUE(abandoned.has_value());
    ASSERT_TRUE(abandoned->write("partial").has_value());
  }
  EXPECT_TRUE(entries(dir.path()).empty());

  write_file(dir / "name.cbz", "a");
  write_file(dir / "name (1).cbz", "b");
  {
    auto crowded = StagedFile::create(dir.path(), ".incoming-");
    ASSERT_TRUE(crowded.has_value());
    // A limit of 2 tries attempts 0 and 1, both taken. "name (2).cbz" would be free but is not
    // reached.
    const auto name = crowded->publish(numbered, 2);
    ASSERT_FALSE(name.has_value());
    EXPECT_EQ(name.error(), "File exists");
  }
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"name (1).cbz", "name.cbz"}));

  const auto missing = StagedFile::create(dir / "missing", ".incoming-");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace tolvane::platform::files
