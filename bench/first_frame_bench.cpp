// Start-up to the first frame on the screen: the program, from exec until the centre of the
// screen shows its main window's first frame, against a minimal GLFW + ImGui program opening the same window, both
// on one Xvfb (aim: within 1.5x). And what each holds 5 s after its first frame, idle over an
// empty library: resident memory (aim: within 1.3x) and threads. Each run starts a fresh process
// (timed by hand) and is closed after the measurement.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "desktop/testing/program_run.hpp"
#include "persistence/settings/settings.hpp"
#include "platform/testing/temp_dir.hpp"
#include "ui/testing/x11_probe.hpp"
#include "platform/testing/xvfb_server.hpp"

namespace {

using namespace tolvane;
using namespace std::chrono_literals;

// The screen without a window: Xvfb's black root. A first frame paints anything else.
constexpr std::uint32_t kEmptyScreen = 0x000000;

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

// A field of /proc/{pid}/status as a number ("VmRSS" in KiB, "Threads").
double status_field(pid_t pid, std::string_view field) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stod(line.substr(field.size() + 1));
    }
  }
  return 0;
}

// With `idle`, each run also waits that long after its first frame and reads what the process
// holds then.
void first_frame(benchmark::State& state, const std::string& program,
                 std::chrono::seconds idle = 0s) {
  display();
  platform::testing::TempDir home;
  persistence::settings::Settings settings;
  settings.ui.theme = "dark";
  if (!settings.save((home / "config" / "tolvane" / "settings.json").string())) {
    state.SkipWithError("cannot write the settings");
    return;
  }
  ui::testing::XProbe probe;
  double resident_kib = 0;
  double threads = 0;
  int idle_runs = 0;
  const int centre_x = platform::testing::kScreenWidth / 2;
  const int centre_y = platform::testing::kScreenHeight / 2;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    desktop::testing::Program run(program, home.path());
    const bool shown = ui::testing::wait_until(
        [&] { return probe.screen_pixel(centre_x, centre_y) != kEmptyScreen; }, 30s);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    if (!shown) {
      state.SkipWithError("no first frame within 30 s");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    if (idle > 0s) {
      std::this_thread::sleep_for(idle);
      resident_kib += status_field(run.pid(), "VmRSS");
      threads += status_field(run.pid(), "Threads");
      ++idle_runs;
    }
    for (Window window : probe.windows_named("Tolvane")) probe.send_delete_window(window);
    if (run.wait_exit() != 0) {
      state.SkipWithError("the program did not end with status 0");
      return;
    }
    // The next run starts on an empty screen.
    ui::testing::wait_until([&] { return probe.screen_pixel(centre_x, centre_y) == kEmptyScreen; }, 5s);
  }
  if (idle_runs > 0) {
    state.counters["idle_rss_mb"] = resident_kib / idle_runs / 1024.0;
    state.counters["idle_threads"] = threads / idle_runs;
  }
}

void BM_ProgramFirstFrame(benchmark::State& state) { first_frame(state, TOLVANE_PROGRAM); }
void BM_MinimalGlfwImguiFirstFrame(benchmark::State& state) {
  first_frame(state, TOLVANE_MINIMAL_WINDOW);
}

void BM_MinimalGlfwImguiIdle5s(benchmark::State& state) {
  first_frame(state, TOLVANE_MINIMAL_WINDOW, 5s);
}
void BM_ProgramIdle5s(benchmark::State& state) { first_frame(state, TOLVANE_PROGRAM, 5s); }

BENCHMARK(BM_MinimalGlfwImguiFirstFrame)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramFirstFrame)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimalGlfwImguiIdle5s)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramIdle5s)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
