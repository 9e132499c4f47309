// UI-thread CPU time of an idle main-window frame: the App's whole frame loop over views that
// draw nothing (a repaint forced every frame), against a bare ImGui frame of the same window in
// the same runner (aim: within 1.2x), and the same App with frame profiling on (aim: under 2 %
// more). Each iteration is one pass of the main window: events, NewFrame, the update, render and
// swap. Starts an Xvfb of its own (Mesa's llvmpipe).

#include <GLFW/glfw3.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "core/testing/app_state_test_home.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/testing/xvfb_server.hpp"
#include "ui/shell/app.hpp"
#include "ui/shell/run_ui.hpp"
#include "ui/testing/fake_shell_views.hpp"

namespace {

using namespace tolvane;
using ui::shell::Frame;
using ui::shell::RunnerApp;
using ui::shell::Visuals;

// The display and the user, for the whole process.
struct Setup {
  platform::testing::XvfbServer server;
  std::optional<core::testing::AppStateTestHome> home;
  std::shared_ptr<core::state::AppState> app_state;
  std::shared_ptr<platform::runtime::Runtime> runtime;
  bool ready = false;
  Setup() {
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
Setup& setup() {
  static Setup* const instance = new Setup();
  return *instance;
}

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

void run(benchmark::State& state, bool with_app, bool profiling) {
  if (!setup().ready) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  ui::testing::FakeViews views;
  auto ran = ui::shell::run_native(
      {"tolvane-bench", ui::shell::main_window_settings(), nullptr},
      [&](ui::shell::CreationContext& context) {
        std::unique_ptr<RunnerApp> app;
        if (with_app) {
          auto [tx, rx] = platform::runtime::make_channel<ui::passwords::PasswordPromptRequest>();
          app = std::make_unique<ui::shell::App>(
              setup().app_state, setup().runtime, std::move(rx),
              std::make_shared<ui::passwords::ChannelPasswordPromptHandler>(tx), std::nullopt,
              views.views(),
              ui::profiling::PerfState({profiling, false},
                                       [repaint = context.repaint] { repaint.request_repaint(); }));
        }
        return std::make_unique<Measured>(state, std::move(app));
      });
  if (!ran) state.SkipWithError(ran.error().c_str());
}

void BM_BareImGuiFrame(benchmark::State& state) { run(state, false, false); }
BENCHMARK(BM_BareImGuiFrame)->Unit(benchmark::kMicrosecond)->Iterations(3000);

void BM_IdleAppFrame(benchmark::State& state) { run(state, true, false); }
BENCHMARK(BM_IdleAppFrame)->Unit(benchmark::kMicrosecond)->Iterations(3000);

void BM_IdleAppFrameProfiling(benchmark::State& state) { run(state, true, true); }
BENCHMARK(BM_IdleAppFrameProfiling)->Unit(benchmark::kMicrosecond)->Iterations(3000);

}  // namespace
