// The statistics page over a year of reading: 30 comics, each read on every one of the last 365
// days (10,950 rows). Three measures of one visit of the page: the repository's five queries
// alone, `load_reading_stats` (the same five and the average), and the page's first frame, which
// loads the data and draws the summary, the chart and the day cards. The "frames" counter is how
// many 16 ms frames one visit takes on the UI thread.

#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_reading_year.hpp"

#include "domain/entities/utc_time.hpp"
#include "persistence/repositories/reading_session_repository.hpp"
#include "ui/library/stats/reading_stats.hpp"
#include "ui/library/stats/reading_stats_page.hpp"
#include "ui/testing/fake_platform_window.hpp"
#include "ui/testing/fake_texture_context.hpp"
#include "ui/testing/imgui_frames.hpp"
#include "ui/widgets/widget_scope.hpp"

namespace {

namespace stats = tolvane::ui::library::stats;

constexpr double kFrameSeconds = 0.016;
constexpr int kComics = 30;

bench::ReadingYear& year() {
  static bench::ReadingYear instance(kComics);
  return instance;
}

template <typename Visit>
void run_visits(benchmark::State& state, Visit&& visit) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) visit();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  state.counters["frames"] =
      elapsed.count() / static_cast<double>(state.iterations()) / kFrameSeconds;
}

void BM_FiveQueries(benchmark::State& state) {
  const auto& sessions = year().sessions;
  run_visits(state, [&] {
    benchmark::DoNotOptimize(sessions.get_total_duration());
    benchmark::DoNotOptimize(sessions.get_reading_days());
    benchmark::DoNotOptimize(sessions.get_read_comics_count());
    auto daily = sessions.get_daily_durations(stats::kListDays);
    auto rows = sessions.get_daily_comic_durations(stats::kListDays);
    benchmark::DoNotOptimize(daily);
    benchmark::DoNotOptimize(rows);
  });
}
BENCHMARK(BM_FiveQueries)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadReadingStats(benchmark::State& state) {
  const auto& sessions = year().sessions;
  run_visits(state, [&] {
    stats::ReadingStats loaded = stats::load_reading_stats(sessions);
    benchmark::DoNotOptimize(loaded);
  });
}
BENCHMARK(BM_LoadReadingStats)->Unit(benchmark::kMillisecond)->UseRealTime();

// The frame that opens the page: its data dropped first, as the sidebar entry drops them.
void BM_FirstFrame(benchmark::State& state) {
  const auto& sessions = year().sessions;
  tolvane::ui::testing::ImGuiFrames frames(tolvane::ui::theme::kDarkPalette, {1200, 800});
  tolvane::ui::testing::FakeTextureContext textures;
  tolvane::ui::testing::FakePlatformWindow window;
  tolvane::ui::widgets::WidgetResources resources;
  tolvane::ui::widgets::WidgetScope scope(resources, textures, window);
  const tolvane::ui::library::LibraryFrame frame{frames.context(), window, textures, [] {},
                                                 [](std::chrono::steady_clock::duration) {}};
  stats::ReadingStatsPage page;
  const auto draw = [&] {
    stats::show_reading_stats_page(page, frame, sessions, bench::kReadingToday, tolvane::ui::theme::kDarkPalette);
  };
  // Warm: the first frames create the windows and the icon rasters.
  for (int i = 0; i < 3; ++i) frames.frame(draw);
  run_visits(state, [&] {
    page.stats.reset();
    frames.frame(draw);
    benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
  });
  state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
}
BENCHMARK(BM_FirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
