// UI-thread cost of a frame of the sources page's list: 1,000 source cards, every one taking its
// space each frame and those in view drawn, in a scroll region of a window's height, against
// 1,000 ImGui child frames of three labels and three buttons in the same region. From NewFrame to
// Render on an ImGui context without a window.

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "bench_list_frames.hpp"
#include "domain/entities/source.hpp"
#include "ui/library/source_rows.hpp"
#include "ui/widgets/shared_widgets.hpp"

namespace {

using tolvane::domain::entities::Source;
using tolvane::domain::entities::SourceType;
using tolvane::ui::theme::kDarkPalette;
namespace library = tolvane::ui::library;
namespace widgets = tolvane::ui::widgets;

constexpr int kSources = 1000;

std::vector<Source> make_sources() {
  std::vector<Source> sources;
  for (int i = 0; i < kSources; ++i) {
    Source source = Source::create("Comics " + std::to_string(i),
                                   "/home/reader/Comics/Library " + std::to_string(i));
    source.source_type = i % 2 == 0 ? SourceType::Local : SourceType::Smb;
    source.comic_count = i;
    sources.push_back(std::move(source));
  }
  return sources;
}

void BM_SourceCardsFrame(benchmark::State& state) {
  const std::vector<Source> sources = make_sources();
  tolvane::bench::run_list_frames(state, [&] {
    library::source_list(sources, kDarkPalette, [](const Source& source) {
      widgets::icon_button("x", "Delete", kDarkPalette);
      if (source.source_type == SourceType::Local) {
        widgets::icon_button_text("folder-open", "Open", kDarkPalette.text);
      }
      widgets::icon_button("refresh-cw", "Refresh", kDarkPalette);
    });
  });
}
BENCHMARK(BM_SourceCardsFrame)->Unit(benchmark::kMicrosecond)->MinTime(2);

void BM_ImGuiChildFramesFrame(benchmark::State& state) {
  const std::vector<Source> sources = make_sources();
  tolvane::bench::run_list_frames(state, [&] {
    for (const Source& source : sources) {
      ImGui::PushID(source.id.c_str());
      ImGui::BeginChild("card", {0, 82}, true);
      ImGui::TextUnformatted(source.name.c_str());
      ImGui::TextUnformatted("0 comics");
      ImGui::TextUnformatted(source.path.c_str());
      ImGui::SameLine();
      ImGui::Button("x");
      ImGui::SameLine();
      ImGui::Button("Open");
      ImGui::SameLine();
      ImGui::Button("Refresh");
      ImGui::EndChild();
      ImGui::PopID();
    }
  });
}
BENCHMARK(BM_ImGuiChildFramesFrame)->Unit(benchmark::kMicrosecond)->MinTime(2);

}  // namespace
