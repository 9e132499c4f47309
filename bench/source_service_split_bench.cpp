// Splitting a folder comic whose folder holds 500 image-folder comics (one 800 x 1200 JPEG page
// each) in a real library database file, against `rescan_source` of the same folder added as a
// new local source: both store 500 comics and make their 500 thumbnails; the split adds only its
// preview, the choice of the target and one removal. Every iteration starts from the same rows
// with an empty image cache.

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_pages.hpp"
#include "bench_runtime.hpp"
#include "core/services/source_service.hpp"
#include "core/testing/test_library.hpp"
#include "persistence/database/database.hpp"

namespace {

using namespace tolvane;
using bench::registry;
using domain::entities::Comic;
using domain::entities::Source;
using domain::entities::SourceType;
namespace fs = std::filesystem;

constexpr int kChildren = 500;

const fs::path& bench_dir() {
  static const fs::path dir = fs::temp_directory_path() / "tolvane-split-bench";
  return dir;
}

// "Library/Series" holding "Vol 000" .. "Vol 499", one page each; made once per machine.
const fs::path& series_folder() {
  static const fs::path folder = [] {
    const fs::path made = bench_dir() / "Library" / "Series";
    for (int i = 0; i < kChildren; ++i) {
      const fs::path page = made / fmt::format("Vol {:03}", i) / "001.jpg";
      if (!fs::exists(page)) bench::write_bytes(page, bench::page_jpeg(800, 1200, i, 85));
    }
    return made;
  }();
  return folder;
}

// A library file whose local source "Library" holds the folder comic "Series".
struct Library {
  explicit Library(const std::string& name)
      : database([&name] {
          const fs::path folder = bench_dir() / name;
          fs::remove_all(folder);
          fs::create_directories(folder);
          auto opened = persistence::database::Database::open((folder / "library.db").string());
          if (!opened) throw std::runtime_error(opened.error());
          return std::move(*opened);
        }()),
        sources(database, core::testing::test_cipher()),
        comics(database),
        series(std::make_shared<persistence::repositories::SqliteSeriesRepository>(database)),
        thumbnails(bench_dir() / name / "thumbnails") {
    library.source_type = SourceType::Local;
    if (!sources.add(library)) throw std::runtime_error("source not stored");
  }

  std::shared_ptr<core::services::SourceService> service() const {
    return std::make_shared<core::services::SourceService>(
        sources, comics, series, std::make_shared<core::services::ImageCacheService>(),
        core::services::SourceServiceEnvironment{
            .thumbnail_dir = thumbnails.string(),
            .dialogs = nullptr,
            .open_folder = [](std::string_view) -> std::expected<void, std::string> { return {}; },
            .registry = registry(),
        });
  }

  persistence::database::Database database;
  persistence::repositories::SourceRepository sources;
  persistence::repositories::ComicRepository comics;
  std::shared_ptr<persistence::repositories::SqliteSeriesRepository> series;
  fs::path thumbnails;
  Source library = Source::create("Library", series_folder().parent_path().string());
};

// The source of `path` that a run added, removed again with its comics.
void remove_source_at(const Library& library, const core::services::SourceService& service,
                      const fs::path& path, benchmark::State& state) {
  for (const Source& source : library.sources.get_all()) {
    if (source.path != fs::canonical(path).string()) continue;
    if (auto removed = service.remove_source(source.id); !removed) {
      state.SkipWithError(removed.error().c_str());
    }
  }
}

void BM_Split500ImageFolders(benchmark::State& state) {
  series_folder();
  const Library library("split");
  for (auto _ : state) {
    state.PauseTiming();
    const auto service = library.service();
    const Comic comic = Comic::create(library.library.id, "Series", "Series");
    if (!library.comics.insert_many({comic})) state.SkipWithError("comic not stored");
    state.ResumeTiming();
    auto split = bench::run(service->split_comic(comic.id));
    state.PauseTiming();
    if (!split || split->added != kChildren) state.SkipWithError("split failed");
    remove_source_at(library, *service, series_folder(), state);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Split500ImageFolders)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Rescan500ImageFoldersAsANewSource(benchmark::State& state) {
  series_folder();
  const Library library("rescan");
  for (auto _ : state) {
    state.PauseTiming();
    const auto service = library.service();
    auto added = service->add_local_source(series_folder().string(), std::nullopt, std::nullopt);
    if (!added) state.SkipWithError(added.error().c_str());
    state.ResumeTiming();
    auto scanned = bench::run(service->rescan_source(added->id));
    state.PauseTiming();
    if (!scanned || scanned->size() != kChildren) state.SkipWithError("rescan failed");
    remove_source_at(library, *service, series_folder(), state);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Rescan500ImageFoldersAsANewSource)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
