// The walk guard over real folders and links in a temporary folder, and container URIs.

#include "core/services/walk_guard.hpp"

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/logging/log_capture.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/testing/temp_dir.hpp"

namespace tolvane::core::services {
namespace {

using domain::vfs::VfsUri;
using platform::runtime::Task;

// A container counts when a "!/" separator closes it; the path after the last separator adds
// nothing. So "local:/c/a.cbz!/ch/001.jpg" is at depth 1, and the epub inside two zips is at depth
// 3. Text without a separator counts as 0 and is no error.
TEST(ContainerDepthTest, CountsTheContainersAroundALocation) {
  const std::vector<std::pair<VfsUri, std::size_t>> cases = {
      {VfsUri{"local", "/c/a.cbz"}, 0},
      {VfsUri{"smb", "//host/share/a"}, 0},
      {VfsUri{"zip", "local:/c/a.cbz!/"}, 1},
      {VfsUri{"zip", "local:/c/a.cbz!/ch/001.jpg"}, 1},
      {VfsUri{"zip", "zip:local:/c/a.zip!/b.cbz!/"}, 2},
      {VfsUri{"epub", "zip:zip:local:/a.zip!/b.zip!/c.epub!/"}, 3},
      {VfsUri{"zip", "no separator"}, 0},
  };
  for (const auto& [uri, depth] : cases) {
    EXPECT_EQ(container_depth(uri), depth) << uri.to_string();
  }
}

class WalkGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto runtime = platform::runtime::Runtime::create({.worker_threads = 2});
    ASSERT_TRUE(runtime.has_value()) << runtime.error();
    runtime_ = std::move(*runtime);
  }
  void TearDown() override { runtime_->shutdown(); }

  // Runs the coroutine to its end and keeps refusal apart from failure: false means the guard
  // refused the location, while an error is thrown and fails the test.
  bool enter(WalkGuard& guard, VfsUri location) {
    auto entered = runtime_->block_on(guard.enter(std::move(location)));
    if (!entered) throw std::runtime_error(entered.error().message);
    return *entered;
  }

  // Declared above the runtime so that it is destroyed after it, and the folder outlives the work
  // done in it.
  platform::testing::TempDir dir_;
  std::shared_ptr<platform::runtime::Runtime> runtime_;
};

TEST_F(WalkGuardTest, RefusesWhatWasEnteredByTextOrByFolder) {
  std::filesystem::create_directories(dir_.path() / "a" / "b");
  // The link makes a loop: "a/b/up" is a new text but leads back to "a", so text alone would let a
  // walk go round for ever.
  std::filesystem::create_directory_symlink(dir_.path() / "a", dir_.path() / "a" / "b" / "up");
  WalkGuard guard("test");
  EXPECT_TRUE(enter(guard, VfsUri::local(dir_.path() / "a")));
  EXPECT_FALSE(enter(guard, VfsUri::local(dir_.path() / "a")));
  EXPECT_TRUE(enter(guard, VfsUri::local(dir_.path() / "a" / "b")));
  EXPECT_FALSE(enter(guard, VfsUri::local(dir_.path() / "a" / "b" / "up")));
  // The same folder written differently is still the folder.
  EXPECT_FALSE(enter(guard, VfsUri::local_from_str(dir_.path().string() + "//a")));
  // What cannot be looked up is known by its text alone.
  EXPECT_TRUE(enter(guard, VfsUri::local(dir_.path() / "gone")));
  EXPECT_FALSE(enter(guard, VfsUri::local(dir_.path() / "gone")));
  EXPECT_TRUE(enter(guard, VfsUri{"zip", "local:/x.cbz!/"}));
  // Both locations lie in one container but differ in text, so the second is not taken for a
  // repeat.
  EXPECT_TRUE(enter(guard, VfsUri{"zip", "local:/x.cbz!/ch"}));
}

TEST_F(WalkGuardTest, ContainersDeeperThanEightAreRefusedWithOneLine) {
  platform::logging::LogCapture log("debug");
  WalkGuard guard("test");
  std::string file = "local:/c/z01.zip";
  // Each round wraps the last file in one more container. Level 2 asks for
  // "zip:local:/c/z01.zip!/z02.zip!/", which has depth 2.
  for (int level = 1; level <= 10; ++level) {
    const VfsUri root{"zip", file + "!/"};
    EXPECT_EQ(enter(guard, root), level <= 8) << level;
    file = "zip:" + file + "!/z" + std::to_string(level + 1) + ".zip";
  }
  // Levels 9 and 10 are both refused, yet the guard warns just once.
  EXPECT_EQ(log.count("containers nested more than 8 deep are not entered"), 1U);
  EXPECT_TRUE(log.contains(" WARN test: containers nested more than 8 deep are not entered: zip:"));
}

}  // namespace
}  // namespace tolvane::core::services
