// The program itself, started under a temporary HOME on this test's own X server.

#include <fcntl.h>
#include <sys/mount.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "persistence/settings/settings.hpp"
#include "platform/instance/instance_lock.hpp"
#include "platform/testing/files.hpp"
#include "desktop/testing/program_run.hpp"
#include "platform/testing/temp_dir.hpp"
#include "ui/testing/x11_probe.hpp"
#include "ui/testing/xvfb_display.hpp"

namespace tolvane::desktop {
namespace {

using namespace std::chrono_literals;
using platform::testing::read_file;
using platform::testing::TempDir;

struct Program : testing::Program {
  Program(const TempDir& home, const std::map<std::string, std::optional<std::string>>& changes)
      : testing::Program(TOLVANE_PROGRAM, home.path(), changes) {}
};
using ui::testing::wait_until;
using ui::testing::XProbe;

using testing::kMainWindowTitle;
using testing::todays_log;
using testing::wait_for_main_window;

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The settings file of the program's user: the defaults under `home` with `change` applied.
template <class Change>
void write_settings(const TempDir& home, Change change) {
  auto settings = persistence::settings::Settings::defaults();
  settings.paths.database = (home / "data" / "tolvane" / "tolvane.db").string();
  settings.paths.thumbnails = (home / "data" / "tolvane" / "thumbnails").string();
  change(settings);
  ASSERT_TRUE(settings.save((home / "config" / "tolvane" / "settings.json").string()).has_value());
}

void write_theme(const TempDir& home, const std::string& theme) {
  write_settings(home, [&](auto& settings) { settings.ui.theme = theme; });
}

bool near(std::uint32_t pixel, std::uint32_t expected) {
  for (int shift : {0, 8, 16}) {
    const int a = static_cast<int>((pixel >> shift) & 0xFF);
    const int b = static_cast<int>((expected >> shift) & 0xFF);
    if (std::abs(a - b) > 1) return false;
  }
  return true;
}

// Whether the process has not ended yet; it is not reaped.
bool still_running(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

platform::instance::LockLocation lock_of(const TempDir& home) {
  return {home / "data" / "tolvane" / "tolvane-desktop.lock", 0};
}

TEST(ProgramOnXvfb, OneCentredUndecoratedWindowInTheThemesColourUntilClosed) {
  // The window's background shows at its corners, outside the page card's inset; the page
  // card of the library fills the rest with the header-bar colour.
  struct Case {
    const char* theme;
    std::uint32_t background;
    std::uint32_t page_card;
  };
  for (const Case& c : {Case{"dark", 0x1E1B13, 0x151309}, Case{"light", 0xF5F4ED, 0xF8F6F0}}) {
    SCOPED_TRACE(c.theme);
    TempDir home;
    write_theme(home, c.theme);
    Program program(home, {});
    XProbe probe;
    const Window window = wait_for_main_window(probe);
    ASSERT_NE(window, 0u) << program.output();

    const auto geometry = probe.geometry(window);
    EXPECT_EQ(geometry.width, 1280);
    EXPECT_EQ(geometry.height, 820);
    EXPECT_EQ(geometry.x, (platform::testing::kScreenWidth - 1280) / 2);
    EXPECT_EQ(geometry.y, (platform::testing::kScreenHeight - 820) / 2);
    EXPECT_EQ(probe.min_size(window), (std::pair{740, 480}));
    // _MOTIF_WM_HINTS: flags, functions, decorations, ...; decorations given and none.
    auto motif = probe.property(window, "_MOTIF_WM_HINTS");
    ASSERT_TRUE(motif.has_value() && motif->size() >= 3);
    EXPECT_TRUE((*motif)[0] & 2);
    EXPECT_EQ((*motif)[2], 0);
    auto icon = probe.property(window, "_NET_WM_ICON");
    ASSERT_TRUE(icon.has_value() && icon->size() == 2 + 512 * 512);
    EXPECT_EQ((*icon)[0], 512);
    EXPECT_EQ((*icon)[1], 512);
    EXPECT_EQ(probe.window_class(window).second, "app.tolvane.Tolvane");
    EXPECT_EQ(probe.windows_named(kMainWindowTitle).size(), 1u);
    // The service container opened the library.
    EXPECT_TRUE(std::filesystem::is_regular_file(home / "data" / "tolvane" / "tolvane.db"));

    struct Probe {
      int x, y;
      std::uint32_t colour;
    };
    const Probe probes[] = {{2, 2, c.background},      {1277, 2, c.background},
                            {1277, 817, c.background}, {1000, 700, c.page_card},
                            {1200, 780, c.page_card}};
    const bool coloured = wait_until([&] {
      for (const Probe& p : probes) {
        if (!near(probe.screen_pixel(geometry.x + p.x, geometry.y + p.y), p.colour)) return false;
      }
      return true;
    });
    EXPECT_TRUE(coloured) << fmt::format(
        "corner {:06X}, page card {:06X}", probe.screen_pixel(geometry.x + 2, geometry.y + 2),
        probe.screen_pixel(geometry.x + 1000, geometry.y + 700));

    probe.send_delete_window(window);
    EXPECT_EQ(program.wait_exit(), 0) << program.output();
    EXPECT_TRUE(platform::instance::InstanceLock::acquire(lock_of(home)).has_value());
    EXPECT_NE(todays_log(home.path()).find("INFO tolvane_desktop: Tolvane 3.2.2 starting (linux, "),
              std::string::npos)
        << todays_log(home.path());
    // One line on the descriptor limit, raised where the system left it low.
    EXPECT_EQ(count_of(todays_log(home.path()), "INFO tolvane_desktop: Open-file limit "), 1u)
        << todays_log(home.path());
  }
}

TEST(ProgramOnXvfb, ASecondInstanceLogsAndLeaves) {
  TempDir home;
  Program first(home, {});
  XProbe probe;
  const Window window = wait_for_main_window(probe);
  ASSERT_NE(window, 0u) << first.output();

  Program second(home, {});
  EXPECT_EQ(second.wait_exit(), 0) << second.output();
  EXPECT_NE(todays_log(home.path()).find(
                "INFO tolvane_desktop: another Tolvane instance is already running, exiting"),
            std::string::npos);
  EXPECT_EQ(probe.windows_named(kMainWindowTitle).size(), 1u);

  probe.send_delete_window(window);
  EXPECT_EQ(first.wait_exit(), 0);
}

TEST(ProgramOnXvfb, ALockFolderThatCannotBeMadeWarnsAndTheWindowOpens) {
  TempDir home;
  // The library elsewhere, so that only the lock's folder is in the way.
  write_settings(home, [&](auto& settings) {
    settings.paths.database = (home / "library" / "tolvane.db").string();
    settings.paths.thumbnails = (home / "library" / "thumbnails").string();
  });
  std::filesystem::create_directories(home / "data");
  platform::testing::write_file(home / "data" / "tolvane", "not a folder");
  Program program(home, {});
  XProbe probe;
  const Window window = wait_for_main_window(probe);
  ASSERT_NE(window, 0u) << program.output();
  const std::string warning = fmt::format(
      "WARN tolvane_desktop: single instance lock unavailable, {}: Not a directory",
      (home / "data" / "tolvane" / "tolvane-desktop.lock").string());
  EXPECT_NE(todays_log(home.path()).find(warning), std::string::npos) << todays_log(home.path());
  probe.send_delete_window(window);
  EXPECT_EQ(program.wait_exit(), 0);
}

// The library cannot open with a text holding a quote and a backslash (SQLite names the unknown
// file system of a "file:" name): a message window says so until it is closed, and then the
// program ends with status 1 and logs the text escaped, as an error and not as a panic.
TEST(ProgramOnXvfb, AnAppStateThatCannotBeBuiltIsShownThenEndsTheProgramWithTheEscapedText) {
  TempDir home;
  write_settings(home, [](auto& settings) { settings.paths.database = R"(file:lib.db?vfs=a"b\c)"; });
  Program program(home, {});
  XProbe probe;
  const Window window = wait_for_main_window(probe);
  ASSERT_NE(window, 0u) << program.output();
  EXPECT_EQ(probe.geometry(window).width, 560);
  EXPECT_EQ(probe.geometry(window).height, 240);
  // It stays until it is closed.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(still_running(program.pid()));
  probe.send_delete_window(window);
  EXPECT_EQ(program.wait_exit(), 1) << program.output();
  const std::string line =
      R"(ERROR tolvane_desktop: Failed to initialize app state: "Failed to open database: no such vfs: a\"b\\c")";
  EXPECT_EQ(todays_log(home.path()).find("panic at "), std::string::npos)
      << todays_log(home.path());
  EXPECT_NE(todays_log(home.path()).find(line), std::string::npos) << todays_log(home.path());
  EXPECT_TRUE(probe.windows_named(kMainWindowTitle).empty());
}

// A file system of its own, unmounted when the test ends.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(std::filesystem::path at) : at_(std::move(at)) {
    std::filesystem::create_directories(at_);
    if (::mount("tolvane-test", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m") != 0) {
      failure_ = std::strerror(errno);
    }
  }
  ~SmallFileSystem() {
    if (!failure_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  // Why it could not be mounted; none when it was.
  [[nodiscard]] const std::optional<std::string>& failure() const { return failure_; }

 private:
  std::filesystem::path at_;
  std::optional<std::string> failure_;
};

TEST(ProgramOnXvfb, AStartOnAFullDiskShowsTheCauseUntilClosedAndLeavesTheLibraryAlone) {
  TempDir home;
  const SmallFileSystem data(home / "data");
  if (data.failure()) {
    std::printf("skipped: a tmpfs cannot be mounted here: %s\n", data.failure()->c_str());
    GTEST_SKIP() << "a tmpfs cannot be mounted here: " << *data.failure();
  }
  write_settings(home, [](auto&) {});
  const std::filesystem::path library = home / "data" / "tolvane" / "tolvane.db";
  {
    // The library as a run that ended left it.
    Program first(home, {});
    XProbe probe;
    const Window window = wait_for_main_window(probe);
    ASSERT_NE(window, 0u) << first.output();
    probe.send_delete_window(window);
    ASSERT_EQ(first.wait_exit(), 0) << first.output();
  }
  ASSERT_TRUE(std::filesystem::is_regular_file(library));
  const std::string before = read_file(library);
  {
    // Every byte of the file system taken.
    const int filler = ::open((home / "data" / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(filler, 0);
    const std::string block(4096, 'f');
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    ASSERT_EQ(errno, ENOSPC);
    ::close(filler);
  }

  Program program(home, {});
  XProbe probe;
  const Window window = wait_for_main_window(probe);
  ASSERT_NE(window, 0u) << program.output();
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(still_running(program.pid()));
  std::filesystem::create_directories("screenshots");
  const auto geometry = probe.geometry(window);
  EXPECT_TRUE(probe.save_png(geometry, "screenshots/startup-failure-full-disk.png"));
  // Its Close button, at the bottom right inside a padding of 24 points.
  probe.click(geometry.x + geometry.width - 24 - 12, geometry.y + geometry.height - 24 - 8);
  EXPECT_EQ(program.wait_exit(), 1) << program.output();
  EXPECT_NE(todays_log(home.path()).find("Failed to initialize app state: "), std::string::npos)
      << todays_log(home.path());
  EXPECT_EQ(read_file(library), before);
}

TEST(ProgramOnXvfb, WithoutADisplayOneErrorLineAndExitStatusOne) {
  TempDir home;
  Program program(home, {{"DISPLAY", std::nullopt}});
  EXPECT_EQ(program.wait_exit(), 1);
  const std::string output = program.output();
  std::size_t errors = 0;
  for (std::size_t at = output.find("ERROR"); at != std::string::npos;
       at = output.find("ERROR", at + 1)) {
    ++errors;
  }
  EXPECT_EQ(errors, 1u) << output;
  EXPECT_NE(output.find("ERROR tolvane_desktop: GUI front end failed to start: X11: The DISPLAY "
                        "environment variable is missing"),
            std::string::npos)
      << output;
  // The guard was released on the way out.
  EXPECT_TRUE(platform::instance::InstanceLock::acquire(lock_of(home)).has_value());
}

}  // namespace
}  // namespace tolvane::desktop
