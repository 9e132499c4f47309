// Removing a source of 5,000 comics, each with a thumbnail file on disk and a tenth of them in
// series, from a real library database file: the sources page does it on the UI thread, so the
// figure is set against one 16 ms frame.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/services/source_service.hpp"
#include "core/testing/test_library.hpp"
#include "persistence/database/database.hpp"

namespace {

using namespace tolvane;
using domain::entities::Comic;
using domain::entities::Source;

// One library stays open for the whole benchmark. In each iteration fill() stores a new source
// while the timer is paused, and remove_source() takes it out again with the timer running. A
// second clock sums the removals for the frames counter.
constexpr int kComics = 5000;
// Three removals taking 0.048 s in all average 0.016 s, which the counter shows as 1 frame.
constexpr double kFrameSeconds = 0.016;

struct Library {
  std::filesystem::path folder;
  persistence::database::Database database;
  persistence::repositories::SourceRepository sources;
  persistence::repositories::ComicRepository comics;
  std::shared_ptr<persistence::repositories::SqliteSeriesRepository> series;
  core::services::SourceService service;
};

std::unique_ptr<Library> open_library() {
  const auto folder = std::filesystem::temp_directory_path() / "tolvane-source-service-bench";
  // Rows and files left by an interrupted run would otherwise be part of the measured library.
  std::filesystem::remove_all(folder);
  auto database = persistence::database::Database::open((folder / "library.db").string());
  if (!database) throw std::runtime_error(database.error());
  persistence::repositories::SourceRepository sources(*database, core::testing::test_cipher());
  persistence::repositories::ComicRepository comics(*database);
  auto series = std::make_shared<persistence::repositories::SqliteSeriesRepository>(*database);
  // The null dialogs and the registry without providers are enough because remove_source() is the
  // one call made on this service.
  core::services::SourceService service(
      sources, comics, series, std::make_shared<core::services::ImageCacheService>(),
      core::services::SourceServiceEnvironment{
          .thumbnail_dir = (folder / "thumbnails").string(),
          .dialogs = nullptr,
          .open_folder = [](std::string_view) -> std::expected<void, std::string> { return {}; },
          .registry = std::make_shared<domain::vfs::VfsRegistry>(),
      });
  // The repositories were built on the local database before it moves into the struct, so they
  // must not keep a pointer to that local object.
  return std::make_unique<Library>(
      Library{folder, std::move(*database), sources, comics, series, std::move(service)});
}

// A source of kComics comics with thumbnails; every tenth comic in a series of two.
std::string fill(Library& library) {
  Source source = Source::create("Library", library.folder.string() + "/comics");
  if (!library.sources.add(source)) throw std::runtime_error("source not stored");
  std::vector<Comic> comics;
  for (int i = 0; i < kComics; ++i) {
    comics.push_back(Comic::create(source.id, "Comic " + std::to_string(i), "Comic"));
    // The file name needs the id that Comic::create() gave; the temporary stream closes the file
    // at the end of the statement.
    std::ofstream(library.folder / "thumbnails" / (comics.back().id + ".webp")) << "RIFF....WEBP";
  }
  if (!library.comics.insert_many(comics)) throw std::runtime_error("comics not stored");
  // i runs 0, 20, .. 4980 and takes comics i and i + 1: 250 series of two, so 500 of the 5,000
  // comics.
  for (int i = 0; i + 1 < kComics; i += 20) {
    auto series = library.series->create("Series");
    if (!series) throw std::runtime_error(series.error());
    (void)library.series->add_comic(series->id, comics[i].id);
    (void)library.series->add_comic(series->id, comics[i + 1].id);
  }
  return source.id;
}

void BM_RemoveSourceOf5000Comics(benchmark::State& state) {
  auto library = open_library();
  std::chrono::duration<double> removing{};
  for (auto _ : state) {
    state.PauseTiming();
    const std::string source_id = fill(*library);
    state.ResumeTiming();
    // Read after ResumeTiming() so that the cost of switching the timer stays out of the frames
    // figure.
    const auto start = std::chrono::steady_clock::now();
    if (auto removed = library->service.remove_source(source_id); !removed) {
      state.SkipWithError(removed.error().c_str());
      break;
    }
    removing += std::chrono::steady_clock::now() - start;
  }
  // One removal in UI frames.
  state.counters["frames_of_16ms"] =
      removing.count() / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1)) /
      kFrameSeconds;
  std::filesystem::remove_all(library->folder);
}
// The fixed count bounds the untimed work: a count picked from the timed part would not allow for
// filling 5,000 files per iteration.
BENCHMARK(BM_RemoveSourceOf5000Comics)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
