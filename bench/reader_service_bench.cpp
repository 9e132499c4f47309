// The reader service's roads against the raw work they wrap: a page-bytes cache hit against
// copying the page once; a cold page image (both caches empty, the archive's index warm) against
// reading the one member straight from the archive's bytes and decoding it; cold layouts of 500
// pages (a stored CBZ whose index is dropped first, and a folder) against reading the archive's
// directory and 500 member heads, or 500 file heads, on one thread; a layout-cache hit; and the
// page on screen read and decoded cold while six preloads run, against the same with none.
// The layouts and their floors give the whole process's CPU time, the runtime's threads included.

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/services/reader_service.hpp"
#include "domain/testing/fake_provider.hpp"
#include "domain/vfs/range_source.hpp"
#include "platform/mmap/memory_map.hpp"
#include "infrastructure/image/decode_image.hpp"
#include "infrastructure/layout/detection.hpp"
#include "infrastructure/layout/spread_layout.hpp"
#include "infrastructure/vfs/init.hpp"
#include "infrastructure/vfs/zip_archive.hpp"
#include "persistence/database/database.hpp"
#include "persistence/repositories/comic_repository.hpp"
#include "platform/runtime/runtime.hpp"

#include "bench_archive.hpp"
#include "bench_runtime.hpp"
#include "program_allocator.hpp"

namespace {

using namespace tolvane;
using bench::runtime;
using bench::registry;
using core::services::ReaderService;
using platform::runtime::Task;

const std::filesystem::path kBench = std::filesystem::path(TOLVANE_COMIC_FIXTURES_DIR) / "bench";
const std::filesystem::path kBigCbz = kBench / "big-stored.cbz";
const std::filesystem::path kPagesCbz = kBench / "pages-500-stored.cbz";
const std::filesystem::path kPagesFolder = kBench / "pages-500";
constexpr std::size_t kPages = 500;

const persistence::database::Database& database() {
  static const auto made = [] {
    const auto folder = std::filesystem::temp_directory_path() / "tolvane-reader-bench";
    std::filesystem::remove_all(folder);
    auto opened = persistence::database::Database::open((folder / "library.db").string());
    if (!opened) throw std::runtime_error(opened.error());
    return std::move(*opened);
  }();
  return made;
}

// The benchmark folder as a local source, and `relative_path` in it as a comic, stored once.
domain::entities::Comic bench_comic(const std::string& relative_path) {
  static std::map<std::string, domain::entities::Comic> stored;
  if (const auto found = stored.find(relative_path); found != stored.end()) return found->second;
  static const domain::entities::Source source = [] {
    domain::entities::Source made = domain::entities::Source::create("bench", kBench.string());
    if (!persistence::repositories::SourceRepository(database(), nullptr).add(made)) {
      throw std::runtime_error("source not stored");
    }
    return made;
  }();
  domain::entities::Comic comic =
      domain::entities::Comic::create(source.id, relative_path, relative_path);
  if (!persistence::repositories::ComicRepository(database()).insert_many({comic})) {
    throw std::runtime_error("comic not stored");
  }
  stored.emplace(relative_path, comic);
  return comic;
}

ReaderService make_service() {
  return ReaderService(persistence::repositories::SourceRepository(database(), nullptr),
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
  const auto archive = bench::archive_in_memory(kBigCbz);
  if (!archive) {
    state.SkipWithError("no archive; build the comic fixtures first");
    return;
  }
  const domain::vfs::BytesRangeSource& source = archive->source;
  const auto& entries = archive->entries;
  for (auto _ : state) {
    auto member = infrastructure::vfs::read_entry_direct(source, entries.front(), std::nullopt,
                                                         std::nullopt);
    if (!member) throw std::runtime_error("member did not read");
    auto image = infrastructure::image::decode_image(*member);
    if (!image) throw std::runtime_error("member did not decode");
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(BM_DirectMemberAndDecode2000x3000)->UseRealTime()->Unit(benchmark::kMillisecond);

// Cold: a service with empty caches and the archive's index dropped, so the layout lists the
// archive anew (its directory read again) and reads 500 member heads.
Task<void> cold_layouts(benchmark::State* state, domain::entities::Comic comic,
                        std::optional<domain::vfs::VfsUri> archive) {
  auto zip = registry()->get_provider("zip");
  if (!zip) throw std::runtime_error("no zip provider");
  for (auto _ : *state) {
    state->PauseTiming();
    const ReaderService service = make_service();
    if (archive) co_await (*zip)->invalidate(*archive);
    state->ResumeTiming();
    auto layout = co_await service.get_layout(comic, "", {});
    if (layout.pages.size() != kPages) throw std::runtime_error("wrong page count");
    benchmark::DoNotOptimize(layout);
  }
}

void BM_ColdLayout500PageStoredCbz(benchmark::State& state) {
  const auto comic = bench_comic(kPagesCbz.filename().string());
  const auto archive = domain::vfs::VfsUri::local(kPagesCbz);
  if (!runtime().block_on(cold_layouts(&state, comic, archive))) state.SkipWithError("failed");
}
BENCHMARK(BM_ColdLayout500PageStoredCbz)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// The floor's work: the directory and 500 member heads of `source`, one after another.
void read_directory_and_heads(const domain::vfs::RangeSource& source) {
  auto entries = infrastructure::vfs::read_central_directory(source, "bench");
  if (!entries || entries->size() != kPages) throw std::runtime_error("no archive");
  for (const auto& entry : *entries) {
    auto head = infrastructure::vfs::read_entry_direct(
        source, entry, core::services::kPageHeaderBytes, std::nullopt);
    if (!head) throw std::runtime_error("member did not read");
    benchmark::DoNotOptimize(head->data());
  }
}

// Over the archive's bytes read into memory once, before the timing.
void BM_CentralDirectoryAnd500HeadsAlone(benchmark::State& state) {
  std::ifstream in(kPagesCbz, std::ios::binary);
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                                 std::istreambuf_iterator<char>());
  const domain::vfs::BytesRangeSource source(bytes);
  for (auto _ : state) read_directory_and_heads(source);
}
BENCHMARK(BM_CentralDirectoryAnd500HeadsAlone)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// Over the archive opened anew in every round, as the local provider opens it: a cold layout
// must fetch these bytes from the file too, which the floor above has in memory already.
void BM_CentralDirectoryAnd500HeadsFromTheOpenedFile(benchmark::State& state) {
  for (auto _ : state) {
    auto map = platform::mmap::MemoryMap::map_file(kPagesCbz);
    if (!map) throw std::runtime_error("archive did not open");
    const std::uint64_t length = (*map)->size();
    read_directory_and_heads(
        domain::vfs::MmapRangeSource(domain::vfs::MmapWindow(std::move(*map), 0, length)));
  }
}
BENCHMARK(BM_CentralDirectoryAnd500HeadsFromTheOpenedFile)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// The service's own share: 500 pages held in memory by the fake provider, read without delay.
void BM_ColdLayout500PagesInMemory(benchmark::State& state) {
  static const auto comic = [] {
    std::ifstream in(kPagesFolder / "001.jpg", std::ios::binary);
    const std::vector<std::uint8_t> page{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
    auto memory = std::make_unique<domain::testing::FakeProvider>("memory");
    for (std::size_t number = 1; number <= kPages; ++number) {
      memory->add_file(fmt::format("/pages/{:03}.jpg", number), page);
    }
    registry()->register_provider(std::move(memory));
    domain::entities::Source source = domain::entities::Source::create("memory", "memory:/pages");
    source.source_type = domain::entities::SourceType::Smb;
    if (!persistence::repositories::SourceRepository(database(), nullptr).add(source)) {
      throw std::runtime_error("source not stored");
    }
    domain::entities::Comic made = domain::entities::Comic::create(source.id, "", "memory");
    if (!persistence::repositories::ComicRepository(database()).insert_many({made})) {
      throw std::runtime_error("comic not stored");
    }
    return made;
  }();
  if (!runtime().block_on(cold_layouts(&state, comic, std::nullopt))) state.SkipWithError("failed");
}
BENCHMARK(BM_ColdLayout500PagesInMemory)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

void BM_ColdLayout500PageFolder(benchmark::State& state) {
  const auto comic = bench_comic(kPagesFolder.filename().string());
  if (!runtime().block_on(cold_layouts(&state, comic, std::nullopt))) state.SkipWithError("failed");
}
BENCHMARK(BM_ColdLayout500PageFolder)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// Each file opened, its first 8 KiB read with pread, closed: the least a layout must do.
void BM_500Preads8KiB(benchmark::State& state) {
  std::vector<std::string> paths;
  for (std::size_t page = 1; page <= kPages; ++page) {
    paths.push_back((kPagesFolder / fmt::format("{:03}.jpg", page)).string());
  }
  std::array<char, core::services::kPageHeaderBytes> head{};
  for (auto _ : state) {
    for (const std::string& path : paths) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) throw std::runtime_error("page did not open");
      const ssize_t read = ::pread(fd, head.data(), head.size(), 0);
      ::close(fd);
      if (read <= 0) throw std::runtime_error("page did not read");
      benchmark::DoNotOptimize(head.data());
    }
  }
}
BENCHMARK(BM_500Preads8KiB)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

Task<void> cached_layouts(benchmark::State* state, const ReaderService* service,
                          domain::entities::Comic comic) {
  (void)co_await service->get_layout(comic, "", {});
  for (auto _ : *state) {
    auto layout = co_await service->get_layout(comic, "", {});
    benchmark::DoNotOptimize(layout);
  }
}

void BM_LayoutCacheHit500Pages(benchmark::State& state) {
  const ReaderService service = make_service();
  const auto comic = bench_comic("pages-500");
  if (!runtime().block_on(cached_layouts(&state, &service, comic))) state.SkipWithError("failed");
}
BENCHMARK(BM_LayoutCacheHit500Pages)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The page on screen, 2000 x 3000, read and decoded with both caches empty; with `preloads`,
// six other pages of that size are being preloaded meanwhile.
Task<void> page_on_screen(benchmark::State* state, bool preloads) {
  const std::string page = "local:" + (kBench / "big-pages" / "001.jpg").string();
  std::vector<std::string> others;
  for (int other = 2; other <= 7; ++other) {
    others.push_back("local:" + (kBench / "big-pages" / fmt::format("{:03}.jpg", other)).string());
  }
  for (auto _ : *state) {
    state->PauseTiming();
    const ReaderService service = make_service();
    platform::runtime::JoinHandle<void> preloading;
    if (preloads) preloading = runtime().spawn(service.preload_images(others));
    state->ResumeTiming();
    auto image = co_await service.get_page_image(page);
    if (!image) throw std::runtime_error("page did not decode");
    benchmark::DoNotOptimize(image);
    state->PauseTiming();
    if (preloads) (void)co_await preloading.join();
    state->ResumeTiming();
  }
}

void BM_PageOnScreenWhileSixPreload(benchmark::State& state) {
  if (!runtime().block_on(page_on_screen(&state, true))) state.SkipWithError("failed");
}
BENCHMARK(BM_PageOnScreenWhileSixPreload)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PageOnScreenIdle(benchmark::State& state) {
  if (!runtime().block_on(page_on_screen(&state, false))) state.SkipWithError("failed");
}
BENCHMARK(BM_PageOnScreenIdle)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
