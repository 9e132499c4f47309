// Series grouping of 2,000 and 10,000 loose comics (generated names in Latin, CJK, kana and
// Hangul with volume and chapter marks) on a real library database file, writes included: the
// library's run against the reference that compares every pair of comics by their names. Each
// iteration starts from the same comics and no series; both must create the same number.

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/services/series_grouping.hpp"
#include "core/testing/series_grouping_reference.hpp"
#include "infrastructure/secrets/aes_gcm_cipher.hpp"
#include "persistence/database/database.hpp"
#include "persistence/repositories/source_repository.hpp"

namespace {

using namespace tolvane;
using domain::entities::Comic;
namespace fs = std::filesystem;

struct Library {
  persistence::database::Database database;
  std::vector<Comic> comics;
};

// The library of `count` generated comics, made once per count for the whole run.
const Library& library_of(std::size_t count) {
  static std::map<std::size_t, std::unique_ptr<Library>> made;
  auto& slot = made[count];
  if (slot) return *slot;
  const fs::path folder = fs::temp_directory_path() / "tolvane-series-grouping-bench";
  fs::create_directories(folder);
  const fs::path file = folder / ("library-" + std::to_string(count) + ".db");
  fs::remove(file);
  auto database = persistence::database::Database::open(file.string());
  if (!database) throw std::runtime_error(database.error());
  auto cipher = infrastructure::secrets::AesGcmCipher::create(std::vector<std::uint8_t>(32, 7));
  if (!cipher) throw std::runtime_error(cipher.error());
  const persistence::repositories::SourceRepository sources(
      *database, std::make_shared<infrastructure::secrets::AesGcmCipher>(std::move(*cipher)));
  const auto source = domain::entities::Source::create("Comics", "/comics");
  if (!sources.add(source)) throw std::runtime_error("source not stored");
  std::vector<Comic> comics;
  std::size_t path = 0;
  for (const std::string& name : core::testing::generated_comic_names(count)) {
    comics.push_back(Comic::create(source.id, std::to_string(path++), name));
  }
  const persistence::repositories::ComicRepository repository(*database);
  if (!repository.insert_many(comics)) throw std::runtime_error("comics not stored");
  slot = std::make_unique<Library>(Library{std::move(*database), repository.get_all()});
  return *slot;
}

void remove_all_series(const persistence::database::Database& database) {
  auto locked = persistence::database::lock_connection(database);
  if (!locked) throw std::runtime_error(locked.error());
  for (const char* sql : {"DELETE FROM series_comics", "DELETE FROM series"}) {
    if (auto done = (*locked)->execute(sql); !done) throw std::runtime_error(done.error());
  }
}

template <auto group>
void BM_GroupLooseComics(benchmark::State& state) {
  const Library& library = library_of(static_cast<std::size_t>(state.range(0)));
  const persistence::repositories::SqliteSeriesRepository series(library.database);
  std::size_t created = 0;
  for (auto _ : state) {
    state.PauseTiming();
    remove_all_series(library.database);
    state.ResumeTiming();
    auto made = group(library.comics, {}, {}, series);
    if (!made) {
      state.SkipWithError(made.error().c_str());
      break;
    }
    created = *made;
  }
  state.counters["series_created"] = static_cast<double>(created);
}

BENCHMARK(BM_GroupLooseComics<&core::services::group_series>)
    ->Name("BM_GroupSeries")
    ->Arg(2000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_GroupLooseComics<&core::testing::reference_group_series>)
    ->Name("BM_ReferencePairByPair")
    ->Arg(2000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
