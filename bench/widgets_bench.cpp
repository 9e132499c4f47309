// UI-thread cost of a frame of the shared widgets against ImGui's own controls: 1,000 of each
// (buttons, check boxes and text fields in equal parts) in one window tall enough to show them
// all, from NewFrame to Render on an ImGui context without a window. The rows go into child
// regions of 37 rows each: one draw list holds at most 65,536 vertices.

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/testing/fake_platform_window.hpp"
#include "ui/testing/fake_texture_context.hpp"
#include "ui/testing/imgui_frames.hpp"
#include "ui/widgets/form_widgets.hpp"
#include "ui/widgets/shared_widgets.hpp"
#include "ui/widgets/widget_scope.hpp"

namespace {

using tolvane::ui::testing::ImGuiFrames;
using tolvane::ui::theme::kDarkPalette;
namespace widgets = tolvane::ui::widgets;

constexpr int kPerKind = 333;
constexpr int kRowsPerRegion = 37;

// `row` for every row, `kRowsPerRegion` to a child region.
void in_regions(const std::function<void(int)>& row) {
  for (int first = 0; first < kPerKind; first += kRowsPerRegion) {
    ImGui::PushID(first);
    ImGui::BeginChild("rows", {0, kRowsPerRegion * 130.0F});
    for (int i = first; i < std::min(kPerKind, first + kRowsPerRegion); ++i) row(i);
    ImGui::EndChild();
    ImGui::PopID();
  }
}
const ImVec2 kDisplay{1200, 40000};

struct Values {
  std::unique_ptr<bool[]> flags = std::make_unique<bool[]>(kPerKind);
  std::vector<std::string> texts = std::vector<std::string>(kPerKind, "Blue Period 01");
};

void run_frames(benchmark::State& state, const std::function<void(Values&)>& draw) {
  ImGuiFrames frames(kDarkPalette, kDisplay);
  tolvane::ui::testing::FakeTextureContext textures;
  tolvane::ui::testing::FakePlatformWindow window;
  window.has_focus = true;
  widgets::WidgetResources resources;
  widgets::WidgetScope scope(resources, textures, window);
  Values values;
  for (int i = 0; i < kPerKind; i += 2) values.flags[i] = true;
  frames.move_to({600, 600});
  // Warm: the first frames create the windows and the icon rasters.
  for (int i = 0; i < 3; ++i) frames.frame([&] { draw(values); });
  for (auto _ : state) {
    frames.frame([&] { draw(values); });
    benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
  }
  state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
}

void BM_SharedWidgetsFrame(benchmark::State& state) {
  run_frames(state, [](Values& values) {
    widgets::action_button("Cancel", widgets::ButtonVariant::kSecondary, kDarkPalette);
    in_regions([&](int i) {
      ImGui::PushID(i);
      widgets::action_button("Open", widgets::ButtonVariant::kPrimary, kDarkPalette);
      widgets::checkbox_row(values.flags[i], "Save to library", kDarkPalette);
      widgets::input_field(values.texts[i], "Name", false, kDarkPalette);
      ImGui::PopID();
    });
  });
}
BENCHMARK(BM_SharedWidgetsFrame)->Unit(benchmark::kMicrosecond)->MinTime(2);

void BM_ImGuiControlsFrame(benchmark::State& state) {
  run_frames(state, [](Values& values) {
    ImGui::Button("Cancel");
    in_regions([&](int i) {
      ImGui::PushID(i);
      ImGui::Button("Open");
      ImGui::Checkbox("Save to library", &values.flags[i]);
      ImGui::InputTextWithHint("##name", "Name", &values.texts[i]);
      ImGui::PopID();
    });
  });
}
BENCHMARK(BM_ImGuiControlsFrame)->Unit(benchmark::kMicrosecond)->MinTime(2);

}  // namespace
