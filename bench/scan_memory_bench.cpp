// Memory over successive scans in one process, as a library rescanned through a day runs them:
// five first scans of 1,000 folder comics with thumbnails, each into a fresh library, all sharing
// one decoded-image cache as the program's services do. For each
// scan the peak resident memory while it ran (the kernel's high-water mark, reset before it), the
// resident memory and threads after it, and its rate. Aim: the fifth peak within 1.1x of the first,
// and the rate unchanged (>= 200 comics/s on a quiet machine).

#include <chrono>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_scan_library.hpp"
#include "program_allocator.hpp"

namespace {

using namespace tolvane;

constexpr int kScans = 5;

// The number of a line of this process's status ("VmHWM" and "VmRSS" in KiB, "Threads").
double status_value(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stod(line.substr(field.size() + 1));
    }
  }
  return 0;
}

double status_mib(std::string_view field) { return status_value(field) / 1024.0; }

// Starts the high-water mark afresh at the present resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_FiveSuccessiveScansOf1000Comics(benchmark::State& state) {
  bench::scan_library_folder();
  for (auto _ : state) {
    const auto image_cache = std::make_shared<core::services::ImageCacheService>();
    double first_peak = 0;
    for (int scan = 1; scan <= kScans; ++scan) {
      auto library = bench::fresh_scan_library(image_cache);
      reset_peak();
      const auto started = std::chrono::steady_clock::now();
      auto scanned = bench::runtime().block_on(library->service->scan_source(library->source));
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
      if (!scanned || !*scanned || (*scanned)->size() != bench::kScanComics) {
        state.SkipWithError("the scan failed or missed comics");
        return;
      }
      const double peak = status_mib("VmHWM");
      if (scan == 1) first_peak = peak;
      state.counters[fmt::format("peak{}_mb", scan)] = peak;
      state.counters[fmt::format("after{}_mb", scan)] = status_mib("VmRSS");
      state.counters[fmt::format("rate{}", scan)] = bench::kScanComics / took.count();
      state.counters[fmt::format("threads{}", scan)] = status_value("Threads");
      if (scan == kScans) state.counters["fifth_vs_first"] = peak / first_peak;
    }
  }
}
BENCHMARK(BM_FiveSuccessiveScansOf1000Comics)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
