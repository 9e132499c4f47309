// The comic repository's batch insert against row-by-row autocommit inserts, and the three
// listings the library grid runs on the UI thread every time it refreshes, on 10,000 comics.
// The "frames" counter is how many 16 ms frames one call takes.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "domain/entities/comic.hpp"
#include "persistence/database/database.hpp"
#include "persistence/repositories/comic_repository.hpp"

namespace {

using tolvane::domain::entities::Comic;
using tolvane::domain::entities::from_unix_seconds;
using tolvane::persistence::database::Database;
using tolvane::persistence::database::lock_connection;
using tolvane::persistence::repositories::ComicRepository;

constexpr double kFrameSeconds = 0.016;

class BenchDir {
 public:
  BenchDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tolvane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~BenchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  [[nodiscard]] Database fresh_database() {
    const auto file = path_ / ("library" + std::to_string(count_++) + ".db");
    auto db = Database::open(file.string());
    if (!db) std::abort();
    return std::move(*db);
  }

 private:
  std::filesystem::path path_;
  int count_ = 0;
};

std::vector<Comic> make_comics(int count) {
  std::vector<Comic> comics;
  comics.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    // Names in no particular order, so ORDER BY name has to sort.
    const int scrambled = (i * 7919) % count;
    Comic comic = Comic::create("source-" + std::to_string(i % 4),
                                "folder/series " + std::to_string(scrambled) + ".cbz",
                                "Series " + std::to_string(scrambled));
    comic.thumbnail_path = "/home/user/.config/tolvane/thumbnails/" + comic.id + ".webp";
    comic.is_favorite = i % 10 == 0;
    comic.last_read_time = from_unix_seconds(1'700'000'000 + i);
    comics.push_back(std::move(comic));
  }
  return comics;
}

// Runs `list` until the benchmark has enough samples and reports its share of a 16 ms frame.
template <typename List>
void run_listing(benchmark::State& state, List&& list) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(list());
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  state.counters["frames"] =
      elapsed.count() / static_cast<double>(state.iterations()) / kFrameSeconds;
}

void BM_InsertMany(benchmark::State& state) {
  BenchDir dir;
  const auto comics = make_comics(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    const ComicRepository repository(dir.fresh_database());
    state.ResumeTiming();
    if (!repository.insert_many(comics)) state.SkipWithError("insert_many failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InsertMany)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// What insert_many saves: the same statement run once per row, each row its own commit (and
// its own sync to disk). Fewer rows, so that a run ends in reasonable time; compare items/s.
void BM_InsertAutocommitPerRow(benchmark::State& state) {
  BenchDir dir;
  const auto comics = make_comics(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    const Database db = dir.fresh_database();
    state.ResumeTiming();
    auto locked = lock_connection(db);
    for (const auto& c : comics) {
      const auto done = (*locked)->execute(
          "INSERT INTO comics (id, source_id, relative_path, name, cover_path, thumbnail_path, "
          "current_page, current_chapter, read_progress, last_read_time, added_time, "
          "is_favorite, password_id) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
          c.id, c.source_id, c.relative_path, c.name, c.cover_path, c.thumbnail_path,
          c.current_page, c.current_chapter, c.read_progress, c.last_read_time, c.added_time,
          c.is_favorite, c.password_id);
      if (!done) state.SkipWithError("insert failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InsertAutocommitPerRow)
    ->Arg(250)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

// One library of 10,000 comics shared by the listing benchmarks.
struct Library {
  BenchDir dir;
  Database db = dir.fresh_database();
  ComicRepository comics{db};
  Library() {
    if (!comics.insert_many(make_comics(10'000))) std::abort();
  }
};

Library& library() {
  static Library instance;
  return instance;
}

void BM_GetAll(benchmark::State& state) {
  const auto& comics = library().comics;
  run_listing(state, [&] { return comics.get_all(); });
}
BENCHMARK(BM_GetAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetFavorites(benchmark::State& state) {
  const auto& comics = library().comics;
  run_listing(state, [&] { return comics.get_favorites(); });
}
BENCHMARK(BM_GetFavorites)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetRecent50(benchmark::State& state) {
  const auto& comics = library().comics;
  run_listing(state, [&] { return comics.get_recent(50); });
}
BENCHMARK(BM_GetRecent50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
