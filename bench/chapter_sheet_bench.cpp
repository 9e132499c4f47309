// The chapters sheet on the UI thread: CPU time of one frame (NewFrame to Render, in an ImGui
// context without a window) drawing the sheet's area, heading and list over a comic of 2,000
// chapters, against the same frame over 20 chapters, same run (aim: within 1.5x). Only the rows
// in view are laid out, so the list's length should not show. The pointer rests on a row, so
// the hover highlight and a cut name's tooltip are drawn too.


#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_clocks.hpp"

#include <fmt/format.h>

#include "ui/reader/reader_view.hpp"
#include "ui/reader/sheets.hpp"
#include "ui/testing/imgui_frames.hpp"
#include "ui/testing/reader_test_kit.hpp"

namespace {

using tolvane::bench::thread_cpu_seconds;

using namespace tolvane;
using ui::reader::ReaderView;

const ImVec2 kWindow{1050, 760};

struct Library {
  ui::testing::ReaderTestKit kit;
  std::string comic_id = kit.add_comic("chapters", "Chapters");
};

Library& library() {
  static Library* const instance = new Library();
  return *instance;
}

void BM_ChapterSheetFrame(benchmark::State& state) {
  Library& lib = library();
  std::unique_ptr<ReaderView> view = lib.kit.open(lib.comic_id);
  view->chapters.clear();
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    view->chapters.push_back(
        fmt::format("Chapter {:04} of a series whose names run past the sheet", i + 1));
  }
  view->current_chapter = view->chapters[1];
  view->show_chapters = true;
  ui::testing::ImGuiFrames frames(ui::theme::kDarkPalette, kWindow);
  const float height = ui::reader::sheet_height(kWindow.y);
  const auto draw = [&] {
    ui::reader::LayerOrder layers;
    ui::reader::sheet_area(*view, "reader-chapters", ui::reader::SheetSide::kLeft,
                           ui::reader::kChapterSheetWidth, height, ui::theme::kDarkPalette,
                           layers, [&] {
                             ui::reader::chapter_sheet(ui::theme::kDarkPalette, *view);
                           });
  };
  frames.after_windows = draw;
  frames.move_to({100, 200});
  for (int warm = 0; warm < 3; ++warm) frames.frame([] {}, kWindow);
  for (auto _ : state) {
    const double start = thread_cpu_seconds();
    frames.frame([] {}, kWindow);
    state.SetIterationTime(thread_cpu_seconds() - start);
  }
  if (!view->show_chapters) state.SkipWithError("the sheet closed");
}
BENCHMARK(BM_ChapterSheetFrame)->Arg(20)->Arg(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
