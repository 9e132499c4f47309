// The two daily lists of the statistics page over a year of reading: 1,000 comics, each read on
// every one of the last 365 days (365,000 rows, the most a year can hold for them). The
// "frames" counter is how many 16 ms frames one call takes on the UI thread.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_reading_year.hpp"

#include "domain/entities/utc_time.hpp"
#include "persistence/repositories/reading_session_repository.hpp"

namespace {


constexpr double kFrameSeconds = 0.016;
constexpr int kComics = 1'000;

bench::ReadingYear& year() {
  static bench::ReadingYear instance(kComics);
  return instance;
}

template <typename List>
void run_listing(benchmark::State& state, List&& list) {
  std::size_t rows = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto result = list();
    rows = result.size();
    benchmark::DoNotOptimize(result);
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  state.counters["frames"] =
      elapsed.count() / static_cast<double>(state.iterations()) / kFrameSeconds;
  state.counters["rows"] = static_cast<double>(rows);
}

// 365 days as asked for a year's view; 7 days as the statistics page asks today.
void BM_GetDailyDurations(benchmark::State& state) {
  const auto& sessions = year().sessions;
  const auto days = static_cast<std::uint32_t>(state.range(0));
  run_listing(state, [&] { return sessions.get_daily_durations(days); });
}
BENCHMARK(BM_GetDailyDurations)->Arg(365)->Arg(7)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetDailyComicDurations(benchmark::State& state) {
  const auto& sessions = year().sessions;
  const auto days = static_cast<std::uint32_t>(state.range(0));
  run_listing(state, [&] { return sessions.get_daily_comic_durations(days); });
}
BENCHMARK(BM_GetDailyComicDurations)
    ->Arg(365)
    ->Arg(7)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
