// UI-thread CPU time of a main-window frame of the library window (sidebar, page card and page
// title bar, the real `LibraryView` in the App) against the idle App frame over views that draw
// nothing, in the same window (aim: within 1.3x). The two Apps take turns pass by pass, each
// pass's UI-thread CPU time counted to the App that ran it, so that a change of the machine's
// load falls on both alike. Starts an Xvfb of its own (Mesa's llvmpipe).

#include <time.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include "ui/fonts/font_atlas.hpp"
#include "ui/library/library_view.hpp"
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


// The idle App and the library App taking turns; the counters give each one's mean.
class Alternating final : public RunnerApp {
 public:
  Alternating(benchmark::State& state, std::array<std::unique_ptr<RunnerApp>, 2> apps)
      : state_(state), apps_(std::move(apps)) {}
  ~Alternating() override {
    if (passes_[0] == 0 || passes_[1] == 0) return;
    const double idle = cpu_ns_[0] / static_cast<double>(passes_[0]) / 1000.0;
    const double library = cpu_ns_[1] / static_cast<double>(passes_[1]) / 1000.0;
    state_.counters["idle_us"] = idle;
    state_.counters["library_us"] = library;
    state_.counters["ratio"] = library / idle;
  }
  Alternating(const Alternating&) = delete;
  Alternating& operator=(const Alternating&) = delete;

  void update(Frame& frame) override {
    frame.repaint().request_repaint();
    // The first passes build fonts and rasterise icons: the measurement starts after them.
    if (++warm_up_ < 20) {
      apps_[warm_up_ % 2]->update(frame);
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
  [[nodiscard]] std::array<float, 4> clear_color(const Visuals&) const override {
    return {0.1F, 0.1F, 0.1F, 1.0F};
  }

 private:
  benchmark::State& state_;
  std::array<std::unique_ptr<RunnerApp>, 2> apps_;
  int warm_up_ = 0;
  std::optional<std::size_t> running_;
  double started_ = 0;
  std::array<double, 2> cpu_ns_{};
  std::array<std::uint64_t, 2> passes_{};
};

void BM_LibraryFrameAgainstIdleFrame(benchmark::State& state) {
  if (!setup().ready) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  ui::testing::FakeViews idle_views;
  auto ran = ui::shell::run_native(
      {"tolvane-bench", ui::shell::main_window_settings(), nullptr},
      [&](ui::shell::CreationContext& context) {
        ui::fonts::install_fonts(context.gui, false);
        ui::shell::ShellViews library_views;
        library_views.make_library = [](ui::update::UpdatePrompt* prompt) {
          return std::make_unique<ui::library::LibraryView>(prompt);
        };
        return std::make_unique<Alternating>(
            state, std::array{bench::bench_app(context, idle_views.views()),
                              bench::bench_app(context, std::move(library_views))});
      });
  if (!ran) state.SkipWithError(ran.error().c_str());
}
BENCHMARK(BM_LibraryFrameAgainstIdleFrame)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(4000)
    ->Repetitions(5);

}  // namespace
