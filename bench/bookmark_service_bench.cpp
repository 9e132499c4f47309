// Bookmarking one 2000 x 3000 JPEG page (quality 90): `BookmarkService::add_bookmark` (the
// duplicate query, the page's bytes from the page cache, the full decode, area averaging into
// 200 x 200, lossless WebP, the atomic owner-only write and the insert) against
// `make_thumbnail_from_bytes` of the same bytes in memory, the picture work alone. Each
// iteration bookmarks the page in a chapter of its own, so every add makes a new picture.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_pages.hpp"
#include "bench_runtime.hpp"
#include "core/services/bookmark_service.hpp"
#include "core/services/image_cache_service.hpp"
#include "domain/vfs/vfs_uri.hpp"
#include "infrastructure/image/thumbnail.hpp"
#include "infrastructure/layout/detection.hpp"
#include "infrastructure/layout/spread_layout.hpp"
#include "persistence/database/database.hpp"
#include "persistence/repositories/reader_bookmark_repository.hpp"
#include "persistence/repositories/source_repository.hpp"

namespace {

using namespace tolvane;
using bench::registry;
using core::services::BookmarkService;
using core::services::ReaderService;
namespace fs = std::filesystem;

const fs::path& bench_dir() {
  static const fs::path dir = fs::temp_directory_path() / "tolvane-bookmark-bench";
  return dir;
}

const std::vector<std::uint8_t>& page_bytes() {
  static const std::vector<std::uint8_t> bytes = bench::page_jpeg(2000, 3000, 7, 90);
  return bytes;
}

const fs::path& page_path() {
  static const fs::path path = [] {
    const fs::path made = bench_dir() / "page-2000x3000.jpg";
    bench::write_bytes(made, page_bytes());
    return made;
  }();
  return path;
}

const persistence::database::Database& database() {
  static const auto made = [] {
    fs::remove_all(bench_dir() / "library");
    auto opened = persistence::database::Database::open((bench_dir() / "library" / "library.db").string());
    if (!opened) throw std::runtime_error(opened.error());
    return std::move(*opened);
  }();
  return made;
}

BookmarkService make_service() {
  ReaderService reader(persistence::repositories::SourceRepository(database(), nullptr),
                       std::make_shared<infrastructure::layout::TwoPageSpreadLayout>(),
                       std::make_shared<infrastructure::layout::BlankMarginDetector>(),
                       core::services::make_layout_cache(), core::services::make_page_cache(),
                       std::make_shared<core::services::ImageCacheService>(), registry());
  return BookmarkService(persistence::repositories::ReaderBookmarkRepository(database()),
                         std::move(reader), (bench_dir() / "thumbnails").string());
}

void BM_AddBookmark2000x3000(benchmark::State& state) {
  const BookmarkService service = make_service();
  const std::string uri = domain::vfs::VfsUri::local(page_path()).to_string();
  // The first read fills the page cache, as the reader's own page load would have.
  if (!bench::run(service.add_bookmark("comic", "warm-up", uri))) {
    state.SkipWithError("warm-up failed");
    return;
  }
  std::uint64_t chapter = 0;
  for (auto _ : state) {
    auto added = bench::run(service.add_bookmark("comic", fmt::format("c{}", chapter++), uri));
    if (!added) {
      state.SkipWithError(added.error().c_str());
      return;
    }
  }
}
BENCHMARK(BM_AddBookmark2000x3000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MakeThumbnailFromBytes2000x3000(benchmark::State& state) {
  const std::vector<std::uint8_t>& bytes = page_bytes();
  for (auto _ : state) {
    auto webp = infrastructure::image::make_thumbnail_from_bytes(bytes, 200, 200);
    if (!webp) {
      state.SkipWithError(webp.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(webp);
  }
}
BENCHMARK(BM_MakeThumbnailFromBytes2000x3000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
