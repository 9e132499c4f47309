// The batch job dialog over a library of 10,000 comics in 20 local sources, on the UI thread:
// opening it (every comic, its source, its names lowered for the search) against reading the
// comics and the sources alone over the same real library file; and a frame of its first step
// (the list filtered and drawn in its 320-point area) against a bare frame drawing only the rows
// that area shows. From NewFrame to Render on an ImGui context without a window.

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

#include "core/testing/app_state_test_home.hpp"
#include "ui/library/batch/batch_dialog.hpp"
#include "ui/library/batch/batch_dialog_view.hpp"
#include "ui/testing/fake_platform_window.hpp"
#include "ui/testing/fake_texture_context.hpp"
#include "ui/testing/imgui_frames.hpp"
#include "ui/widgets/form_widgets.hpp"
#include "ui/widgets/widget_scope.hpp"

namespace {

using tolvane::domain::entities::Comic;
using tolvane::domain::entities::Source;
using tolvane::domain::entities::SourceType;
using tolvane::ui::theme::kDarkPalette;
namespace batch = tolvane::ui::library::batch;
namespace ui = tolvane::ui;

constexpr int kComics = 10000;
constexpr int kSources = 20;

// A user of its own whose library holds the comics; built once.
struct Library {
  Library() {
    std::vector<Comic> comics;
    for (int s = 0; s < kSources; ++s) {
      Source source = Source::create("Shelf " + std::to_string(s), "/srv/comics/shelf-" + std::to_string(s));
      source.source_type = SourceType::Local;
      if (!app->source_service()->source_repo().add(source)) throw std::runtime_error("add source");
      for (int c = 0; c < kComics / kSources; ++c) {
        const std::string name = "Volume " + std::to_string(s * 1000 + c) + (c % 7 == 0 ? " École" : "");
        comics.push_back(Comic::create(source.id, name, name));
      }
    }
    if (!app->comic_repo().insert_many(comics)) throw std::runtime_error("insert comics");
  }
  tolvane::core::testing::AppStateTestHome home;
  std::shared_ptr<tolvane::core::state::AppState> app = home.app_state();
};

Library& library() {
  static Library made;
  return made;
}

void BM_OpenBatchDialog(benchmark::State& state) {
  const auto& app = *library().app;
  for (auto _ : state) {
    batch::BatchUpscaleDialog dialog = batch::BatchUpscaleDialog::create(app);
    benchmark::DoNotOptimize(dialog.choices.data());
  }
  state.counters["choices"] = static_cast<double>(batch::BatchUpscaleDialog::create(app).choices.size());
}
BENCHMARK(BM_OpenBatchDialog)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_GetAllComicsAndSources(benchmark::State& state) {
  const auto& app = *library().app;
  for (auto _ : state) {
    auto comics = app.comic_repo().get_all();
    auto sources = app.source_service()->source_repo().get_all_without_comic_counts();
    benchmark::DoNotOptimize(comics.data());
    benchmark::DoNotOptimize(sources.data());
  }
}
BENCHMARK(BM_GetAllComicsAndSources)->Unit(benchmark::kMillisecond)->MinTime(2);

// Frames of `draw` on a context of the bench's own with the widgets' scope open.
void run_frames(benchmark::State& state, const std::function<void()>& draw) {
  ui::testing::ImGuiFrames frames(kDarkPalette, {1200, 800});
  ui::testing::FakeTextureContext textures;
  ui::testing::FakePlatformWindow window;
  window.has_focus = true;
  ui::widgets::WidgetResources resources;
  ui::widgets::WidgetScope scope(resources, textures, window);
  frames.move_to({600, 400});
  for (int i = 0; i < 3; ++i) frames.frame(draw);
  for (auto _ : state) {
    frames.frame(draw);
    benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
  }
  state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
}

// range(0): 0 no search; 1 a search listing a seventh of the comics; 2 that search typed anew in
// every frame, so that every frame filters all 10,000.
void BM_BatchDialogChoicesFrame(benchmark::State& state) {
  batch::BatchUpscaleDialog dialog = batch::BatchUpscaleDialog::create(*library().app);
  const auto& service = library().app->batch_upscale_service();
  const batch::BatchDialogContext context{service, {}, nullptr, nullptr};
  if (state.range(0) >= 1) dialog.search_text = "ÉCOLE";
  bool flip = false;
  run_frames(state, [&] {
    if (state.range(0) == 2) {
      flip = !flip;
      dialog.search_text = flip ? "ÉCOLE" : "ÉCOL";
    }
    (void)batch::show_batch_upscale_dialog(dialog, context, kDarkPalette);
  });
  state.counters["listed"] = static_cast<double>(batch::listed_choices(dialog).size());
}
BENCHMARK(BM_BatchDialogChoicesFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->MinTime(2);

// The same card and area, drawing the twelve rows in view as check box rows and nothing else.
void BM_BareChoiceRowsInViewFrame(benchmark::State& state) {
  std::vector<std::string> labels;
  for (int i = 0; i < 12; ++i) labels.push_back("Volume " + std::to_string(i) + " \u00B7 Shelf 0");
  std::vector<char> ticked(labels.size(), 0);
  run_frames(state, [&] {
    ui::widgets::show_modal_dialog("bare", batch::kBatchDialogWidth, ui::widgets::kModalCardMargin,
                                   kDarkPalette, [&] {
                                     ImGui::BeginChild("rows", {0, batch::kChoiceListMaxHeight});
                                     for (std::size_t i = 0; i < labels.size(); ++i) {
                                       ImGui::PushID(static_cast<int>(i));
                                       bool on = ticked[i] != 0;
                                       (void)ui::widgets::checkbox_row(on, labels[i], kDarkPalette);
                                       ticked[i] = on ? 1 : 0;
                                       ImGui::PopID();
                                     }
                                     ImGui::EndChild();
                                   });
  });
}
BENCHMARK(BM_BareChoiceRowsInViewFrame)->Unit(benchmark::kMicrosecond)->MinTime(2);

}  // namespace
