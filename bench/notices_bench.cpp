// The open-source notices: parsing the built-in document against the least any reader of it
// must do, a memchr scan of its bytes for line feeds (aim: within 3x); and the UI-thread CPU time
// of a main-window frame of the settings page with the notices dialog open against the page
// without it, in the same window (aim: within 2x). The two Apps take turns pass by pass, each
// pass's CPU time counted to the App that ran it. Starts an Xvfb of its own (Mesa's llvmpipe).

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include <benchmark/benchmark.h>

#include "bench_window.hpp"
#include "ui/fonts/font_atlas.hpp"
#include "ui/library/library_view.hpp"
#include "ui/library/notices/notices_document.hpp"
#include "ui/shell/run_ui.hpp"

namespace {

using namespace tolvane;
namespace notices = ui::library::notices;

void BM_ParseNoticesDocument(benchmark::State& state) {
  const std::string_view text = notices::NOTICES_DOCUMENT();
  for (auto _ : state) {
    notices::NoticesDocument document = notices::parse_notices_document(text);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseNoticesDocument)->Unit(benchmark::kMicrosecond)->MinTime(1);

void BM_MemchrLineScan(benchmark::State& state) {
  const std::string_view text = notices::NOTICES_DOCUMENT();
  for (auto _ : state) {
    std::size_t lines = 0;
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    while (const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
      at = static_cast<const char*>(found) + 1;
      ++lines;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MemchrLineScan)->Unit(benchmark::kMicrosecond)->MinTime(1);

ui::shell::ShellViews settings_views(bool notices_open) {
  ui::shell::ShellViews views;
  views.make_library = [notices_open](ui::update::UpdatePrompt* prompt) {
    auto view = std::make_unique<ui::library::LibraryView>(prompt);
    view->select_page(ui::library::LibraryPage::kSettings);
    view->settings_page.notices_open = notices_open;
    return view;
  };
  return views;
}

void BM_NoticesDialogFrameAgainstSettingsPage(benchmark::State& state) {
  if (!bench::window_bench_setup().ready) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  auto ran = ui::shell::run_native(
      {"tolvane-bench", ui::shell::main_window_settings(), nullptr},
      [&](ui::shell::CreationContext& context) {
        ui::fonts::install_fonts(context.gui, false);
        return std::make_unique<bench::TakingTurns>(
            state,
            std::array{bench::bench_app(context, settings_views(false)),
                       bench::bench_app(context, settings_views(true))},
            [](benchmark::State& measured, double page_us, double dialog_us) {
              measured.counters["page_us"] = page_us;
              measured.counters["dialog_us"] = dialog_us;
              measured.counters["ratio"] = dialog_us / page_us;
            });
      });
  if (!ran) state.SkipWithError(ran.error().c_str());
}
BENCHMARK(BM_NoticesDialogFrameAgainstSettingsPage)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000)
    ->Repetitions(3);

}  // namespace
