// The reader service's page roads against the raw work they wrap: a page-bytes cache hit against
// copying the page once, and a cold page image (both caches empty, the archive's index warm)
// against reading the one member straight from the archive's bytes and decoding it.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/services/reader_service.hpp"
#include "domain/vfs/range_source.hpp"
#include "infrastructure/image/decode_image.hpp"
#include "infrastructure/layout/detection.hpp"
#include "infrastructure/layout/spread_layout.hpp"
#include "infrastructure/vfs/init.hpp"
#include "infrastructure/vfs/zip_archive.hpp"
#include "persistence/database/database.hpp"
#include "platform/runtime/runtime.hpp"

namespace {

using namespace tolvane;
using core::services::ReaderService;
using platform::runtime::Task;

const std::filesystem::path kBigCbz =
    std::filesystem::path(TOLVANE_COMIC_FIXTURES_DIR) / "bench" / "big-stored.cbz";

platform::runtime::Runtime& runtime() {
  static const auto made = [] {
    auto created = platform::runtime::Runtime::create({.worker_threads = 4});
    if (!created) throw std::runtime_error("no runtime");
    return std::move(*created);
  }();
  return *made;
}

const std::shared_ptr<domain::vfs::VfsRegistry>& registry() {
  static const auto made = [] {
    auto registry = std::make_shared<domain::vfs::VfsRegistry>();
    infrastructure::vfs::init_vfs(*registry);
    return registry;
  }();
  return made;
}

ReaderService make_service() {
  static const auto database = [] {
    const auto path = std::filesystem::temp_directory_path() / "tolvane-reader-bench" / "library.db";
    auto opened = persistence::database::Database::open(path.string());
    if (!opened) throw std::runtime_error(opened.error());
    return std::move(*opened);
  }();
  return ReaderService(persistence::repositories::SourceRepository(database, nullptr),
                       std::make_shared<infrastructure::layout::TwoPageSpreadLayout>(),
                       std::make_shared<infrastructure::layout::BlankMarginDetector>(),
                       core::services::make_layout_cache(), core::services::make_page_cache(),
                       std::make_shared<core::services::ImageCacheService>(), registry());
}

Task<void> hits(benchmark::State* state, const ReaderService* service, std::string uri) {
  for (auto _ : *state) {
    auto bytes = co_await service->load_image_data(uri);
    if (!bytes) throw std::runtime_error("page not cached");
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_PageBytesHit4MiB(benchmark::State& state) {
  const ReaderService service = make_service();
  const std::string uri = "bench:/page.jpg";
  service.page_cache()->insert(
      uri, std::make_shared<const std::vector<std::uint8_t>>(std::size_t{4} << 20, 7));
  if (!runtime().block_on(hits(&state, &service, uri))) state.SkipWithError("task failed");
}
BENCHMARK(BM_PageBytesHit4MiB)->UseRealTime();

void BM_Memcpy4MiB(benchmark::State& state) {
  const std::vector<std::uint8_t> source(std::size_t{4} << 20, 7);
  std::vector<std::uint8_t> target(source.size());
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Memcpy4MiB)->UseRealTime();

Task<void> cold_images(benchmark::State* state, std::string uri) {
  for (auto _ : *state) {
    state->PauseTiming();
    const ReaderService service = make_service();
    state->ResumeTiming();
    auto image = co_await service.get_page_image(uri);
    if (!image) throw std::runtime_error("page did not decode");
    benchmark::DoNotOptimize(image);
  }
}

void BM_ColdPageImage2000x3000(benchmark::State& state) {
  const std::string uri = "zip:local:" + kBigCbz.string() + "!/001.jpg";
  if (!runtime().block_on(cold_images(&state, uri))) state.SkipWithError("task failed");
}
BENCHMARK(BM_ColdPageImage2000x3000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DirectMemberAndDecode2000x3000(benchmark::State& state) {
  std::ifstream in(kBigCbz, std::ios::binary);
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(
      std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const domain::vfs::BytesRangeSource source(bytes);
  auto entries = infrastructure::vfs::read_central_directory(source, "bench");
  if (!entries || entries->empty()) {
    state.SkipWithError("no archive; build the comic fixtures first");
    return;
  }
  for (auto _ : state) {
    auto member =
        infrastructure::vfs::read_entry_direct(source, entries->front(), std::nullopt, std::nullopt);
    if (!member) throw std::runtime_error("member did not read");
    auto image = infrastructure::image::decode_image(*member);
    if (!image) throw std::runtime_error("member did not decode");
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(BM_DirectMemberAndDecode2000x3000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
