// The MOBI provider: a page of a cached book through `VfsRegistry::open` against `read_range` of
// the same bytes from the book file's own source (CPU is the whole process's: the reads run on
// the runtime's workers, not on the benchmark's thread); and loading a 300-image book on the
// random-access path over a source that adds 5 ms to every read, against one read of the whole
// file. The load's counters give the share of the file it read and the wall time it should come
// near: (2 + ceil(300 / 8)) x 5 ms, a header prefix and 38 rounds of 8 sniffs.

#include <chrono>

#include <benchmark/benchmark.h>

#include "bench_runtime.hpp"
#include "program_allocator.hpp"
#include "infrastructure/testing/mobi_test_support.hpp"

namespace {

namespace mt = tolvane::infrastructure::testing;
namespace vfs = tolvane::infrastructure::vfs;
using tolvane::domain::vfs::VfsUri;

using tolvane::bench::run;

constexpr std::uint64_t kPage = 150;

VfsUri many_local() {
  return VfsUri::local(mt::mobi_fixture("many.mobi"));
}

// Reads per task, so that handing the task to the runtime does not dominate either side.
constexpr int kBatch = 64;

tolvane::platform::runtime::Task<std::size_t> open_pages(
    const tolvane::domain::vfs::VfsRegistry* registry, VfsUri page) {
  std::size_t bytes = 0;
  for (int i = 0; i < kBatch; ++i) {
    auto file = co_await registry->open(page);
    if (!file) co_return 0;
    bytes += file->known_len().value_or(0);
  }
  co_return bytes;
}

tolvane::platform::runtime::Task<std::size_t> read_ranges(
    std::shared_ptr<tolvane::domain::vfs::RandomAccessSource> source, vfs::MobiImage image) {
  std::size_t bytes = 0;
  for (int i = 0; i < kBatch; ++i) {
    auto read = co_await source->read_range(image.start, image.end);
    if (!read) co_return 0;
    bytes += read->size();
  }
  co_return bytes;
}

void BM_CachedPageThroughRegistry(benchmark::State& state) {
  mt::MobiRegistry mobi;
  const VfsUri page = VfsUri::mobi_entry(many_local().to_string(), std::to_string(kPage) + ".jpg");
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = run(open_pages(&mobi.registry, page));
    if (bytes == 0) {
      state.SkipWithError("open failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_CachedPageThroughRegistry)->UseRealTime()->MeasureProcessCPUTime();

void BM_SameBytesByReadRange(benchmark::State& state) {
  mt::MobiRegistry mobi;
  auto book = run(mobi.mobi().ensure_cache(many_local()));
  auto file = run(mobi.registry.open(many_local()));
  if (!book || !file) {
    state.SkipWithError("cannot load");
    return;
  }
  auto source = *std::move(*file).into_random_access();
  const vfs::MobiImage image = (*book)->images->at(kPage - 1);
  std::size_t bytes = 0;
  for (auto _ : state) bytes = run(read_ranges(source, image));
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_SameBytesByReadRange)->UseRealTime()->MeasureProcessCPUTime();

void BM_LoadOverSlowSource(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes = mt::file_bytes(mt::mobi_fixture("many.mobi"));
  std::uint64_t read = 0;
  for (auto _ : state) {
    mt::MobiRegistry mobi;
    const VfsUri uri = mobi.add("many.mobi", bytes, mt::MemoryBookProvider::Form::kRandomAccess,
                                std::chrono::milliseconds(5));
    auto book = run(mobi.mobi().ensure_cache(uri));
    if (!book || (*book)->images->size() != 300) {
      state.SkipWithError("load failed");
      break;
    }
    read = mobi.memory->sources("many.mobi").at(0)->bytes_read.load();
  }
  state.counters["read_percent"] =
      100.0 * static_cast<double>(read) / static_cast<double>(bytes.size());
  state.counters["target_ms"] = (2 + (300 + 7) / 8) * 5.0;
}
BENCHMARK(BM_LoadOverSlowSource)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WholeFileOverSlowSource(benchmark::State& state) {
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(
      mt::file_bytes(mt::mobi_fixture("many.mobi")));
  mt::CountingSource source(bytes, std::chrono::milliseconds(5));
  for (auto _ : state) {
    auto whole = run(source.read_range(0, bytes->size()));
    benchmark::DoNotOptimize(whole);
  }
}
BENCHMARK(BM_WholeFileOverSlowSource)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
