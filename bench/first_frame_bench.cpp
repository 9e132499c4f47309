// Start-up to the first frame on the screen: the program, from exec until its main window shows
// the theme's clear colour, against a minimal GLFW + ImGui program opening the same window, both
// on one Xvfb. Each run starts a fresh process (timed by hand) and is closed after the
// measurement.

#include <chrono>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "desktop/testing/program_run.hpp"
#include "persistence/settings/settings.hpp"
#include "platform/testing/temp_dir.hpp"
#include "ui/testing/x11_probe.hpp"
#include "platform/testing/xvfb_server.hpp"

namespace {

using namespace tolvane;
using namespace std::chrono_literals;

constexpr std::uint32_t kDark = 0x1E1B13;

// The X server of the whole run, shared by both programs.
const std::string& display() {
  static platform::testing::XvfbServer server;
  static const std::string name = [] {
    auto started = server.start();
    if (!started) std::abort();
    ::setenv("DISPLAY", started->c_str(), 1);
    return *started;
  }();
  return name;
}

void first_frame(benchmark::State& state, const std::string& program) {
  display();
  platform::testing::TempDir home;
  persistence::settings::Settings settings;
  settings.ui.theme = "dark";
  if (!settings.save((home / "config" / "tolvane" / "settings.json").string())) {
    state.SkipWithError("cannot write the settings");
    return;
  }
  ui::testing::XProbe probe;
  const int centre_x = platform::testing::kScreenWidth / 2;
  const int centre_y = platform::testing::kScreenHeight / 2;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    desktop::testing::Program run(program, home.path());
    const bool shown = ui::testing::wait_until(
        [&] { return probe.screen_pixel(centre_x, centre_y) == kDark; }, 30s);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    if (!shown) {
      state.SkipWithError("no first frame within 30 s");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    for (Window window : probe.windows_named("Tolvane")) probe.send_delete_window(window);
    if (run.wait_exit() != 0) {
      state.SkipWithError("the program did not end with status 0");
      return;
    }
    // The next run starts on a screen without the colour.
    ui::testing::wait_until([&] { return probe.screen_pixel(centre_x, centre_y) != kDark; }, 5s);
  }
}

void BM_ProgramFirstFrame(benchmark::State& state) { first_frame(state, TOLVANE_PROGRAM); }
void BM_MinimalGlfwImguiFirstFrame(benchmark::State& state) {
  first_frame(state, TOLVANE_MINIMAL_WINDOW);
}

BENCHMARK(BM_MinimalGlfwImguiFirstFrame)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramFirstFrame)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
