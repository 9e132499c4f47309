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

bench::WindowBenchSetup& setup() { return bench::window_bench_setup(); }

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
        return std::make_unique<bench::TakingTurns>(
            state,
            std::array{bench::bench_app(context, idle_views.views()),
                       bench::bench_app(context, std::move(library_views))},
            [](benchmark::State& measured, double idle, double library) {
              measured.counters["idle_us"] = idle;
              measured.counters["library_us"] = library;
              measured.counters["ratio"] = library / idle;
            });
      });
  if (!ran) state.SkipWithError(ran.error().c_str());
}
BENCHMARK(BM_LibraryFrameAgainstIdleFrame)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(4000)
    ->Repetitions(5);

}  // namespace
