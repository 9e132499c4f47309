#pragma once

// What the window benchmarks share: an X server and a user of their own for the whole process,
// the program's App over them, and the calling thread's CPU time.

#include <time.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "core/testing/app_state_test_home.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/testing/xvfb_server.hpp"
#include "ui/profiling/perf_state.hpp"
#include "ui/shell/app.hpp"
#include "ui/shell/run_ui.hpp"

namespace tolvane::bench {

// The display and the user, for the whole process.
struct WindowBenchSetup {
  platform::testing::XvfbServer server;
  std::optional<core::testing::AppStateTestHome> home;
  std::shared_ptr<core::state::AppState> app_state;
  std::shared_ptr<platform::runtime::Runtime> runtime;
  bool ready = false;
  WindowBenchSetup() {
    auto display = server.start();
    if (!display) return;
    ::setenv("DISPLAY", display->c_str(), 1);
    home.emplace();
    app_state = home->app_state();
    runtime = *platform::runtime::Runtime::create({.worker_threads = 1});
    ready = true;
  }
};

// Never destroyed: the X server stays until the process ends.
inline WindowBenchSetup& window_bench_setup() {
  static WindowBenchSetup* const instance = new WindowBenchSetup();
  return *instance;
}

// The program's App over `app_state`, with `views` and the profiling `switches`.
inline std::unique_ptr<ui::shell::RunnerApp> bench_app(
    std::shared_ptr<core::state::AppState> app_state, ui::shell::CreationContext& context,
    ui::shell::ShellViews views, ui::profiling::PerfSwitches switches = {}) {
  auto [tx, rx] = platform::runtime::make_channel<ui::passwords::PasswordPromptRequest>();
  return std::make_unique<ui::shell::App>(
      std::move(app_state), window_bench_setup().runtime, std::move(rx),
      std::make_shared<ui::passwords::ChannelPasswordPromptHandler>(tx), std::nullopt,
      std::move(views),
      ui::profiling::PerfState(switches, [repaint = context.repaint] { repaint.request_repaint(); }));
}

// The same over the benchmark's user.
inline std::unique_ptr<ui::shell::RunnerApp> bench_app(ui::shell::CreationContext& context,
                                                       ui::shell::ShellViews views,
                                                       ui::profiling::PerfSwitches switches = {}) {
  return bench_app(window_bench_setup().app_state, context, std::move(views), switches);
}

// The calling thread's CPU time in nanoseconds.
inline double thread_cpu_ns() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

}  // namespace tolvane::bench
