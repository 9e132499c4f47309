// The reader view on the UI thread, over a real library and the generated reader fixtures, with
// a texture context without a GPU (uploads are the copies the cache makes, not the driver's):
//  - Open: `ReaderView::open` of a CBZ comic, against its floor in the same run: reading the
//    comic's row and uploading the four decoded paper images (aim: within 1.2x); and against
//    that floor with the one task start the open makes (its chapter list). Each is timed one
//    open on the heels of the last, and settled: the runtime left idle for a while first, as
//    when a person opens one comic after another. The counter ui_cpu_us is the UI thread's CPU
//    time per open; callgrind's instruction counts of the UI thread compare the work itself.
//  - Open to the first page: `ReaderView::open` of the 500-page stored CBZ, then frame steps and
//    viewer frames (an ImGui context without a window, back to back) until the first page's
//    texture is drawn, against `get_chapters`, `get_layout` and `get_page_image` of the same
//    page alone, same run; each iteration starts with the layout and the archive's index
//    dropped, as a reader's closing leaves them (aim: within 1.2x plus two frames).
//  - Frame: UI-thread CPU time of one frame step with one `Next` (its page preload, margin
//    preload and reading-time tasks started), against the same frame step without it (aim:
//    within 1.1x). The reader's sleeps wait on a gate opened between iterations, so that the
//    preloads give up instead of decoding on the workers while the UI thread is timed.
//  - Viewer frame: UI-thread CPU time from NewFrame to Render of the viewer drawing a two-page
//    spread over the natural paper, against the same frame drawing the spread's two textures
//    at the same places alone (aim: within 1.5x).
//  - Central area with the title bar: UI-thread CPU time of 1,000 frames of the viewer and the
//    title bar over a two-page spread (median and 99th percentile per frame), against 1,000
//    frames drawing the same two pages, the bar's icons, its title and counter and its line
//    with ImGui's draw list alone (aim: within 1.5x).


#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_clocks.hpp"

#include "infrastructure/vfs/init.hpp"
#include "ui/reader/paper_textures.hpp"
#include "ui/reader/page_texture_key.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/reader/reader_window.hpp"
#include "ui/reader/render.hpp"
#include "ui/reader/viewer.hpp"
#include "ui/testing/fake_platform_window.hpp"
#include "ui/testing/imgui_frames.hpp"
#include "ui/testing/reader_test_kit.hpp"
#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/shared_widgets.hpp"
#include "ui/widgets/widget_scope.hpp"

namespace {

using tolvane::bench::thread_cpu_seconds;
using tolvane::bench::wall_seconds;

using namespace tolvane;
using namespace std::chrono_literals;
using ui::reader::ReaderView;
using ui::testing::ImGuiFrames;

// The reader's own window, and the decode size its first frame sets.
constexpr ui::reader::Rect kWindow{0, 0, 1050, 760};
constexpr ui::reader::TargetSize kDecodeSize{1536, 1024};

struct Library {
  ui::testing::ReaderTestKit kit;
  std::string comic_id = kit.add_comic("pages-500-stored.cbz", "Many");
  std::string flat_id = kit.add_comic("flat.cbz", "Flat");
};

Library& library() {
  static Library* const instance = new Library();
  return *instance;
}

// What one open costs the UI thread, wall and thread CPU time; the benchmark's time is the wall.
struct OpenClock {
  double wall = 0;
  double cpu = 0;
  static OpenClock now() { return {wall_seconds(), thread_cpu_seconds()}; }
};

void add_open(benchmark::State& state, OpenClock start, double& cpu_total) {
  const OpenClock end = OpenClock::now();
  state.SetIterationTime(end.wall - start.wall);
  cpu_total += end.cpu - start.cpu;
}

void report_cpu(benchmark::State& state, double cpu_total) {
  state.counters["ui_cpu_us"] =
      benchmark::Counter(cpu_total * 1e6 / static_cast<double>(state.iterations()));
}

// One open on the heels of the last, over that reader's background work (its chapter list, its
// close); or settled: the runtime left idle for a while between two opens.
enum class Pace { kBackToBack, kSettled };
constexpr auto kSettle = std::chrono::milliseconds(20);

void settle(Pace pace) {
  if (pace == Pace::kSettled) std::this_thread::sleep_for(kSettle);
}

void reader_open(benchmark::State& state, Pace pace) {
  Library& lib = library();
  (void)ui::reader::paper_images();  // decoded once per process, before the first open
  double cpu = 0;
  for (auto _ : state) {
    const OpenClock start = OpenClock::now();
    std::unique_ptr<ReaderView> view = lib.kit.open(lib.comic_id);
    add_open(state, start, cpu);
    benchmark::DoNotOptimize(view.get());
    view.reset();
    lib.kit.gate().open();
    settle(pace);
  }
  report_cpu(state, cpu);
}

platform::runtime::Task<void> nothing() { co_return; }

// The floor: the comic's row and the four paper textures; kOneTask adds starting one task on the
// reader's runtime, as the open starts its chapter list.
enum class Start { kNothing, kOneTask };

void reader_open_floor(benchmark::State& state, Pace pace, Start start_task) {
  Library& lib = library();
  const std::vector<ui::reader::PaperImage>& papers = ui::reader::paper_images();
  double cpu = 0;
  for (auto _ : state) {
    const OpenClock start = OpenClock::now();
    auto comic = lib.kit.state()->comic_repo().get_by_id(lib.comic_id);
    ui::textures::TextureCache cache;
    for (const ui::reader::PaperImage& paper : papers) {
      cache.upload(lib.kit.textures(), ui::reader::paper_texture_key(paper.name), paper.image);
    }
    if (start_task == Start::kOneTask) (void)lib.kit.runtime()->spawn(nothing());
    add_open(state, start, cpu);
    benchmark::DoNotOptimize(comic);
    settle(pace);
  }
  report_cpu(state, cpu);
}

void BM_ReaderOpen(benchmark::State& state) { reader_open(state, Pace::kBackToBack); }
void BM_ReaderOpenFloor(benchmark::State& state) {
  reader_open_floor(state, Pace::kBackToBack, Start::kNothing);
}
void BM_ReaderOpenFloorWithSpawn(benchmark::State& state) {
  reader_open_floor(state, Pace::kBackToBack, Start::kOneTask);
}
void BM_ReaderOpenSettled(benchmark::State& state) { reader_open(state, Pace::kSettled); }
void BM_ReaderOpenFloorSettled(benchmark::State& state) {
  reader_open_floor(state, Pace::kSettled, Start::kNothing);
}
void BM_ReaderOpenFloorWithSpawnSettled(benchmark::State& state) {
  reader_open_floor(state, Pace::kSettled, Start::kOneTask);
}
BENCHMARK(BM_ReaderOpen)->UseManualTime();
BENCHMARK(BM_ReaderOpenFloor)->UseManualTime();
BENCHMARK(BM_ReaderOpenFloorWithSpawn)->UseManualTime();
BENCHMARK(BM_ReaderOpenSettled)->UseManualTime()->Iterations(200);
BENCHMARK(BM_ReaderOpenFloorSettled)->UseManualTime()->Iterations(200);
BENCHMARK(BM_ReaderOpenFloorWithSpawnSettled)->UseManualTime()->Iterations(200);

void draw_viewer(ImGuiFrames& frames, ReaderView& view) {
  frames.frame([&] { ui::reader::reader_viewer(view, kWindow, ui::theme::kDarkPalette, {}); },
               {kWindow.max_x, kWindow.max_y});
}

// What a reader's closing drops: the layouts and the archive's index.
void drop_comic_caches(Library& lib) {
  const auto& app_state = lib.kit.state();
  app_state->reader_service().layout_cache()->invalidate_all();
  const auto comic = app_state->comic_repo().get_by_id(lib.comic_id);
  const auto root = app_state->reader_service().resolve_uri(*comic);
  (void)lib.kit.runtime()->block_on(infrastructure::vfs::invalidate_container_cache(
      *root, *app_state->reader_service().registry()));
}

void BM_ReaderOpenToFirstPage(benchmark::State& state) {
  Library& lib = library();
  ImGuiFrames frames(ui::theme::kDarkPalette, {kWindow.max_x, kWindow.max_y});
  (void)ui::reader::paper_images();
  std::int64_t frame_count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    drop_comic_caches(lib);
    state.ResumeTiming();
    const double start = wall_seconds();
    std::unique_ptr<ReaderView> view = lib.kit.open(lib.comic_id);
    view->target_size = kDecodeSize;
    for (bool presented = false; !presented; ++frame_count) {
      (void)view->update(lib.kit.textures(), std::nullopt);
      presented = !view->pages.empty() &&
                  view->page_textures.animation_frame(view->page_texture_key(view->pages[0]));
      draw_viewer(frames, *view);
    }
    state.SetIterationTime(wall_seconds() - start);
    state.PauseTiming();
    view->close();
    (void)view->wait_closed(std::chrono::steady_clock::now() + 10s);
    view.reset();
    lib.kit.gate().open();
    state.ResumeTiming();
  }
  state.counters["frames"] =
      benchmark::Counter(static_cast<double>(frame_count), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ReaderOpenToFirstPage)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FirstPageAloneFloor(benchmark::State& state) {
  Library& lib = library();
  const auto& service = lib.kit.state()->reader_service();
  const auto& runtime = lib.kit.runtime();
  // The reader's own switches.
  persistence::settings::ReaderSettings settings = persistence::settings::ReaderSettings::defaults();
  if (auto shared = lib.kit.state()->settings().lock()) settings = (**shared).reader;
  const core::services::LayoutSwitches switches{
      settings.add_blank_first_page, settings.trim_white_borders, settings.auto_page_fill};
  for (auto _ : state) {
    state.PauseTiming();
    drop_comic_caches(lib);
    state.ResumeTiming();
    const double start = wall_seconds();
    const auto comic = lib.kit.state()->comic_repo().get_by_id(lib.comic_id);
    const auto chapters = runtime->block_on(service.get_chapters(*comic));
    const auto layout = runtime->block_on(service.get_layout(*comic, chapters->front(), switches));
    const auto image = runtime->block_on(service.get_page_image(layout->pages.front().uri));
    state.SetIterationTime(wall_seconds() - start);
    if (!image || !*image) state.SkipWithError("the first page did not load");
  }
}
BENCHMARK(BM_FirstPageAloneFloor)->UseManualTime()->Unit(benchmark::kMillisecond);

// A reader of the 500 pages at its layout, trimming on (so that a turn starts the margin
// preload too).
std::unique_ptr<ReaderView> reading(Library& lib) {
  std::unique_ptr<ReaderView> view = lib.kit.open(lib.comic_id);
  view->settings.trim_white_borders = true;
  (void)lib.kit.step_until_read(*view);
  return view;
}

void frame_step(benchmark::State& state, bool turn) {
  Library& lib = library();
  std::unique_ptr<ReaderView> view = reading(lib);
  for (auto _ : state) {
    // A second on each page: every turn records reading time.
    lib.kit.clock().advance(1s);
    if (view->current_page >= 400) view->go_to_page(0, false);
    const double start = thread_cpu_seconds();
    if (turn) view->handle_navigation(ui::navigation::NavigationCommand::Next);
    benchmark::DoNotOptimize(view->update(lib.kit.textures(), std::nullopt));
    state.SetIterationTime(thread_cpu_seconds() - start);
    lib.kit.gate().open();
  }
}

void BM_ReaderFrameWithNext(benchmark::State& state) { frame_step(state, true); }
void BM_ReaderFrameWithoutNext(benchmark::State& state) { frame_step(state, false); }
BENCHMARK(BM_ReaderFrameWithNext)->UseManualTime();
BENCHMARK(BM_ReaderFrameWithoutNext)->UseManualTime();

// flat.cbz's first spread (pages 1 and 2), over the natural paper unless `paper` is off, its
// textures loaded.
struct SpreadOverPaper {
  Library& lib = library();
  ImGuiFrames frames{ui::theme::kDarkPalette, {kWindow.max_x, kWindow.max_y}};
  std::unique_ptr<ReaderView> view = lib.kit.open(lib.flat_id);

  explicit SpreadOverPaper(bool paper = true) {
    view->settings.reading_mode = persistence::settings::ReadingMode::Double;
    view->settings.custom_background = paper;
    view->settings.background_texture = "natural_paper";
    view->target_size = kDecodeSize;
    (void)lib.kit.step_until(*view, [&] {
      draw_viewer(frames, *view);
      return !view->layout_loading && view->pending_images.empty() &&
             view->page_textures.animation_frame(view->page_texture_key(view->pages[1]));
    });
  }
};

void BM_ViewerFrameSpreadOverPaper(benchmark::State& state) {
  SpreadOverPaper spread;
  for (auto _ : state) {
    const double start = thread_cpu_seconds();
    draw_viewer(spread.frames, *spread.view);
    state.SetIterationTime(thread_cpu_seconds() - start);
  }
}
BENCHMARK(BM_ViewerFrameSpreadOverPaper)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Where the viewer puts the spread's two pages: against the middle at full height.
struct Placed {
  ImTextureID texture;
  ImVec2 min;
  ImVec2 max;
};
std::vector<Placed> placed_pages(const SpreadOverPaper& spread) {
  std::vector<Placed> placed;
  for (std::size_t i = 0; i < 2; ++i) {
    const auto* texture = spread.view->page_textures.animation_frame(
        spread.view->page_texture_key(spread.view->pages[i]));
    if (texture == nullptr) return {};
    const float width = kWindow.max_y * static_cast<float>(spread.view->pages[i].aspect);
    const float left = i == 0 ? kWindow.max_x / 2 - width : kWindow.max_x / 2;
    placed.push_back({reinterpret_cast<ImTextureID>((*texture)->native_id()), {left, 0},
                      {left + width, kWindow.max_y}});
  }
  return placed;
}

void BM_BareFrameTwoTextures(benchmark::State& state) {
  SpreadOverPaper spread;
  const std::vector<Placed> placed = placed_pages(spread);
  if (placed.empty()) {
    state.SkipWithError("the spread did not load");
    return;
  }
  for (auto _ : state) {
    const double start = thread_cpu_seconds();
    spread.frames.frame(
        [&] {
          ImDrawList* draw_list = ImGui::GetWindowDrawList();
          for (const Placed& page : placed) draw_list->AddImage(page.texture, page.min, page.max);
        },
        {kWindow.max_x, kWindow.max_y});
    state.SetIterationTime(thread_cpu_seconds() - start);
  }
}
BENCHMARK(BM_BareFrameTwoTextures)->UseManualTime()->Unit(benchmark::kMicrosecond);

// 1,000 frames of `draw` in `frames`, each timed on the thread's CPU clock: the median and
// the 99th percentile as counters, the whole as the iteration's time.
void time_frames(benchmark::State& state, ImGuiFrames& frames, const std::function<void()>& draw) {
  constexpr int kFrames = 1000;
  std::vector<double> times;
  times.reserve(kFrames);
  for (auto _ : state) {
    times.clear();
    double total = 0;
    for (int frame = 0; frame < kFrames; ++frame) {
      const double start = thread_cpu_seconds();
      frames.frame(draw, {kWindow.max_x, kWindow.max_y});
      times.push_back(thread_cpu_seconds() - start);
      total += times.back();
    }
    state.SetIterationTime(total / kFrames);
  }
  std::ranges::sort(times);
  state.counters["median_us"] = times[times.size() / 2] * 1e6;
  state.counters["p99_us"] = times[times.size() * 99 / 100] * 1e6;
}

// The title bar's window and widget scope, as the program opens them for a reader's window.
struct BarScope {
  ui::testing::FakePlatformWindow window;
  ui::widgets::WidgetResources resources;
  ui::widgets::WidgetScope scope;
  explicit BarScope(ui::textures::TextureContext& textures) : scope(resources, textures, window) {
    window.outer = ui::shell::ScreenRect{0, 0, kWindow.max_x, kWindow.max_y};
    window.is_maximized = false;
  }
};

void BM_CentralAreaWithTitleBar(benchmark::State& state) {
  SpreadOverPaper spread(false);
  BarScope bar(spread.lib.kit.textures());
  ReaderView& view = *spread.view;
  time_frames(state, spread.frames, [&] {
    ui::reader::step_title_bar_height(view);
    ui::reader::reader_central_area(view, ui::theme::kDarkPalette, kWindow, {});
  });
}
BENCHMARK(BM_CentralAreaWithTitleBar)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);

void BM_BareFrameWithTheBarsPieces(benchmark::State& state) {
  SpreadOverPaper spread(false);
  BarScope bar(spread.lib.kit.textures());
  const std::vector<Placed> placed = placed_pages(spread);
  if (placed.empty()) {
    state.SkipWithError("the spread did not load");
    return;
  }
  const ui::theme::Color32 ink = ui::theme::kDarkPalette.text;
  const std::string title = ui::reader::reader_window_title(*spread.view);
  const std::string counter = ui::reader::page_counter_text(*spread.view);
  constexpr std::string_view kIcons[] = {"bookmark", "columns-2", "settings", "minus", "square", "x"};
  time_frames(state, spread.frames, [&] {
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    draw_list->AddRectFilled({0, 0}, {kWindow.max_x, kWindow.max_y},
                             ui::widgets::internal::to_u32(ui::theme::kDarkPalette.background));
    for (const Placed& page : placed) draw_list->AddImage(page.texture, page.min, page.max);
    float x = 16;
    for (std::string_view icon : kIcons) {
      ui::widgets::draw_icon(draw_list, {x, 12}, icon, ink, ui::widgets::kIconSize,
                             ui::widgets::kIconStroke);
      x += 36;
    }
    ui::widgets::internal::paint_text(draw_list, {x, 12}, title, 16, ink);
    ui::widgets::internal::paint_text(draw_list, {900, 13}, counter, 14, ink);
    draw_list->AddRectFilled({0, 39}, {kWindow.max_x, 40},
                             ui::widgets::internal::to_u32(ui::theme::kDarkPalette.border));
  });
}
BENCHMARK(BM_BareFrameWithTheBarsPieces)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);

}  // namespace
