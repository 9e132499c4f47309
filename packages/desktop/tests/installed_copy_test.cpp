// An installation made by scripts/install-linux from this build, as `make install` makes one in
// a user's prefix: its layout, the launcher, the desktop entry and icons, a second install,
// removal, and the launched copy's check of a feed on 127.0.0.1.

#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// Before X11's macros (through program_run.hpp), which clash with the feed server's names.
#include "desktop/testing/update_feed.hpp"
#include "desktop/testing/program_run.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/temp_dir.hpp"
#include "ui/testing/x11_probe.hpp"
#include "ui/testing/xvfb_display.hpp"

namespace tolvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::read_file;
using platform::testing::TempDir;
using testing::todays_log;
using testing::wait_for_main_window;
using ui::testing::wait_until;
using ui::testing::XProbe;

const std::vector<int> kIconSizes = {16, 24, 32, 48, 64, 128, 256, 512};

// Every path under `folder`, relative to it; folders end in "/".
std::set<std::string> tree_of(const fs::path& folder) {
  std::set<std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string relative = fs::relative(entry.path(), folder).string();
    tree.insert(entry.is_directory() && !entry.is_symlink() ? relative + "/" : relative);
  }
  return tree;
}

// The program a process runs, with its links resolved.
fs::path program_of(pid_t pid) { return fs::read_symlink(fmt::format("/proc/{}/exe", pid)); }

class InstalledCopy : public ::testing::Test {
 public:
  void install(const std::string& version) {
    testing::run_checked(TOLVANE_PYTHON,
                         {TOLVANE_INSTALL_SCRIPT, "install", "--prefix", prefix_.string(),
                          "--build", TOLVANE_BUILD_FOLDER, "--version", version});
  }
  void uninstall() {
    testing::run_checked(TOLVANE_PYTHON,
                         {TOLVANE_INSTALL_SCRIPT, "uninstall", "--prefix", prefix_.string()});
  }

  // The launcher started as a person's menu entry would, against the test's feed.
  std::unique_ptr<testing::Program> launch() {
    return std::make_unique<testing::Program>(
        (prefix_ / "bin" / "tolvane").string(), home_.path(),
        std::map<std::string, std::optional<std::string>>{{"TOLVANE_UPDATE_URL", feed_.base()}});
  }

  [[nodiscard]] nlohmann::json manifest() const {
    return nlohmann::json::parse(read_file(root_ / "manifest.json"));
  }

  TempDir home_;
  fs::path prefix_ = home_ / "prefix";
  fs::path root_ = prefix_ / "lib" / "tolvane";
  testing::UpdateFeedServer feed_;
};

TEST_F(InstalledCopy, InstallLaysOutTheUpdatersLayoutAndUninstallLeavesThePrefixAsItWas) {
  // Folders and files of the user's that were there before.
  fs::create_directories(prefix_ / "share" / "applications");
  platform::testing::write_file(prefix_ / "share" / "applications" / "other.desktop", "x");
  const std::set<std::string> before = tree_of(prefix_);

  install("3.2.2");
  EXPECT_EQ(fs::read_symlink(root_ / "current"), fs::path("versions/3.2.2"));
  for (const char* file : {"tolvane", "tolvane-updater", "libpdfium.so"}) {
    EXPECT_TRUE(fs::is_regular_file(root_ / "versions" / "3.2.2" / file)) << file;
  }
  EXPECT_EQ(fs::status(root_ / "versions" / "3.2.2" / "tolvane").permissions(),
            fs::perms(0755));
  const nlohmann::json first = manifest();
  EXPECT_EQ(first["id"], "tolvane");
  EXPECT_EQ(first["channel"], "stable");
  EXPECT_EQ(first["version"], "3.2.2");
  EXPECT_FALSE(first["stagingId"].get<std::string>().empty());
  EXPECT_EQ(fs::status(prefix_ / "bin" / "tolvane").permissions() & fs::perms(0111),
            fs::perms(0111));
  const fs::path entry = prefix_ / "share" / "applications" / "tolvane.desktop";
  const std::string desktop = read_file(entry);
  for (const char* line : {"Name=Tolvane\n", "GenericName=Comic Reader\n",
                           "Categories=Graphics;Viewer;\n", "Icon=tolvane\n"}) {
    EXPECT_NE(desktop.find(line), std::string::npos) << line << desktop;
  }
  EXPECT_NE(desktop.find("Exec=" + (prefix_ / "bin" / "tolvane").string()), std::string::npos);
  testing::run_checked("/usr/bin/desktop-file-validate", {entry.string()});
  for (int size : kIconSizes) {
    EXPECT_TRUE(fs::is_regular_file(prefix_ / "share" / "icons" / "hicolor" /
                                    fmt::format("{0}x{0}", size) / "apps" / "tolvane.png"))
        << size;
  }

  // A newer version moves current as an update does; the earlier one and the ids stay.
  install("3.2.3");
  EXPECT_EQ(fs::read_symlink(root_ / "current"), fs::path("versions/3.2.3"));
  EXPECT_TRUE(fs::is_regular_file(root_ / "versions" / "3.2.2" / "tolvane"));
  EXPECT_EQ(manifest()["version"], "3.2.3");
  EXPECT_EQ(manifest()["stagingId"], first["stagingId"]);

  // The program's own data is not the installation's.
  fs::create_directories(home_ / "data" / "tolvane");
  platform::testing::write_file(home_ / "data" / "tolvane" / "tolvane.db", "library");
  uninstall();
  EXPECT_EQ(tree_of(prefix_), before);
  EXPECT_EQ(read_file(home_ / "data" / "tolvane" / "tolvane.db"), "library");
}

TEST_F(InstalledCopy, TheLauncherStartsTheCurrentVersionWhichChecksTheFeedItIsGiven) {
  install("3.2.2");
  feed_.serve_release_lists({testing::release_list({})});
  XProbe probe;
  {
    auto program = launch();
    const Window window = wait_for_main_window(probe);
    ASSERT_NE(window, 0u) << program->output();
    EXPECT_EQ(program_of(program->pid()), root_ / "versions" / "3.2.2" / "tolvane");
    ASSERT_TRUE(wait_until([&] {
      return todays_log(home_.path()).find("no update available") != std::string::npos;
    }, 30s)) << todays_log(home_.path());
    EXPECT_EQ(todays_log(home_.path()).find("cannot create the update manager"),
              std::string::npos);
    probe.send_delete_window(window);
    EXPECT_EQ(program->wait_exit(), 0) << program->output();
  }
}

}  // namespace
}  // namespace tolvane::desktop
