// The reader view on the UI thread, over a real library and the generated reader fixtures, with
// a texture context without a GPU (uploads are the copies the cache makes, not the driver's):
//  - Open: `ReaderView::open` of a CBZ comic, against its floor in the same run: reading the
//    comic's row and uploading the four decoded paper images (aim: within 1.2x).
//  - Frame: UI-thread CPU time of one frame step with one `Next` (its page preload, margin
//    preload and reading-time tasks started), against the same frame step without it (aim:
//    within 1.1x). The reader's sleeps wait on a gate opened between iterations, so that the
//    preloads give up instead of decoding on the workers while the UI thread is timed.

#include <time.h>

#include <chrono>
#include <memory>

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

void BM_ReaderOpen(benchmark::State& state) {
  Library& lib = library();
  (void)ui::reader::paper_images();  // decoded once per process, before the first open
  for (auto _ : state) {
    const double start = wall_seconds();
    std::unique_ptr<ReaderView> view = lib.kit.open(lib.comic_id);
    state.SetIterationTime(wall_seconds() - start);
    benchmark::DoNotOptimize(view.get());
    state.PauseTiming();
    view.reset();
    lib.kit.gate().open();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ReaderOpen)->UseManualTime();

void BM_ReaderOpenFloor(benchmark::State& state) {
  Library& lib = library();
  const std::vector<ui::reader::PaperImage>& papers = ui::reader::paper_images();
  for (auto _ : state) {
    const double start = wall_seconds();
    auto comic = lib.kit.state()->comic_repo().get_by_id(lib.comic_id);
    ui::textures::TextureCache cache;
    for (const ui::reader::PaperImage& paper : papers) {
      cache.upload(lib.kit.textures(), ui::reader::paper_texture_key(paper.name), paper.image);
    }
    state.SetIterationTime(wall_seconds() - start);
    benchmark::DoNotOptimize(comic);
  }
}
BENCHMARK(BM_ReaderOpenFloor)->UseManualTime();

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
