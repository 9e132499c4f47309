// Browsing a remote folder of 10,000 entries (half of them folders) with `list_remote_folders`
// over the fake provider, against the provider's `list_with_metadata` of the same folder alone:
// what the service adds (building the source, the connection text, dropping files) on top of the
// one provider call. Counter: the provider calls per browse.

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_runtime.hpp"
#include "core/services/source_service.hpp"
#include "domain/testing/fake_provider.hpp"
#include "infrastructure/secrets/aes_gcm_cipher.hpp"
#include "persistence/database/database.hpp"

namespace {

using namespace tolvane;
using domain::testing::FakeProvider;
using domain::vfs::VfsUri;

// Both benchmarks share one browser() object, so they list the same entries of the same fake
// provider. The first goes through the service and the second calls the provider directly, and the
// difference between their times is the service's share.
constexpr int kEntries = 10'000;

// `provider` is a plain pointer to an object owned by the registry that was handed to the service,
// so it is valid as long as that registry lives. The host, path and login in `request` must
// describe the same place as `folder`, or the two benchmarks would list different folders.
struct Browser {
  FakeProvider* provider = nullptr;
  std::shared_ptr<core::services::SourceService> service;
  core::services::RemoteSourceRequest request{.name = "NAS",
                                              .host = "nas",
                                              .path = "books",
                                              .username = "reader",
                                              .password = "secret",
                                              .source_type = domain::entities::SourceType::Smb};
  VfsUri folder{"smb", "//reader:secret@nas/books"};
};

// Built on the first call and kept until the process ends; both benchmarks call it before their
// loops, so the setup is not timed.
Browser& browser() {
  static Browser made = [] {
    Browser browser;
    auto registry = std::make_shared<domain::vfs::VfsRegistry>();
    auto fake = std::make_unique<FakeProvider>("smb");
    for (int i = 0; i < kEntries; ++i) {
      const std::string path = "//reader:secret@nas/books/entry-" + std::to_string(i);
      // Even numbers become folders and odd ones files: entry-0 is a folder, entry-1.cbz a file,
      // which makes 5,000 of each.
      if (i % 2 == 0) {
        fake->add_dir(path);
      } else {
        fake->add_file(path + ".cbz", {});
      }
    }
    // The pointer has to be taken before the move on the next line, which leaves `fake` empty.
    browser.provider = fake.get();
    registry->register_provider(std::move(fake));
    const auto folder = std::filesystem::temp_directory_path() / "tolvane-remote-browse-bench";
    std::filesystem::remove_all(folder);
    auto database = persistence::database::Database::open((folder / "library.db").string());
    if (!database) throw std::runtime_error(database.error());
    // AES-256 takes a key of 32 bytes, hence the length of this fixed test key.
    auto cipher = infrastructure::secrets::AesGcmCipher::create(std::vector<std::uint8_t>(32, 7));
    if (!cipher) throw std::runtime_error(cipher.error());
    browser.service = std::make_shared<core::services::SourceService>(
        persistence::repositories::SourceRepository(
            *database, std::make_shared<infrastructure::secrets::AesGcmCipher>(std::move(*cipher))),
        persistence::repositories::ComicRepository(*database),
        std::make_shared<persistence::repositories::SqliteSeriesRepository>(*database),
        std::make_shared<core::services::ImageCacheService>(),
        core::services::SourceServiceEnvironment{.thumbnail_dir = (folder / "thumbnails").string(),
                                                 .dialogs = nullptr,
                                                 .open_folder = nullptr,
                                                 .registry = std::move(registry)});
    return browser;
  }();
  return made;
}

void BM_ListRemoteFolders10000(benchmark::State& state) {
  Browser& b = browser();
  // The provider counts for the whole process, and the benchmark library may run this function
  // several times to settle on an iteration count, so the calls made earlier are subtracted.
  const std::size_t before = b.provider->total_calls();
  for (auto _ : state) {
    auto folders = bench::run(b.service->list_remote_folders(b.request, "/"));
    // Exactly the 5,000 folders must come back; if files were not dropped the size would be larger
    // and the run would stop here.
    if (!folders || folders->size() != kEntries / 2) throw std::runtime_error("browse failed");
    benchmark::DoNotOptimize(folders);
  }
  // Averaged over the iterations: 50 calls in 50 browses show as 1.
  state.counters["provider_calls"] = benchmark::Counter(
      static_cast<double>(b.provider->total_calls() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ListRemoteFolders10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProviderListWithMetadata10000(benchmark::State& state) {
  Browser& b = browser();
  for (auto _ : state) {
    auto listed = bench::run(b.provider->list_with_metadata(b.folder));
    // Here the files count too, so the full 10,000 entries are expected.
    if (!listed || listed->size() != kEntries) throw std::runtime_error("listing failed");
    benchmark::DoNotOptimize(listed);
  }
}
// Same unit and wall clock as the browse benchmark, so that the two times can be subtracted.
BENCHMARK(BM_ProviderListWithMetadata10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
