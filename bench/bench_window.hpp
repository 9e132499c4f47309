#pragma once

// What the window benchmarks share: an X server and a user of their own for the whole process,
// the program's App over them, the calling thread's CPU time, and two Apps taking turns.

#include <time.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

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

// Two Apps taking turns pass by pass in one window, each pass's UI-thread CPU time counted to the
// App that ran it, so that a change of the machine's load falls on both alike. The first
// `warm_up` passes (fonts, icon rasters) go to them in turn unmeasured; then each benchmark
// iteration is one measured pass, and the window closes when the benchmark has run. At the end
// `report` gets each App's mean per pass in microseconds.
class TakingTurns final : public ui::shell::RunnerApp {
 public:
  using Report = std::function<void(benchmark::State& state, double first_us, double second_us)>;

  TakingTurns(benchmark::State& state, std::array<std::unique_ptr<ui::shell::RunnerApp>, 2> apps,
              Report report, int warm_up = 20)
      : state_(state), apps_(std::move(apps)), report_(std::move(report)), warm_up_(warm_up) {}
  ~TakingTurns() override {
    if (passes_[0] == 0 || passes_[1] == 0) return;
    report_(state_, cpu_ns_[0] / static_cast<double>(passes_[0]) / 1000.0,
            cpu_ns_[1] / static_cast<double>(passes_[1]) / 1000.0);
  }
  TakingTurns(const TakingTurns&) = delete;
  TakingTurns& operator=(const TakingTurns&) = delete;

  void update(ui::shell::Frame& frame) override {
    frame.repaint().request_repaint();
    if (warmed_ < warm_up_) {
      apps_[static_cast<std::size_t>(warmed_++ % 2)]->update(frame);
      return;
    }
    const double now = thread_cpu_ns();
    if (running_) {
      cpu_ns_[*running_] += now - started_;
      ++passes_[*running_];
    }
    if (!state_.KeepRunning()) {
      running_.reset();
      glfwSetWindowShouldClose(frame.native_handle(), GLFW_TRUE);
      return;
    }
    const std::size_t next = (passes_[0] + passes_[1]) % 2;
    started_ = now;
    running_ = next;
    apps_[next]->update(frame);
  }
  [[nodiscard]] std::array<float, 4> clear_color(const ui::shell::Visuals&) const override {
    return {0.1F, 0.1F, 0.1F, 1.0F};
  }

 private:
  benchmark::State& state_;
  std::array<std::unique_ptr<ui::shell::RunnerApp>, 2> apps_;
  Report report_;
  int warm_up_;
  int warmed_ = 0;
  std::optional<std::size_t> running_;
  double started_ = 0;
  std::array<double, 2> cpu_ns_{};
  std::array<std::uint64_t, 2> passes_{};
};

}  // namespace tolvane::bench
