// The comic grid's query on a library of 30,000 comics in 1,500 series (the generated library,
// real thumbnails): `build_grid_data` for All Comics (three statements and the folding) against
// one hand-written join that reads the same comic rows with their series (aim: within 1.5x).
// Both run in turns within each iteration, so that a change of the machine's load falls on both
// alike; the counters give each one's mean and their ratio.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/testing/app_state_test_home.hpp"
#include "library_fixture.hpp"
#include "persistence/database/database.hpp"
#include "persistence/database/read_rows.hpp"
#include "ui/library/comic_grid.hpp"

namespace {

using namespace tolvane;
using domain::entities::Comic;

// The column order is a contract with read_join, which reads by index 0 to 14. The left joins keep
// comics that belong to no series, with both series columns null; a comic with several memberships
// would come back once for each.
constexpr std::string_view kJoin =
    "SELECT c.id, c.source_id, c.relative_path, c.name, c.cover_path, c.thumbnail_path, "
    "c.current_page, c.current_chapter, c.read_progress, c.last_read_time, c.added_time, "
    "c.is_favorite, c.password_id, m.series_id, s.name FROM comics c "
    "LEFT JOIN series_comics m ON m.comic_id = c.id LEFT JOIN series s ON s.id = m.series_id "
    "ORDER BY c.name COLLATE BINARY";

// The series fields are optional because the left joins give null for a comic without a series.
struct JoinedRow {
  Comic comic;
  std::optional<std::string> series_id;
  std::optional<std::string> series_name;
};

std::vector<JoinedRow> read_join(const persistence::database::Database& database) {
  std::vector<JoinedRow> rows;
  const auto failure = persistence::database::for_each_row(
      database, kJoin, [&](const persistence::database::Row& row) {
        JoinedRow joined;
        Comic& comic = joined.comic;
        std::int32_t favorite = 0;
        // The chain stops at the first column that cannot be read, and the row is kept only when
        // all fifteen succeed. Indexes follow the select list of kJoin.
        if (row.read(0, comic.id) && row.read(1, comic.source_id) &&
            row.read(2, comic.relative_path) && row.read(3, comic.name) &&
            row.read(4, comic.cover_path) && row.read(5, comic.thumbnail_path) &&
            row.read(6, comic.current_page) && row.read(7, comic.current_chapter) &&
            row.read(8, comic.read_progress) && row.read(9, comic.last_read_time) &&
            row.read(10, comic.added_time) && row.read(11, favorite) &&
            row.read(12, comic.password_id) && row.read(13, joined.series_id) &&
            row.read(14, joined.series_name)) {
          // The flag is read as an integer, and any value but zero counts as a favorite.
          comic.is_favorite = favorite != 0;
          rows.push_back(std::move(joined));
        }
        return true;
      });
  // A partial result would make the join look faster than it is, so the run ends here.
  if (failure) std::abort();
  return rows;
}

struct Library {
  core::testing::AppStateTestHome home;
  std::shared_ptr<core::state::AppState> app_state;
  std::optional<persistence::database::Database> database;

  Library() {
    // The fixed seed and counts keep the generated input the same between runs, so that results
    // can be compared.
    auto made = fixtures::library::make_library({.folder = home.home() / "generated",
                                                 .comics = 30000,
                                                 .series = 1500,
                                                 .pictures = 300,
                                                 .seed = 3});
    if (!made) {
      fprintf(stderr, "%s\n", made.error().c_str());
      std::abort();
    }
    persistence::settings::Settings settings = home.default_settings();
    // Must be set before app_state is made from these settings; the database opened below uses the
    // same path, so both sides of the comparison read the same file.
    settings.paths.database = made->database_path;
    app_state = home.app_state(settings);
    auto opened = persistence::database::Database::open(made->database_path);
    if (!opened) std::abort();
    database.emplace(std::move(*opened));
  }
};

// Built on the first call and shared by the later repetitions. It is never deleted, so no teardown
// runs at exit.
Library& library() {
  static Library* const instance = new Library();
  return *instance;
}

// Wall time from a clock that never goes backwards, so a change of the system time cannot distort
// a sample.
double seconds_of(const auto& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_GridDataAgainstOneJoin(benchmark::State& state) {
  Library& shelf = library();
  const ui::library::GridKey key{std::nullopt, 0, ui::library::ComicSection::kAllComics,
                                 ui::library::LibraryPage::kAllComics};
  double grid = 0;
  double join = 0;
  for (auto _ : state) {
    grid += seconds_of([&] {
      benchmark::DoNotOptimize(ui::library::build_grid_data(*shelf.app_state, key)->items.size());
    });
    // The vector of rows is a temporary inside the timed call, so freeing the rows counts as part
    // of the join's time.
    join += seconds_of([&] { benchmark::DoNotOptimize(read_join(*shelf.database).size()); });
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["grid_ms"] = grid / iterations * 1000;
  state.counters["join_ms"] = join / iterations * 1000;
  // The iteration count cancels out, so the totals are divided directly. With grid = 0.5 s over 20
  // iterations, grid_ms is 25 and frames is 0.025 / 0.016, about 1.56.
  state.counters["ratio"] = grid / join;
  state.counters["frames"] = grid / iterations / 0.016;
}
// The time the benchmark itself reports covers both queries together; the counters tell them
// apart.
BENCHMARK(BM_GridDataAgainstOneJoin)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(5);

}  // namespace
