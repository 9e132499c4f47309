// The program itself under Xvfb: the library window's close button ends it with status 0.

#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "core/testing/app_state_test_home.hpp"
#include "ui/testing/x11_probe.hpp"
#include "ui/testing/xvfb_display.hpp"
#include "ui/theme/theme_palette.hpp"

extern char** environ;

namespace tolvane::ui::library {
namespace {

using namespace std::chrono_literals;

TEST(LibraryProgramOnXvfb, TheCloseButtonEndsTheProgramWithZero) {
  // A user of its own: HOME and the XDG folders under a temporary folder, for the child too.
  const core::testing::AppStateTestHome home;
  const testing::XProbe probe;
  char program[] = TOLVANE_PROGRAM;
  char* argv[] = {program, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program, nullptr, nullptr, argv, environ), 0);

  // The library drawn: its page card's outline (the light palette, as no theme is reported).
  testing::WindowGeometry window;
  ASSERT_TRUE(testing::wait_until(
      [&] {
        const std::vector<Window> found = probe.windows_named("Tolvane");
        if (found.empty()) return false;
        window = probe.geometry(found.front());
        const theme::Color32 border = theme::kLightPalette.border;
        return probe.screen_pixel(window.x + 200, window.y + 400) ==
               (static_cast<std::uint32_t>(border.r) << 16 | border.g << 8 | border.b);
      },
      20s));
  // The close button: the rightmost of the title band's buttons, 16 inside the band's end.
  probe.click(window.x + window.width - 8 - 16 - 20, window.y + 8 + 20);
  int status = -1;
  EXPECT_TRUE(testing::wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20s));
  if (status == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tolvane::ui::library
