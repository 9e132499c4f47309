// The batch page's job list: `list_jobs` of 1,000 jobs against a copy of the same vector of jobs
// (aim: within 1.5x), and `list_jobs` while 8 threads post progress to those jobs, without pause
// (argument 0) or each pausing 1 ms between two posts (1000, still far more often than runs post),
// whose p99_us counter is the 99th percentile of one call in microseconds (against a 16 ms
// frame).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/services/batch_upscale_service.hpp"

namespace {

using namespace tolvane;
using core::services::BatchRun;
using core::services::BatchUpscaleService;
using domain::entities::BatchInputKind;
using domain::entities::BatchJob;

constexpr int kJobs = 1000;

// 1,000 jobs, all started, with their runs.
struct Jobs {
  BatchUpscaleService service{nullptr};
  std::vector<BatchRun> runs;

  Jobs() {
    for (int i = 0; i < kJobs; ++i) {
      const std::string name = "Comic " + std::to_string(i);
      auto id = service.create_job(name, "Shelf", "/library/comics/" + name, BatchInputKind::Local,
                                   "/library/comics/" + name + " (2x)", 0);
      if (!id) throw std::runtime_error(id.error().display());
      auto run = service.begin_run(*id);
      if (!run) throw std::runtime_error(run.error().display());
      runs.push_back(*run);
      service.set_current_file(*run, "page 001.png");
    }
  }
};

Jobs& jobs() {
  static Jobs made;
  return made;
}

void BM_ListJobs(benchmark::State& state) {
  const BatchUpscaleService& service = jobs().service;
  for (auto _ : state) benchmark::DoNotOptimize(service.list_jobs());
}
BENCHMARK(BM_ListJobs)->Unit(benchmark::kMicrosecond);

void BM_CopyOfTheSameVector(benchmark::State& state) {
  const std::vector<BatchJob> same = jobs().service.list_jobs();
  for (auto _ : state) {
    std::vector<BatchJob> copy = same;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyOfTheSameVector)->Unit(benchmark::kMicrosecond);

void BM_ListJobsWhileEightThreadsPostProgress(benchmark::State& state) {
  Jobs& all = jobs();
  const std::chrono::microseconds pause(state.range(0));
  std::atomic<bool> stop{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < 8; ++t) {
    posters.emplace_back([&, t] {
      for (std::size_t i = static_cast<std::size_t>(t); !stop.load(std::memory_order_relaxed);
           i = (i + 8) % all.runs.size()) {
        all.service.record_image_done(all.runs[i]);
        all.service.set_current_file(all.runs[i], "page 002.png");
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
      }
    });
  }
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(all.service.list_jobs());
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  stop = true;
  for (std::thread& poster : posters) poster.join();
  std::sort(micros.begin(), micros.end());
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}
BENCHMARK(BM_ListJobsWhileEightThreadsPostProgress)
    ->Arg(0)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
