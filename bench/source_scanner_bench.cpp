// Scanning: a first scan of a source of 1,000 folder comics of 10 pages each (hard links to four
// real 1400 x 2000 JPEGs), thumbnails included, into a fresh library database file, against the
// same work done one comic at a time (the child check, the row, the thumbnail and its row, each
// awaited before the next); and the plan of a scan of 10,000 stored comics against 10,000 found.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_runtime.hpp"
#include "bench_scan_library.hpp"
#include "core/services/source_scanner.hpp"
#include "core/services/source_service.hpp"
#include "core/testing/test_library.hpp"
#include "persistence/database/database.hpp"
#include "platform/runtime/runtime.hpp"
#include "program_allocator.hpp"

namespace {

using namespace tolvane;
using bench::registry;
using bench::runtime;
using core::services::ScanChildren;
using domain::entities::Comic;
using domain::entities::Source;
using domain::vfs::VfsUri;
using platform::runtime::Task;
namespace fs = std::filesystem;

constexpr int kComics = bench::kScanComics;
using Library = bench::ScanLibrary;

const fs::path& library_folder() { return bench::scan_library_folder(); }
std::unique_ptr<Library> fresh_library() { return bench::fresh_scan_library(); }

void report_comics_per_second(benchmark::State& state) {
  state.counters["comics_per_s"] =
      benchmark::Counter(kComics, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ScanOf1000FolderComicsWithThumbnails(benchmark::State& state) {
  library_folder();
  for (auto _ : state) {
    state.PauseTiming();
    auto library = fresh_library();
    state.ResumeTiming();
    auto scanned = runtime().block_on(library->service->scan_source(library->source));
    if (!scanned || !*scanned || (*scanned)->size() != kComics) {
      state.SkipWithError("the scan failed or missed comics");
      break;
    }
    state.PauseTiming();
    std::size_t thumbnails = 0;
    for (const Comic& comic : library->comics.get_by_source(library->source.id)) {
      thumbnails += comic.thumbnail_path ? 1 : 0;
    }
    if (thumbnails != kComics) state.SkipWithError("thumbnails missing");
    state.ResumeTiming();
  }
  report_comics_per_second(state);
}
BENCHMARK(BM_ScanOf1000FolderComicsWithThumbnails)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The scan's steps for one comic after another: list the root, then per child the check, its row,
// its thumbnail and the thumbnail's row.
Task<std::size_t> scan_one_at_a_time(const Library* library) {
  const VfsUri root = VfsUri::local_from_str(library->source.path);
  auto listed = co_await registry()->list(root);
  if (!listed) throw std::runtime_error(listed.error().to_string());
  const core::services::ThumbnailService& thumbnails = library->service->thumbnail_service();
  std::size_t made = 0;
  for (const VfsUri& child : *listed) {
    auto valid = co_await core::services::is_valid_comic_container(child, registry());
    if (!valid || !*valid) continue;
    Comic comic = Comic::create(library->source.id, std::string(child.file_name().value_or("")),
                                child.display_name());
    auto insert = [comics = library->comics, comic] { return comics.insert_many({comic}); };
    auto inserted = co_await platform::runtime::spawn_blocking(std::move(insert));
    if (!inserted || !*inserted) throw std::runtime_error("insert failed");
    auto thumbnail =
        co_await thumbnails.generate_thumbnail(comic.id, child, core::services::kScanThumbnailSize);
    if (!thumbnail) throw std::runtime_error(thumbnail.error());
    auto store = [comics = library->comics, pair = std::make_pair(*thumbnail, comic.id)] {
      return comics.update_thumbnails({pair});
    };
    auto stored = co_await platform::runtime::spawn_blocking(std::move(store));
    if (!stored || !*stored) throw std::runtime_error("thumbnail row not stored");
    ++made;
  }
  co_return made;
}

void BM_SameWorkOneComicAtATime(benchmark::State& state) {
  library_folder();
  for (auto _ : state) {
    state.PauseTiming();
    auto library = fresh_library();
    state.ResumeTiming();
    auto made = runtime().block_on(scan_one_at_a_time(library.get()));
    if (!made || *made != kComics) {
      state.SkipWithError("the sequential scan failed or missed comics");
      break;
    }
  }
  report_comics_per_second(state);
}
BENCHMARK(BM_SameWorkOneComicAtATime)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// 10,000 found against 10,000 stored: all unchanged (range 0), or half the stored ones gone and
// as many new found in their place (range 5,000).
void BM_PlanOf10000StoredAgainst10000Found(benchmark::State& state) {
  constexpr int kEntries = 10000;
  const int replaced = static_cast<int>(state.range(0));
  const std::string source_id = "source";
  ScanChildren children;
  persistence::repositories::ThumbnailRefs stored;
  for (int i = 0; i < kEntries; ++i) {
    const std::string name = fmt::format("Comic {:05}", i);
    const std::string found = i < replaced ? "New " + name : name;
    children.add_comic(found, VfsUri::local_from_str("/srv/comics/" + found));
    stored.emplace(name, std::make_pair(fmt::format("id-{:05}", i),
                                        std::optional<std::string>("/thumbs/" + name + ".webp")));
  }
  for (auto _ : state) {
    auto changes = core::services::plan_scan_changes(source_id, children, stored);
    if (changes.removed_ids.size() != static_cast<std::size_t>(replaced) ||
        changes.new_comics.size() != static_cast<std::size_t>(replaced)) {
      state.SkipWithError("wrong plan");
      break;
    }
    benchmark::DoNotOptimize(changes);
  }
}
BENCHMARK(BM_PlanOf10000StoredAgainst10000Found)
    ->Arg(0)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
