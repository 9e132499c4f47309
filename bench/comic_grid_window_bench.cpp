// The comic grid in the program's main window under Xvfb (Mesa's llvmpipe), the real library
// view over the generated library of 30,000 comics in 1,500 series with real thumbnails:
// - UI-thread CPU of a frame scrolling All Comics 40 pt a frame over covers already loaded,
//   against the same over a library of 48 comics (aim: within 1.2x) and against the idle App
//   frame over views that draw nothing; the three Apps take turns pass by pass in one window;
// - the frame that takes a query's answer in against the frame before it (aim: within 1.2x);
// - the resident memory at its peak while scrolling to the end and back against the resident
//   memory after the first answer (aim: growth within 200 covers' decoded and GL storage + 20 %).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <GLFW/glfw3.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>

#include "bench_window.hpp"
#include "library_fixture.hpp"
#include "program_allocator.hpp"
#include "ui/fonts/font_atlas.hpp"
#include "ui/library/library_view.hpp"
#include "ui/shell/run_ui.hpp"
#include "ui/testing/fake_shell_views.hpp"

namespace {

using namespace tolvane;
using ui::library::LibraryView;
using ui::shell::Frame;
using ui::shell::RunnerApp;
using ui::shell::Visuals;

constexpr float kScrollStep = 40;
// Scrolling goes back and forth over this much of the grid: its covers stay within the cache.
constexpr float kScrollBand = 1200;

// A generated library and a container over it.
struct Shelf {
  std::shared_ptr<core::state::AppState> app_state;

  Shelf(const std::string& name, std::uint32_t comics, std::uint32_t series) {
    bench::WindowBenchSetup& setup = bench::window_bench_setup();
    auto made = fixtures::library::make_library({.folder = setup.home->home() / name,
                                                 .comics = comics,
                                                 .series = series,
                                                 .pictures = 300,
                                                 .seed = 7});
    if (!made) {
      std::fprintf(stderr, "%s\n", made.error().c_str());
      std::abort();
    }
    persistence::settings::Settings settings = setup.home->default_settings();
    settings.paths.database = made->database_path;
    app_state = setup.home->app_state(settings);
  }
};

Shelf& large_shelf() {
  static Shelf* const shelf = new Shelf("large", 30000, 1500);
  return *shelf;
}
Shelf& small_shelf() {
  static Shelf* const shelf = new Shelf("small", 48, 0);
  return *shelf;
}

// The library App over `shelf` on All Comics; `view` is set once the App made its view.
std::unique_ptr<RunnerApp> grid_app(ui::shell::CreationContext& context, Shelf& shelf,
                                    LibraryView*& view) {
  ui::shell::ShellViews views;
  views.make_library = [&view](ui::update::UpdatePrompt* prompt) {
    auto made = std::make_unique<LibraryView>(prompt);
    made->page = ui::library::LibraryPage::kAllComics;
    view = made.get();
    return made;
  };
  return bench::bench_app(shelf.app_state, context, std::move(views));
}

// Back and forth within the band (or the grid, when shorter).
class Scroller {
 public:
  void step(LibraryView& view) {
    ui::scrolling::ScrollState& scroll = view.comic_grid.scroll;
    const float end = std::min(kScrollBand, scroll.max_offset());
    if (scroll.offset() >= end) down_ = false;
    if (scroll.offset() <= 0) down_ = true;
    scroll.scroll_by(down_ ? kScrollStep : -kScrollStep);
  }

 private:
  bool down_ = true;
};

double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

bool grid_ready(const LibraryView* view) {
  return view != nullptr && !view->comic_grid.querying() && view->comic_grid.scroll.max_offset() > 0;
}

// Idle, 48 comics and 30,000 comics taking turns, the two grids scrolling.
class ScrollTurns final : public RunnerApp {
 public:
  ScrollTurns(benchmark::State& state, std::array<std::unique_ptr<RunnerApp>, 3> apps,
              std::array<LibraryView**, 3> views)
      : state_(state), apps_(std::move(apps)), views_(views) {}
  ~ScrollTurns() override {
    if (passes_[0] == 0 || passes_[1] == 0 || passes_[2] == 0) return;
    const auto mean = [&](std::size_t i) { return cpu_ns_[i] / static_cast<double>(passes_[i]) / 1000.0; };
    state_.counters["idle_us"] = mean(0);
    state_.counters["small_us"] = mean(1);
    state_.counters["large_us"] = mean(2);
    state_.counters["large_vs_small"] = mean(2) / mean(1);
    state_.counters["large_vs_idle"] = mean(2) / mean(0);
  }
  ScrollTurns(const ScrollTurns&) = delete;
  ScrollTurns& operator=(const ScrollTurns&) = delete;

  void update(Frame& frame) override {
    frame.repaint().request_repaint();
    const std::size_t next = turn_++ % 3;
    LibraryView* view = next == 0 ? nullptr : *views_[next];
    if (view != nullptr && grid_ready(view)) scrollers_[next].step(*view);
    // The first passes build fonts, read both libraries and load the band's covers.
    if (warm_up_ < 1500) {
      ++warm_up_;
      apps_[next]->update(frame);
      return;
    }
    if (!state_.KeepRunning()) {
      glfwSetWindowShouldClose(frame.native_handle(), GLFW_TRUE);
      return;
    }
    const double started = bench::thread_cpu_ns();
    apps_[next]->update(frame);
    cpu_ns_[next] += bench::thread_cpu_ns() - started;
    ++passes_[next];
  }
  [[nodiscard]] std::array<float, 4> clear_color(const Visuals&) const override {
    return {0.1F, 0.1F, 0.1F, 1.0F};
  }

 private:
  benchmark::State& state_;
  std::array<std::unique_ptr<RunnerApp>, 3> apps_;
  std::array<LibraryView**, 3> views_;
  std::array<Scroller, 3> scrollers_;
  std::size_t turn_ = 0;
  int warm_up_ = 0;
  std::array<double, 3> cpu_ns_{};
  std::array<std::uint64_t, 3> passes_{};
};

void run_window(benchmark::State& state,
                const std::function<std::unique_ptr<RunnerApp>(ui::shell::CreationContext&)>& make) {
  if (!bench::window_bench_setup().ready) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  auto ran = ui::shell::run_native({"tolvane-bench", ui::shell::main_window_settings(), nullptr},
                                   [&](ui::shell::CreationContext& context) {
                                     ui::fonts::install_fonts(context.gui, false);
                                     return make(context);
                                   });
  if (!ran) state.SkipWithError(ran.error().c_str());
}

void BM_GridScrollFrame(benchmark::State& state) {
  Shelf& large = large_shelf();
  Shelf& small = small_shelf();
  ui::testing::FakeViews idle_views;
  LibraryView* none = nullptr;
  LibraryView* small_view = nullptr;
  LibraryView* large_view = nullptr;
  run_window(state, [&](ui::shell::CreationContext& context) {
    return std::make_unique<ScrollTurns>(
        state,
        std::array{bench::bench_app(context, idle_views.views()),
                   grid_app(context, small, small_view), grid_app(context, large, large_view)},
        std::array{&none, &small_view, &large_view});
  });
}
BENCHMARK(BM_GridScrollFrame)->Unit(benchmark::kMicrosecond)->Iterations(3000)->Repetitions(3);

// Each time the grid shows its data, the revision moves on: the frame that takes the answer in
// against the one before it.
class AnswerFrames final : public RunnerApp {
 public:
  AnswerFrames(benchmark::State& state, std::unique_ptr<RunnerApp> app, LibraryView*& view)
      : state_(state), app_(std::move(app)), view_(view) {}
  ~AnswerFrames() override {
    if (answers_ == 0) return;
    const auto count = static_cast<double>(answers_);
    state_.counters["answer_us"] = answer_ns_ / count / 1000.0;
    state_.counters["before_us"] = before_ns_ / count / 1000.0;
    state_.counters["ratio"] = answer_ns_ / before_ns_;
  }
  AnswerFrames(const AnswerFrames&) = delete;
  AnswerFrames& operator=(const AnswerFrames&) = delete;

  void update(Frame& frame) override {
    frame.repaint().request_repaint();
    if (warm_up_ < 300) {
      ++warm_up_;
      app_->update(frame);
      return;
    }
    const bool querying = view_ != nullptr && view_->comic_grid.querying();
    if (view_ != nullptr && !querying && ++idle_passes_ == 20) {
      idle_passes_ = 0;
      if (!state_.KeepRunning()) {
        glfwSetWindowShouldClose(frame.native_handle(), GLFW_TRUE);
        return;
      }
      ++view_->refresh_generation;
    }
    const double started = bench::thread_cpu_ns();
    app_->update(frame);
    const double spent = bench::thread_cpu_ns() - started;
    if (querying && !view_->comic_grid.querying()) {
      answer_ns_ += spent;
      before_ns_ += last_ns_;
      ++answers_;
    }
    last_ns_ = spent;
  }
  [[nodiscard]] std::array<float, 4> clear_color(const Visuals&) const override {
    return {0.1F, 0.1F, 0.1F, 1.0F};
  }

 private:
  benchmark::State& state_;
  std::unique_ptr<RunnerApp> app_;
  LibraryView*& view_;
  int warm_up_ = 0;
  int idle_passes_ = 0;
  double last_ns_ = 0;
  double answer_ns_ = 0;
  double before_ns_ = 0;
  std::uint64_t answers_ = 0;
};

void BM_GridAnswerFrame(benchmark::State& state) {
  Shelf& large = large_shelf();
  LibraryView* view = nullptr;
  run_window(state, [&](ui::shell::CreationContext& context) {
    return std::make_unique<AnswerFrames>(state, grid_app(context, large, view), view);
  });
}
BENCHMARK(BM_GridAnswerFrame)->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(3);

// To the end of All Comics and back, a viewport a frame, the resident memory read every pass.
class MemoryScroll final : public RunnerApp {
 public:
  MemoryScroll(benchmark::State& state, std::unique_ptr<RunnerApp> app, LibraryView*& view)
      : state_(state), app_(std::move(app)), view_(view) {}

  void update(Frame& frame) override {
    frame.repaint().request_repaint();
    app_->update(frame);
    if (!grid_ready(view_)) return;
    ui::scrolling::ScrollState& scroll = view_->comic_grid.scroll;
    const double now = resident_mb();
    if (!after_answer_) {
      after_answer_ = now;
      state_.counters["after_answer_mb"] = now;
    }
    peak_ = std::max(peak_, now);
    if (scroll.offset() >= scroll.max_offset()) down_ = false;
    if (!down_ && scroll.offset() <= 0) {
      state_.counters["peak_mb"] = peak_;
      state_.counters["growth_mb"] = peak_ - *after_answer_;
      // 200 covers of 280 x 360 RGBA, decoded and in GL storage, and a fifth more.
      state_.counters["budget_mb"] = 200.0 * 280 * 360 * 4 * 2 * 1.2 / (1 << 20);
      glfwSetWindowShouldClose(frame.native_handle(), GLFW_TRUE);
      return;
    }
    scroll.scroll_by(down_ ? kViewportStep : -kViewportStep);
  }
  [[nodiscard]] std::array<float, 4> clear_color(const Visuals&) const override {
    return {0.1F, 0.1F, 0.1F, 1.0F};
  }

 private:
  static constexpr float kViewportStep = 600;
  benchmark::State& state_;
  std::unique_ptr<RunnerApp> app_;
  LibraryView*& view_;
  std::optional<double> after_answer_;
  double peak_ = 0;
  bool down_ = true;
};

void BM_GridScrollMemory(benchmark::State& state) {
  Shelf& large = large_shelf();
  for (auto _ : state) {
    LibraryView* view = nullptr;
    run_window(state, [&](ui::shell::CreationContext& context) {
      return std::make_unique<MemoryScroll>(state, grid_app(context, large, view), view);
    });
  }
}
BENCHMARK(BM_GridScrollMemory)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
