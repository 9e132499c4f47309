// From an XTest key press to the presented frame that answers it, on the screen of an Xvfb of its
// own (Mesa's llvmpipe) in a 1280 x 820 main window: the App's embedded reader turning to the
// next page of a comic (its texture loaded, page turns without animation), against a bare
// runner window that changes its clear colour on the same key (aim: within 1.2x, median and
// 95th percentile). Both run in one window and take turns press by press, so that a change of the
// machine's load falls on both alike. Also counts the presses whose very pass drew the next page.

#include <GLFW/glfw3.h>
#include <X11/keysym.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_window.hpp"
#include "domain/entities/comic.hpp"
#include "domain/entities/source.hpp"
#include "ui/fonts/font_atlas.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/shell/run_ui.hpp"
#include "ui/testing/fake_shell_views.hpp"
#include "ui/testing/reader_fixture_colours.hpp"
// Last: Xlib's macros would break the headers above.
#include "ui/testing/x11_probe.hpp"

namespace {

using namespace tolvane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ui::shell::Frame;
using ui::shell::RunnerApp;
using ui::shell::Visuals;

constexpr int kRounds = 40;
constexpr std::array<ui::theme::Color32, 2> kBareColours{ui::theme::rgb(0x204060),
                                                         ui::theme::rgb(0x608040)};

std::uint32_t hex_of(ui::theme::Color32 colour) {
  return std::uint32_t{colour.r} << 16 | std::uint32_t{colour.g} << 8 | colour.b;
}

// The reader App and the bare window in one runner window; the script chooses which one draws.
class Turns final : public RunnerApp {
 public:
  explicit Turns(std::unique_ptr<RunnerApp> app) : app_(std::move(app)) {}

  void update(Frame& frame) override {
    if (!bare_.load()) {
      app_->update(frame);
      note_reader(frame);
      return;
    }
    for (const ui::shell::KeyDown& down : frame.key_downs()) {
      if (down.key == GLFW_KEY_RIGHT) bare_colour_ = 1 - bare_colour_;
    }
    // Painted too, so that the new colour shows in this pass rather than the next one's clear.
    const ui::theme::Color32 colour = kBareColours[static_cast<std::size_t>(bare_colour_.load())];
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::GetBackgroundDrawList()->AddRectFilled(
        viewport->Pos, {viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y},
        IM_COL32(colour.r, colour.g, colour.b, 255));
  }
  [[nodiscard]] std::array<float, 4> clear_color(const Visuals& visuals) const override {
    if (!bare_.load()) return app_->clear_color(visuals);
    const ui::theme::Color32 colour = kBareColours[static_cast<std::size_t>(bare_colour_.load())];
    return {colour.r / 255.0F, colour.g / 255.0F, colour.b / 255.0F, 1.0F};
  }

  std::atomic<bool> bare_{false};
  std::atomic<int> bare_colour_{0};
  // The reader's page while the next one's texture is there; -1 otherwise.
  std::atomic<int> ready_page_{-1};
  // Passes that took a Right, and those of them that drew the page it turned to.
  std::atomic<int> right_passes_{0};
  std::atomic<int> drawn_at_once_{0};

 private:
  void note_reader(Frame& frame) {
    auto& app = dynamic_cast<ui::shell::App&>(*app_);
    if (app.readers().size() != 1) return;
    auto guard = app.readers().begin()->second->lock_ignoring_poison();
    const auto& view = dynamic_cast<const ui::reader::ReaderView&>(**guard);
    const auto loaded = [&](std::int32_t page) {
      return page >= 0 && static_cast<std::size_t>(page) < view.pages.size() &&
             view.page_textures.animation_frame(
                 view.page_texture_key(view.pages[static_cast<std::size_t>(page)])) != nullptr;
    };
    const bool took_right = std::any_of(frame.key_downs().begin(), frame.key_downs().end(),
                                        [](const auto& down) { return down.key == GLFW_KEY_RIGHT; });
    if (took_right) {
      ++right_passes_;
      if (loaded(view.current_page)) ++drawn_at_once_;
    }
    ready_page_ = !view.layout_loading && loaded(view.current_page) &&
                          loaded(view.current_page + 1)
                      ? view.current_page
                      : -1;
  }

  std::unique_ptr<RunnerApp> app_;
};

struct Spread {
  double median_ms = 0;
  double p95_ms = 0;
};
Spread spread_of(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  if (samples.empty()) return {};
  const auto at = [&](double fraction) {
    return samples[std::min(samples.size() - 1,
                            static_cast<std::size_t>(fraction * static_cast<double>(samples.size())))];
  };
  return {at(0.5), at(0.95)};
}

// Presses Right and waits for `expected` at the window's centre; the time in ms, none on timeout.
std::optional<double> press_to_pixel(const ui::testing::XProbe& probe, int x, int y,
                                     std::uint32_t expected) {
  const Clock::time_point pressed = Clock::now();
  probe.key(XK_Right, true);
  const bool shown =
      ui::testing::wait_until([&] { return probe.screen_pixel(x, y) == expected; }, 5s);
  const Clock::time_point seen = Clock::now();
  probe.key(XK_Right, false);
  if (!shown) return std::nullopt;
  return std::chrono::duration<double, std::milli>(seen - pressed).count();
}

void BM_KeyToPresentedPageAgainstBareWindow(benchmark::State& state) {
  bench::WindowBenchSetup& setup = bench::window_bench_setup();
  if (!setup.ready) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  const domain::entities::Source source = domain::entities::Source::create(
      "Reader", std::string(TOLVANE_COMIC_FIXTURES_DIR) + "/reader");
  const domain::entities::Comic comic =
      domain::entities::Comic::create(source.id, "pages-500-stored.cbz", "Pages");
  if (!setup.app_state->source_service()->source_repo().add(source) ||
      !setup.app_state->comic_repo().insert_many({comic})) {
    state.SkipWithError("cannot store the comic");
    return;
  }
  if (auto shared = setup.app_state->settings().lock()) {
    (**shared).ui.single_window = true;
    (**shared).ui.theme = "dark";
    (**shared).reader.page_animation = persistence::settings::PageAnimation::Off;
  }

  for (auto _ : state) {
    std::vector<double> reader_ms;
    std::vector<double> bare_ms;
    std::atomic<Turns*> turns{nullptr};
    std::optional<ui::shell::RepaintHandle> repaint;
    std::string failure;
    double drawn_at_once = 0;
    std::thread script;
    ui::testing::FakeViews views;
    views.library->choices.push_back(comic.id);
    ui::shell::ShellViews shell_views = views.views();
    shell_views.open_reader = [](const std::shared_ptr<core::state::AppState>& app_state,
                                 const std::shared_ptr<platform::runtime::Runtime>& runtime,
                                 const std::string& comic_id,
                                 Frame& frame) -> std::unique_ptr<ui::shell::ReaderView> {
      return ui::reader::ReaderView::open(app_state, runtime, comic_id, frame);
    };
    const auto run_script = [&] {
      const ui::testing::XProbe probe;
      std::vector<Window> windows;
      ui::testing::wait_until([&] {
        windows = probe.windows_named("Tolvane");
        return !windows.empty() && turns.load() != nullptr;
      });
      if (windows.empty()) {
        failure = "the window did not show";
        return;
      }
      probe.focus(windows.front());
      const ui::testing::WindowGeometry window = probe.geometry(windows.front());
      const int x = window.x + window.width / 2;
      const int y = window.y + window.height / 2;
      Turns& app = *turns.load();
      for (int round = 0; round < kRounds && failure.empty(); ++round) {
        // The reader, from a page whose next one is loaded and shown idle.
        app.bare_ = false;
        repaint->request_repaint();
        int page = -1;
        if (!ui::testing::wait_until([&] {
              page = app.ready_page_.load();
              if (page < 0) repaint->request_repaint();
              return page >= 0 && probe.screen_pixel(x, y) == ui::testing::flat_page_rgb(page + 1);
            })) {
          failure = "the reader did not settle on a loaded page";
          break;
        }
        std::this_thread::sleep_for(50ms);
        const auto turned = press_to_pixel(probe, x, y, ui::testing::flat_page_rgb(page + 2));
        if (!turned) failure = "the next page did not show";
        if (turned) reader_ms.push_back(*turned);
        std::this_thread::sleep_for(50ms);

        // The bare window, shown idle in its colour.
        app.bare_ = true;
        repaint->request_repaint();
        const std::uint32_t shown = hex_of(kBareColours[static_cast<std::size_t>(app.bare_colour_.load())]);
        if (!ui::testing::wait_until([&] { return probe.screen_pixel(x, y) == shown; })) {
          failure = "the bare window did not show its colour";
          break;
        }
        std::this_thread::sleep_for(50ms);
        const auto changed = press_to_pixel(
            probe, x, y, hex_of(kBareColours[static_cast<std::size_t>(1 - app.bare_colour_.load())]));
        if (!changed) failure = "the bare window did not change its colour";
        if (changed) bare_ms.push_back(*changed);
        std::this_thread::sleep_for(50ms);
      }
      drawn_at_once = static_cast<double>(app.drawn_at_once_) / std::max(1, app.right_passes_.load());
      for (Window open : probe.windows_named("Tolvane")) probe.send_delete_window(open);
    };
    auto ran = ui::shell::run_native(
        {"tolvane-bench", ui::shell::main_window_settings(), nullptr},
        [&](ui::shell::CreationContext& context) {
          ui::fonts::install_fonts(context.gui, false);
          repaint = context.repaint;
          auto app = std::make_unique<Turns>(bench::bench_app(context, std::move(shell_views)));
          turns = app.get();
          script = std::thread(run_script);
          return app;
        });
    if (script.joinable()) script.join();
    if (!ran) {
      state.SkipWithError(ran.error().c_str());
      return;
    }
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      return;
    }
    const Spread reader = spread_of(reader_ms);
    const Spread bare = spread_of(bare_ms);
    state.counters["reader_median_ms"] = reader.median_ms;
    state.counters["reader_p95_ms"] = reader.p95_ms;
    state.counters["bare_median_ms"] = bare.median_ms;
    state.counters["bare_p95_ms"] = bare.p95_ms;
    state.counters["median_ratio"] = reader.median_ms / bare.median_ms;
    state.counters["p95_ratio"] = reader.p95_ms / bare.p95_ms;
    state.counters["drawn_at_once"] = drawn_at_once;
  }
}
BENCHMARK(BM_KeyToPresentedPageAgainstBareWindow)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
