// An installation made by scripts/install-linux from this build, as `make install` makes one in
// a user's prefix: its layout, the launcher, the desktop entry and icons, a second install,
// removal, and the update of the installed copy against a feed on 127.0.0.1.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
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

// Settings, at the foot of the sidebar, clicked once the sidebar is drawn; true once its entry
// shows the selected entry's colour with the pointer away. At start the selected entry is
// Continue Reading, the first.
bool open_settings(const XProbe& probe, const ui::testing::WindowGeometry& window) {
  const int x = window.x + 165;
  const int settings_y = window.y + window.height - 32;
  const auto away = [&] { probe.move(window.x + 700, window.y + 400); };
  away();
  std::uint32_t selected = 0;
  const bool drawn = wait_until([&] {
    selected = probe.screen_pixel(x, window.y + 60);
    return selected != probe.screen_pixel(x, window.y + 132);
  }, 20s);
  if (!drawn) {
    ADD_FAILURE() << "the sidebar was not drawn with a selected entry";
    return false;
  }
  // The pointer leaves at once, as a hand's may before the frame of the release.
  probe.click(window.x + 96, window.y + window.height - 24);
  away();
  if (wait_until([&] { return probe.screen_pixel(x, settings_y) == selected; }, 20s)) return true;
  ADD_FAILURE() << "Settings was not selected: its entry shows " << std::hex
                << probe.screen_pixel(x, settings_y) << ", the selected colour is " << selected;
  return false;
}

// The update row of the About card, from the window's top, at the window's first size.
constexpr int kUpdateRowY = 532;

// The middle of the widest run of one colour, other than the card's, across the row's right
// half, a little above the middle of the row, where no label crosses the button.
std::optional<int> button_in_row(const XProbe& probe, const ui::testing::WindowGeometry& window,
                                 int y) {
  const std::vector<std::uint32_t> row =
      probe.screen_pixels({window.x + window.width / 2, y - 11, window.width / 2 - 40, 1});
  const std::uint32_t card = row.front();
  std::size_t best_start = 0;
  std::size_t best_length = 0;
  for (std::size_t start = 0; start < row.size();) {
    std::size_t end = start;
    while (end < row.size() && row[end] == row[start]) ++end;
    if (row[start] != card && end - start > best_length) {
      best_start = start;
      best_length = end - start;
    }
    start = end;
  }
  if (best_length < 40) return std::nullopt;
  return window.x + window.width / 2 + static_cast<int>(best_start + best_length / 2);
}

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

  // A release `version` made by the packaging script from the installed version folder.
  void publish(const std::string& installed, const std::string& version) {
    const nlohmann::json record =
        testing::make_package(root_ / "versions" / installed, version, home_ / "out");
    feed_.serve_package(record["FileName"], read_file(home_ / "out" / record["FileName"]));
    feed_.serve_release_lists({testing::release_list({record})});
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

TEST_F(InstalledCopy, AnUpdateFoundIsAppliedFromSettingsAndTheLauncherStartsTheNewVersion) {
  install("3.2.2");
  publish("3.2.2", "3.2.3");
  XProbe probe;
  auto program = launch();
  const Window window = wait_for_main_window(probe);
  ASSERT_NE(window, 0u) << program->output();
  ASSERT_TRUE(wait_until([&] {
    return todays_log(home_.path()).find("download complete: 3.2.3") != std::string::npos;
  }, 60s)) << todays_log(home_.path());

  // The whole settings page shows at the window's first size.
  const auto geometry = probe.geometry(window);
  ASSERT_TRUE(open_settings(probe, geometry));
  const int row_y = geometry.y + kUpdateRowY;
  std::optional<int> restart_x;
  ASSERT_TRUE(wait_until(
      [&] { return (restart_x = button_in_row(probe, geometry, row_y)).has_value(); }, 10s));
  fs::create_directories("screenshots");
  probe.save_png(geometry, "screenshots/installed-copy-update-available.png");
  probe.click(*restart_x, row_y);

  // The program ends, the updater installs 3.2.3 and starts it.
  EXPECT_EQ(program->wait_exit(), 0) << program->output();
  ASSERT_TRUE(wait_until([&] {
    std::error_code error;
    return fs::read_symlink(root_ / "current", error) == fs::path("versions/3.2.3") &&
           manifest()["version"] == "3.2.3";
  }, 60s)) << todays_log(home_.path());
  Window updated = 0;
  ASSERT_TRUE(wait_until([&] { return (updated = wait_for_main_window(probe)) != 0; }, 30s));
  probe.send_delete_window(updated);
  ASSERT_TRUE(wait_until([&] { return probe.windows_named("Tolvane").empty(); }, 30s));

  auto relaunched = launch();
  ASSERT_NE(wait_for_main_window(probe), 0u) << relaunched->output();
  EXPECT_EQ(program_of(relaunched->pid()), root_ / "versions" / "3.2.3" / "tolvane");
  probe.send_delete_window(wait_for_main_window(probe));
  EXPECT_EQ(relaunched->wait_exit(), 0) << relaunched->output();
}

TEST(CopyNotInstalled, ItsUpdateRowSaysItCannotCheckAndOffersNoRestart) {
  TempDir home;
  testing::Program program(TOLVANE_PROGRAM, home.path());
  XProbe probe;
  const Window window = wait_for_main_window(probe);
  ASSERT_NE(window, 0u) << program.output();
  ASSERT_TRUE(wait_until([&] {
    return todays_log(home.path()).find("cannot create the update manager: this copy is not "
                                        "installed for updates") != std::string::npos;
  }, 30s)) << todays_log(home.path());
  const auto geometry = probe.geometry(window);
  ASSERT_TRUE(open_settings(probe, geometry));
  probe.move(geometry.x + 600, geometry.y + 300);
  std::this_thread::sleep_for(500ms);
  fs::create_directories("screenshots");
  // A status text at the row's end, and no restart button.
  EXPECT_TRUE(wait_until([&] {
    const std::vector<std::uint32_t> end = probe.screen_pixels(
        {geometry.x + geometry.width - 76, geometry.y + kUpdateRowY - 8, 16, 16});
    return std::count(end.begin(), end.end(), end.front()) != static_cast<long>(end.size());
  }, 10s));
  EXPECT_FALSE(button_in_row(probe, geometry, geometry.y + kUpdateRowY));
  probe.save_png(geometry, "screenshots/not-installed-copy-update-row.png");
  probe.send_delete_window(window);
  EXPECT_EQ(program.wait_exit(), 0) << program.output();
}

}  // namespace
}  // namespace tolvane::desktop
