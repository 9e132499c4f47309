// Start-up cost of the service container: `AppState::create` on a library of 10,000 comics in 10
// sources, against `Database::open` of the same file alone. Nothing may walk the library at
// start-up, so the two should stay close (aim: within 1.2x). Each iteration builds and drops the
// whole value, closing the file again, as one start of the program does.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_library.hpp"
#include "bench_runtime.hpp"
#include "core/state/app_state.hpp"
#include "infrastructure/secrets/aes_gcm_cipher.hpp"
#include "persistence/database/database.hpp"
#include "persistence/repositories/comic_repository.hpp"
#include "persistence/repositories/source_repository.hpp"
#include "persistence/settings/settings.hpp"

namespace {

using tolvane::core::state::AppState;
using tolvane::persistence::database::Database;
using tolvane::persistence::settings::Settings;

constexpr int kComics = 10'000;
constexpr int kSources = 10;

// A library and the XDG folders of a user in a temporary folder, removed at the end.
struct Library {
  Library() {
    folder = (std::filesystem::temp_directory_path() / "tolvane-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    settings = Settings::defaults();

    auto db = Database::open(settings.paths.database);
    if (!db) throw std::runtime_error(db.error());
    auto cipher = std::make_shared<tolvane::infrastructure::secrets::AesGcmCipher>(
        tolvane::infrastructure::secrets::AesGcmCipher::create(std::vector<std::uint8_t>(32, 9))
            .value());
    tolvane::persistence::repositories::SourceRepository sources(*db, cipher);
    const auto comics = tolvane::bench::shelf_comics(sources, kSources, kComics / kSources);
    if (!tolvane::persistence::repositories::ComicRepository(*db).insert_many(comics)) {
      throw std::runtime_error("insert_many failed");
    }
  }
  ~Library() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  std::string folder;
  Settings settings;
};

Library& library() {
  static Library instance;
  return instance;
}

void BM_DatabaseOpenAlone(benchmark::State& state) {
  const std::string& path = library().settings.paths.database;
  for (auto _ : state) {
    auto db = Database::open(path);
    if (!db) state.SkipWithError(db.error().c_str());
    benchmark::DoNotOptimize(db);
  }
}
BENCHMARK(BM_DatabaseOpenAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AppStateCreate(benchmark::State& state) {
  const Settings& settings = library().settings;
  const auto& registry = tolvane::bench::registry();
  for (auto _ : state) {
    auto app = AppState::create(settings, {registry, nullptr});
    if (!app) state.SkipWithError(app.error().c_str());
    benchmark::DoNotOptimize(app);
    // The registry would keep the password service, and with it the connection, open into the
    // next iteration, which would then open the file without being its only reader.
    registry->set_password_resolver(nullptr);
  }
}
BENCHMARK(BM_AppStateCreate)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
