// UI-thread CPU time of an idle main-window frame: the App's whole frame loop over views that
// draw nothing (a repaint forced every frame), against a bare ImGui frame of the same window in
// the same runner (aim: within 1.2x), and the same App with frame profiling on (aim: under 2 %
// more). Each iteration is one pass of the main window: events, NewFrame, the update, render and
// swap. Starts an Xvfb of its own (Mesa's llvmpipe). On a loaded machine runs vary by far more
// than profiling costs (run with --benchmark_enable_random_interleaving=true so that a change of
// the load falls on all alike), so profiling is also measured in pairs: two Apps, profiling off
// and on, taking turns pass by pass in one window, each pass's UI-thread CPU time counted to the
// App that ran it; and the profiling's own work per frame is timed by itself.

#include <time.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include "bench_window.hpp"
#include "ui/shell/run_ui.hpp"
#include "ui/testing/fake_shell_views.hpp"

namespace {

using namespace tolvane;
using ui::shell::Frame;
using ui::shell::RunnerApp;
using ui::shell::Visuals;

using bench::thread_cpu_ns;

bench::WindowBenchSetup& setup() { return bench::window_bench_setup(); }

// One benchmark iteration per main-window pass; the App, when given, runs each pass.
class Measured final : public RunnerApp {
 public:
  Measured(benchmark::State& state, std::unique_ptr<RunnerApp> app)
      : state_(state), app_(std::move(app)) {}
  void update(Frame& frame) override {
    if (!started_) {
      // The first passes build fonts and textures: the measurement starts after them.
      if (++warm_up_ < 10) {
        frame.repaint().request_repaint();
        return;
      }
      started_ = true;
    }
    if (!state_.KeepRunning()) {
      glfwSetWindowShouldClose(frame.native_handle(), GLFW_TRUE);
      return;
    }
    if (app_) app_->update(frame);
    frame.repaint().request_repaint();
  }
  [[nodiscard]] std::array<float, 4> clear_color(const Visuals&) const override {
    return {0.1F, 0.1F, 0.1F, 1.0F};
  }

 private:
  benchmark::State& state_;
  std::unique_ptr<RunnerApp> app_;
  int warm_up_ = 0;
  bool started_ = false;
};

std::unique_ptr<RunnerApp> idle_app(ui::shell::CreationContext& context,
                                    ui::testing::FakeViews& views, bool profiling) {
  return bench::bench_app(context, views.views(), {profiling, false});
}

void run(benchmark::State& state, bool with_app, bool profiling) {
  if (!setup().ready) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  ui::testing::FakeViews views;
  auto ran =
      ui::shell::run_native({"tolvane-bench", ui::shell::main_window_settings(), nullptr},
                            [&](ui::shell::CreationContext& context) {
                              return std::make_unique<Measured>(
                                  state, with_app ? idle_app(context, views, profiling) : nullptr);
                            });
  if (!ran) state.SkipWithError(ran.error().c_str());
}

void BM_ProfilingInPairs(benchmark::State& state) {
  if (!setup().ready) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  ui::testing::FakeViews off_views;
  ui::testing::FakeViews on_views;
  auto ran = ui::shell::run_native(
      {"tolvane-bench", ui::shell::main_window_settings(), nullptr},
      [&](ui::shell::CreationContext& context) {
        return std::make_unique<bench::TakingTurns>(
            state,
            std::array{idle_app(context, off_views, false), idle_app(context, on_views, true)},
            [](benchmark::State& measured, double off, double on) {
              measured.counters["off_us"] = off;
              measured.counters["on_us"] = on;
              measured.counters["on_cost_pct"] = (on / off - 1.0) * 100.0;
            },
            10);
      });
  if (!ran) state.SkipWithError(ran.error().c_str());
}
BENCHMARK(BM_ProfilingInPairs)->Unit(benchmark::kMicrosecond)->Iterations(6000)->Repetitions(5);

void BM_BareImGuiFrame(benchmark::State& state) { run(state, false, false); }
BENCHMARK(BM_BareImGuiFrame)->Unit(benchmark::kMicrosecond)->Iterations(3000)->Repetitions(9);

void BM_IdleAppFrame(benchmark::State& state) { run(state, true, false); }
BENCHMARK(BM_IdleAppFrame)->Unit(benchmark::kMicrosecond)->Iterations(3000)->Repetitions(9);

void BM_IdleAppFrameProfiling(benchmark::State& state) { run(state, true, true); }
BENCHMARK(BM_IdleAppFrameProfiling)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3000)
    ->Repetitions(9);

// What the App asks of the profiling in one frame of a library and one reader, with profiling
// off (0) and on (1), on the real clock.
void BM_ProfilingStepsOfAFrame(benchmark::State& state) {
  ui::profiling::PerfState perf({state.range(0) == 1, false}, [] {});
  std::uint64_t pass = 0;
  for (auto _ : state) {
    perf.begin_frame();
    perf.record_root(std::chrono::microseconds(300));
    perf.record_reader(std::chrono::microseconds(200));
    perf.end_frame({1280, 820, 1}, pass++);
    perf.mark_end();
  }
}
BENCHMARK(BM_ProfilingStepsOfAFrame)->Arg(0)->Arg(1)->Repetitions(9);

}  // namespace
