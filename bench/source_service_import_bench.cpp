// Importing 200 dropped CBZ files of 20 JPEG pages each (1200 x 1800, stored by zip), one after
// another as the drop task does, into a real library database file that holds 10,000 single
// sources (and, to show the cost per path does not grow with the library, into an empty one),
// against making the same 200 cover thumbnails with the thumbnail service alone. Both start
// every iteration with an empty image cache and no cached archive index.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_pages.hpp"
#include "bench_runtime.hpp"
#include "core/services/source_service.hpp"
#include "core/testing/test_library.hpp"
#include "domain/entities/uuid.hpp"
#include "infrastructure/vfs/init.hpp"
#include "persistence/database/database.hpp"

namespace {

using namespace tolvane;
using bench::registry;
using bench::runtime;
using core::services::ImportAdded;
using domain::entities::Comic;
using domain::entities::Source;
using domain::entities::SourceType;
using domain::vfs::VfsUri;
using platform::runtime::Task;
namespace fs = std::filesystem;

// Both benchmarks walk the same list from books() and, with the timer paused, make a new service
// and drop the archive indexes. The import run then removes the sources it added, so one library
// serves all its iterations; the thumbnail run uses no database at all. Both report seconds per
// book, which makes the two figures directly comparable.
constexpr int kBooks = 200;
constexpr int kPages = 20;
constexpr int kLibrarySources = 10'000;

// This folder outlives the run, so pages and books are reused the next time; open_library() wipes
// just its own subfolder.
const fs::path& bench_dir() {
  static const fs::path dir = fs::temp_directory_path() / "tolvane-import-bench";
  return dir;
}

// The 200 books ("book-000.cbz" ..), made once per machine from 20 pages shared by all.
const std::vector<fs::path>& books() {
  static const std::vector<fs::path> made = [] {
    const fs::path pages = bench_dir() / "pages";
    // Pages are written in ascending order, so finding the last one, 019.jpg, stands for the whole
    // set.
    if (!fs::exists(pages / fmt::format("{:03}.jpg", kPages - 1))) {
      for (int i = 0; i < kPages; ++i) {
        bench::write_bytes(pages / fmt::format("{:03}.jpg", i),
                           bench::page_jpeg(1200, 1800, i, 85));
      }
    }
    std::vector<fs::path> paths;
    for (int i = 0; i < kBooks; ++i) {
      const fs::path book = bench_dir() / "books" / fmt::format("book-{:03}.cbz", i);
      if (!fs::exists(book)) {
        fs::create_directories(book.parent_path());
        // Changing into the page folder first stores the entries under bare names such as 000.jpg,
        // and the shell expands *.jpg in sorted order, which is page order.
        const std::string command =
            fmt::format("cd '{}' && zip -q -0 '{}' *.jpg", pages.string(), book.string());
        if (std::system(command.c_str()) != 0) throw std::runtime_error("zip failed");
      }
      paths.push_back(book);
    }
    return paths;
  }();
  return made;
}

// Holds no service, because a new one with an empty image cache is made from these repositories
// for each iteration.
struct Library {
  persistence::database::Database database;
  persistence::repositories::SourceRepository sources;
  persistence::repositories::ComicRepository comics;
  std::shared_ptr<persistence::repositories::SqliteSeriesRepository> series;
};

// A library file holding `size` single sources of one comic each (files that are not there).
Library open_library(int size) {
  const fs::path folder = bench_dir() / fmt::format("library-{}", size);
  // Starting from no file keeps the row count at exactly `size`, even if an earlier run stopped
  // before removing its imports.
  fs::remove_all(folder);
  fs::create_directories(folder);
  auto database = persistence::database::Database::open((folder / "library.db").string());
  if (!database) throw std::runtime_error(database.error());
  // The struct takes a copy of the database while the repositories are built on the local one, so
  // they must not refer to that local object after the return.
  Library library{*database,
                  {*database, core::testing::test_cipher()},
                  persistence::repositories::ComicRepository(*database),
                  std::make_shared<persistence::repositories::SqliteSeriesRepository>(*database)};
  std::vector<Comic> comics;
  for (int i = 0; i < size; ++i) {
    Source source = Source::create(fmt::format("Stored {:05}", i),
                                   fmt::format("/srv/comics/stored-{:05}.cbz", i));
    // Set before add(), so that the stored row already has this type.
    source.source_type = SourceType::Single;
    if (!library.sources.add(source)) throw std::runtime_error("source not stored");
    comics.push_back(Comic::create(source.id, "", source.name));
  }
  // With size 0 there is nothing to insert, and the library stays empty.
  if (!comics.empty() && !library.comics.insert_many(comics)) {
    throw std::runtime_error("comics not stored");
  }
  return library;
}

// The image cache is new per service but the registry is shared, so a new service alone does not
// clear the archive indexes; forget_archive_indexes() does that.
std::shared_ptr<core::services::SourceService> make_service(const Library& library,
                                                            const fs::path& thumbnails) {
  return std::make_shared<core::services::SourceService>(
      library.sources, library.comics, library.series,
      std::make_shared<core::services::ImageCacheService>(),
      core::services::SourceServiceEnvironment{
          .thumbnail_dir = thumbnails.string(),
          .dialogs = nullptr,
          .open_folder = [](std::string_view) -> std::expected<void, std::string> { return {}; },
          .registry = registry(),
      });
}

// So that every iteration reads each book's directory afresh.
Task<void> forget_archive_indexes() {
  for (const fs::path& book : books()) {
    co_await infrastructure::vfs::invalidate_container_cache(
        VfsUri::container_root("zip", VfsUri::local(book)), *registry());
  }
}

// Each import is awaited before the next starts, so there is no overlap between books. The task
// keeps a plain pointer, so the caller must hold the service until it has finished.
Task<std::vector<std::string>> import_all(const core::services::SourceService* service) {
  std::vector<std::string> added;
  for (const fs::path& book : books()) {
    auto result = co_await service->import_path(book.string(), std::nullopt);
    // Any other outcome would mean less work was timed than 200 imports, so it ends the run
    // instead of giving a figure that looks too good.
    if (!std::holds_alternative<ImportAdded>(result)) throw std::runtime_error("not added");
    added.push_back(std::get<ImportAdded>(result).comic.source_id);
  }
  co_return added;
}

// The rate is 200 times the iterations divided by the time, then inverted: 3 iterations in 6 s
// give 100 books per second, shown as 0.01 s per book.
void report_per_book(benchmark::State& state) {
  state.counters["per_book"] = benchmark::Counter(
      kBooks, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Import200DroppedBooks(benchmark::State& state) {
  // Makes the files now, ahead of the timed loop.
  books();
  const Library library = open_library(static_cast<int>(state.range(0)));
  const fs::path thumbnails = bench_dir() / "import-thumbnails";
  for (auto _ : state) {
    state.PauseTiming();
    const auto service = make_service(library, thumbnails);
    bench::run(forget_archive_indexes());
    state.ResumeTiming();
    const std::vector<std::string> added = bench::run(import_all(service.get()));
    state.PauseTiming();
    // Back to the library's own size for the next round.
    for (const std::string& source_id : added) {
      // Without this the next round would meet paths that are already in the library, and
      // import_all() accepts nothing but ImportAdded.
      if (auto removed = service->remove_source(source_id); !removed) {
        state.SkipWithError(removed.error().c_str());
      }
    }
    // The next iteration begins with PauseTiming(), which needs a running timer.
    state.ResumeTiming();
  }
  report_per_book(state);
}
// Run with 0 and with 10,000 stored sources: if the cost per path does not depend on library size,
// the two per_book figures come out about equal.
BENCHMARK(BM_Import200DroppedBooks)
    ->Arg(0)
    ->Arg(kLibrarySources)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Id i goes with book i, so `ids` must have at least as many entries as books(). Both pointers
// must stay valid until the task ends.
Task<void> thumbnail_all(const core::services::ThumbnailService* service,
                         const std::vector<std::string>* ids) {
  for (std::size_t i = 0; i < books().size(); ++i) {
    auto written = co_await service->generate_thumbnail((*ids)[i], VfsUri::local(books()[i]), 300);
    if (!written) throw std::runtime_error(written.error());
  }
}

void BM_Thumbnails200BooksAlone(benchmark::State& state) {
  const fs::path folder = bench_dir() / "alone-thumbnails";
  std::vector<std::string> ids;
  // The ids are new UUIDs that belong to no stored comic. The books() call in the loop condition
  // also gets the files made before timing starts.
  for (std::size_t i = 0; i < books().size(); ++i) ids.push_back(domain::entities::new_uuid_v4());
  for (auto _ : state) {
    state.PauseTiming();
    const core::services::ThumbnailService service(
        folder.string(), std::make_shared<core::services::ImageCacheService>(), registry());
    bench::run(forget_archive_indexes());
    state.ResumeTiming();
    bench::run(thumbnail_all(&service, &ids));
  }
  report_per_book(state);
}
BENCHMARK(BM_Thumbnails200BooksAlone)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
