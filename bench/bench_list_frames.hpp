#pragma once

// For the list benchmarks: frames of one list in a scroll region of a window's height, on an
// ImGui context without a window and with the widgets' scope open, timed from NewFrame to Render.

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <functional>

#include "ui/testing/fake_platform_window.hpp"
#include "ui/testing/fake_texture_context.hpp"
#include "ui/testing/imgui_frames.hpp"
#include "ui/widgets/widget_scope.hpp"

namespace tolvane::bench {

// Each iteration one frame of `list` inside a child region filling a 1200 x 800 window; the
// vertices of the last frame are reported.
inline void run_list_frames(benchmark::State& state, const std::function<void()>& list) {
  ui::testing::ImGuiFrames frames(ui::theme::kDarkPalette, {1200, 800});
  ui::testing::FakeTextureContext textures;
  ui::testing::FakePlatformWindow window;
  window.has_focus = true;
  ui::widgets::WidgetResources resources;
  ui::widgets::WidgetScope scope(resources, textures, window);
  const auto draw = [&] {
    ImGui::BeginChild("list", {0, 0});
    list();
    ImGui::EndChild();
  };
  frames.move_to({600, 400});
  // Warm: the first frames create the windows and the icon rasters.
  for (int i = 0; i < 3; ++i) frames.frame(draw);
  for (auto _ : state) {
    frames.frame(draw);
    benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
  }
  state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
}

}  // namespace tolvane::bench
