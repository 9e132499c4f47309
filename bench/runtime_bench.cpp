// Latency of the runtime's hand-offs: a blocking job's round trip (worker -> blocking pool ->
// worker), a task spawned and joined, a main thread waiting for a task, an uncontended permit.

#include <benchmark/benchmark.h>

#include "platform/runtime/runtime.hpp"

namespace {

using namespace tolvane::platform::runtime;

// Each benchmark calls this before its timed loop, so starting the runtime is left out of the
// measured time.
std::shared_ptr<Runtime> make_runtime() {
  return Runtime::create().value();
}

void BM_SpawnBlockingRoundTrip(benchmark::State& state) {
  auto runtime = make_runtime();
  (void)runtime->block_on([](benchmark::State& state) -> Task<void> {
    // The loop sits inside one block_on call, so entering the runtime is paid once and not per
    // iteration. The state arrives as a parameter because a coroutine's frame keeps its parameters
    // but not a lambda's captures.
    for (auto _ : state) {
      auto result = co_await spawn_blocking([] { return 1; });
      benchmark::DoNotOptimize(result);
    }
  }(state));
}
BENCHMARK(BM_SpawnBlockingRoundTrip)->UseRealTime();

void BM_SpawnAndJoinTask(benchmark::State& state) {
  auto runtime = make_runtime();
  (void)runtime->block_on([](benchmark::State& state, Runtime& runtime) -> Task<void> {
    for (auto _ : state) {
      auto result = co_await runtime.spawn([]() -> Task<int> { co_return 1; }()).join();
      benchmark::DoNotOptimize(result);
    }
  }(state, *runtime));
}
BENCHMARK(BM_SpawnAndJoinTask)->UseRealTime();

void BM_BlockOnFromAPlainThread(benchmark::State& state) {
  auto runtime = make_runtime();
  for (auto _ : state) {
    // Here block_on is inside the loop, so every iteration pays for handing a task over and waking
    // this plain thread.
    auto result = runtime->block_on([]() -> Task<int> { co_return 1; }());
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_BlockOnFromAPlainThread)->UseRealTime();

void BM_UncontendedSemaphoreAcquire(benchmark::State& state) {
  auto runtime = make_runtime();
  AsyncSemaphore semaphore(4);
  (void)runtime->block_on([](benchmark::State& state, AsyncSemaphore& semaphore) -> Task<void> {
    for (auto _ : state) {
      // The permit leaves scope at the end of each pass, so this single task holds at most one of
      // the four.
      SemaphorePermit permit = co_await semaphore.acquire();
      benchmark::DoNotOptimize(permit);
    }
  }(state, semaphore));
}
BENCHMARK(BM_UncontendedSemaphoreAcquire)->UseRealTime();

}  // namespace
