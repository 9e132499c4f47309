// Cover thumbnails of 100 comics, each a folder holding one 2000 x 3000 JPEG of quality 90: the
// thumbnail service (cover search, reduced decode, area averaging, lossless WebP, atomic write)
// against `vipsthumbnail -s 300` writing lossless WebP over the same files in one run, and the
// same steps as the service with the full-size decode. Every figure is wall time per cover; the
// image cache starts empty in every iteration.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_pages.hpp"
#include "bench_runtime.hpp"
#include "core/services/thumbnail_service.hpp"
#include "domain/entities/uuid.hpp"
#include "infrastructure/image/thumbnail.hpp"
#include "infrastructure/vfs/init.hpp"
#include "platform/files/atomic_replace.hpp"
#include "platform/process/spawn.hpp"
#include "platform/runtime/runtime.hpp"

namespace {

using namespace tolvane;
using bench::registry;
using bench::runtime;
using core::services::ImageCacheService;
using core::services::ThumbnailService;
using domain::vfs::VfsUri;
using platform::runtime::Task;
namespace fs = std::filesystem;

constexpr int kCovers = 100;
constexpr std::uint32_t kBox = 300;

const fs::path& bench_dir() {
  static const fs::path dir = fs::temp_directory_path() / "tolvane-thumbnail-bench";
  return dir;
}

// The 100 comic folders ("000" .. "099", each with "cover-NNN.jpg"), made once per machine.
const std::vector<fs::path>& comic_folders() {
  static const std::vector<fs::path> folders = [] {
    std::vector<fs::path> made;
    for (int i = 0; i < kCovers; ++i) {
      const fs::path folder = bench_dir() / "comics" / fmt::format("{:03}", i);
      const fs::path cover = folder / fmt::format("cover-{:03}.jpg", i);
      if (!fs::exists(cover)) bench::write_bytes(cover, bench::page_jpeg(2000, 3000, i, 90));
      made.push_back(folder);
    }
    return made;
  }();
  return folders;
}

const std::vector<std::string>& comic_ids() {
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> made;
    for (int i = 0; i < kCovers; ++i) made.push_back(domain::entities::new_uuid_v4());
    return made;
  }();
  return ids;
}

void report_per_cover(benchmark::State& state) {
  state.counters["per_cover"] = benchmark::Counter(
      kCovers, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

Task<void> generate_all(const ThumbnailService* service) {
  for (int i = 0; i < kCovers; ++i) {
    auto written = co_await service->generate_thumbnail(comic_ids()[i],
                                                        VfsUri::local(comic_folders()[i]), kBox);
    if (!written) throw std::runtime_error(written.error());
  }
}

void BM_ThumbnailService100Covers(benchmark::State& state) {
  const std::string folder = (bench_dir() / "service").string();
  comic_folders();
  for (auto _ : state) {
    state.PauseTiming();
    const ThumbnailService service(folder, std::make_shared<ImageCacheService>(), registry());
    state.ResumeTiming();
    if (!runtime().block_on(generate_all(&service))) state.SkipWithError("task failed");
  }
  report_per_cover(state);
}
BENCHMARK(BM_ThumbnailService100Covers)->UseRealTime()->Unit(benchmark::kMillisecond);

// The service's steps with `decode_image` at full size in place of the reduced decode.
Task<void> generate_all_full_decode(const ThumbnailService* service, const fs::path* folder) {
  for (int i = 0; i < kCovers; ++i) {
    const VfsUri comic = VfsUri::local(comic_folders()[i]);
    auto cover = co_await service->find_cover_recursive(comic, 0);
    if (!cover) throw std::runtime_error("no cover");
    auto image = co_await service->image_cache()->get_or_decode(
        comic.to_string(), std::make_shared<const std::vector<std::uint8_t>>(std::move(*cover)));
    if (!image) throw std::runtime_error(image.error());
    const fs::path path = *folder / (comic_ids()[i] + ".webp");
    auto encode_and_write = [image = *image, path]() -> std::string {
      auto webp = infrastructure::image::make_thumbnail(*image, kBox, kBox);
      if (!webp) return webp.error();
      auto written = platform::files::replace_file_atomically(
          path, std::string_view(reinterpret_cast<const char*>(webp->data()), webp->size()),
          platform::files::ReplacedFileMode::OwnerOnly);
      return written ? std::string() : written.error();
    };
    auto failed = co_await platform::runtime::spawn_blocking(std::move(encode_and_write));
    if (!failed || !failed->empty()) throw std::runtime_error("encode or write failed");
  }
}

void BM_FullDecodePath100Covers(benchmark::State& state) {
  const fs::path folder = bench_dir() / "full-decode";
  comic_folders();
  for (auto _ : state) {
    state.PauseTiming();
    const ThumbnailService service(folder.string(), std::make_shared<ImageCacheService>(),
                                   registry());
    state.ResumeTiming();
    if (!runtime().block_on(generate_all_full_decode(&service, &folder))) {
      state.SkipWithError("task failed");
    }
  }
  report_per_cover(state);
}
BENCHMARK(BM_FullDecodePath100Covers)->UseRealTime()->Unit(benchmark::kMillisecond);

// The atomic replace alone (a unique temporary file, two flushes to disk, the rename), for a
// file of one thumbnail's size: the part of the service's figure that vipsthumbnail does not do.
void BM_AtomicWriteOfAThumbnail(benchmark::State& state) {
  const fs::path folder = bench_dir() / "writes";
  fs::create_directories(folder);
  const std::string bytes(100 * 1024, 'w');
  for (auto _ : state) {
    auto written = platform::files::replace_file_atomically(
        folder / "thumbnail.webp", bytes, platform::files::ReplacedFileMode::OwnerOnly);
    if (!written) state.SkipWithError(written.error().c_str());
  }
}
BENCHMARK(BM_AtomicWriteOfAThumbnail)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Vipsthumbnail100Covers(benchmark::State& state) {
  const fs::path out = bench_dir() / "vips";
  fs::create_directories(out);
  std::vector<std::string> arguments = {"-s", std::to_string(kBox), "-o",
                                        (out / "%s.webp[lossless]").string()};
  for (int i = 0; i < kCovers; ++i) {
    arguments.push_back((comic_folders()[i] / fmt::format("cover-{:03}.jpg", i)).string());
  }
  for (auto _ : state) {
    auto child = platform::process::spawn("vipsthumbnail", arguments);
    if (!child) {
      state.SkipWithError("vipsthumbnail is not installed (libvips-tools)");
      return;
    }
    if (!child->wait().success()) {
      state.SkipWithError("vipsthumbnail failed");
      return;
    }
  }
  report_per_cover(state);
}
BENCHMARK(BM_Vipsthumbnail100Covers)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
