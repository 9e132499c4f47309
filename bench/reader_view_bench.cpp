// The reader view on the UI thread, over a real library and the generated reader fixtures, with
// a texture context without a GPU (uploads are the copies the cache makes, not the driver's):
//  - Open: `ReaderView::open` of a CBZ comic, against its floor in the same run: reading the
//    comic's row and uploading the four decoded paper images (aim: within 1.2x); and against
//    that floor with the one task start the open makes (its chapter list). Each is timed one
//    open on the heels of the last, and settled: the runtime left idle for a while first, as
//    when a person opens one comic after another. The counter ui_cpu_us is the UI thread's CPU
//    time per open; callgrind's instruction counts of the UI thread compare the work itself.
//  - Frame: UI-thread CPU time of one frame step with one `Next` (its page preload, margin
//    preload and reading-time tasks started), against the same frame step without it (aim:
//    within 1.1x). The reader's sleeps wait on a gate opened between iterations, so that the
//    preloads give up instead of decoding on the workers while the UI thread is timed.

#include <time.h>

#include <chrono>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include "ui/reader/paper_textures.hpp"
#include "ui/reader/page_texture_key.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/testing/reader_test_kit.hpp"

namespace {

using namespace tolvane;
using namespace std::chrono_literals;
using ui::reader::ReaderView;

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Library {
  ui::testing::ReaderTestKit kit;
  std::string comic_id = kit.add_comic("pages-500-stored.cbz", "Many");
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

}  // namespace
