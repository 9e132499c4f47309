// The page curl on the UI thread, over a real reader of the generated flat.cbz in double-page
// mode with a texture context without a GPU, in a 1050 x 760 area (an ImGui context without a
// window, frames back to back):
//  - Curl frame: thread CPU time from NewFrame to Render of the viewer drawing the turn from the
//    first spread to the second held halfway (the target, the cut spread, both faces' meshes and
//    the shadow), against the still frame of the first spread in the same run (aim: within 1.5x).
//  - Mesh build: the fold, both faces' meshes and the shadow of that frame built alone, without
//    drawing (aim: at most 0.1x of the still frame).


#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_clocks.hpp"

#include "ui/reader/curl_mesh.hpp"
#include "ui/reader/page_turn.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/reader/viewer.hpp"
#include "ui/testing/imgui_frames.hpp"
#include "ui/testing/reader_test_kit.hpp"

namespace {

using tolvane::bench::thread_cpu_seconds;

using namespace tolvane;
using ui::reader::ReaderView;
using ui::testing::ImGuiFrames;

constexpr ui::reader::Rect kArea{0, 0, 1050, 760};
constexpr ui::reader::TargetSize kDecodeSize{1536, 1024};

// flat.cbz in double-page mode with the curl, at rest on its first spread, the textures of the
// first two spreads in.
struct CurlReader {
  ui::testing::ReaderTestKit kit;
  ImGuiFrames frames{ui::theme::kDarkPalette, {kArea.max_x, kArea.max_y}};
  std::unique_ptr<ReaderView> view = kit.open(kit.add_comic("flat.cbz", "Flat"));
  bool ready = false;

  CurlReader() {
    view->target_size = kDecodeSize;
    if (!kit.step_until_read(*view)) return;
    const persistence::settings::ReaderSettings old = view->settings;
    view->settings.reading_mode = persistence::settings::ReadingMode::Double;
    view->settings.page_animation = persistence::settings::PageAnimation::Curl;
    view->apply_settings(old);
    ready = kit.step_until_read(*view) && kit.step_until(*view, [&] {
      draw();
      return view->pending_images.empty() && has_texture(3);
    });
  }
  void draw() {
    frames.frame([&] { ui::reader::reader_viewer(*view, kArea, ui::theme::kDarkPalette, {}); },
                 {kArea.max_x, kArea.max_y});
  }
  [[nodiscard]] bool has_texture(std::size_t page) const {
    return page < view->pages.size() &&
           view->page_textures.animation_frame(view->page_texture_key(view->pages[page]));
  }
  // Starts the turn to the second spread and holds the reader's clock halfway through it.
  void hold_turn_halfway() {
    view->handle_navigation(ui::navigation::NavigationCommand::Next);
    draw();
    kit.clock().advance(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        ui::reader::kCurlDuration * (1 - std::sqrt(0.5))));
  }
};

void time_frames(benchmark::State& state, CurlReader& reader) {
  for (auto _ : state) {
    const double start = thread_cpu_seconds();
    reader.draw();
    state.SetIterationTime(thread_cpu_seconds() - start);
  }
}

void BM_StillSpreadFrame(benchmark::State& state) {
  CurlReader reader;
  if (!reader.ready) {
    state.SkipWithError("the spreads did not load");
    return;
  }
  time_frames(state, reader);
}
BENCHMARK(BM_StillSpreadFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_CurlFrameHalfway(benchmark::State& state) {
  CurlReader reader;
  if (!reader.ready) {
    state.SkipWithError("the spreads did not load");
    return;
  }
  reader.hold_turn_halfway();
  time_frames(state, reader);
  if (!reader.view->animating) state.SkipWithError("the turn did not run");
}
BENCHMARK(BM_CurlFrameHalfway)->UseManualTime()->Unit(benchmark::kMicrosecond);

// What the curl frame builds for the first spread's right-hand page turning over the second
// spread's left-hand one, both 526.7 x 760 against the middle, halfway.
void BM_CurlMeshBuildHalfway(benchmark::State& state) {
  using namespace ui::reader;
  const Rect front{525, 0, 525 + 760.0F * 60 / 90, 760};
  const Rect back{525 - 760.0F * 60 / 90, 0, 525, 760};
  std::size_t vertices = 0;
  for (auto _ : state) {
    const double start = thread_cpu_seconds();
    const CurlGeometry geometry = curl_geometry(front, front.width(), 0.5F, true);
    CurlFace face{front, {}, front, geometry.fold, geometry.radius, true, false, {}};
    const CurlMesh front_mesh = draw_page_curl(face, 0, geometry.front_length);
    face.face = back;
    face.back = true;
    const CurlMesh back_mesh = draw_page_curl(face, geometry.front_length, geometry.lifted);
    const auto shadow = curl_shadow(kArea, geometry.fold, geometry.radius, true);
    state.SetIterationTime(thread_cpu_seconds() - start);
    vertices = front_mesh.vertices.size() + back_mesh.vertices.size();
    benchmark::DoNotOptimize(shadow);
    benchmark::DoNotOptimize(vertices);
  }
  state.counters["vertices"] = static_cast<double>(vertices);
}
BENCHMARK(BM_CurlMeshBuildHalfway)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
