// A batch job's throughput: one job over a folder of 100 JPEG pages of 800 x 1200, through the
// upscale service over the upscaler stand-in found by the model store, against the same work
// done in a plain loop per page (read, `decode_image`, the stand-in's enlargement, q92 encode,
// write). Both report items_per_second (pages); aim: the job at least 0.9x the loop.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_runtime.hpp"
#include "program_allocator.hpp"
#include "core/services/batch_upscale_runner.hpp"
#include "core/services/upscale_service.hpp"
#include "infrastructure/image/decode_image.hpp"
#include "infrastructure/image/jpeg_encode.hpp"
#include "infrastructure/testing/upscale_tree.hpp"
#include "infrastructure/upscale/model_store.hpp"
#include "infrastructure/upscale/realcugan.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolvane;
using core::services::BatchUpscaleService;
using domain::entities::BatchInputKind;
using domain::entities::BatchJobState;
using infrastructure::image::DecodedImage;
using infrastructure::image::PixelFormat;

constexpr std::uint32_t kWidth = 800;
constexpr std::uint32_t kHeight = 1200;
// Also the number of pages credited to each iteration of both benchmarks, so the rates stay true
// only while the folder holds exactly this many files.
constexpr int kPages = 100;
constexpr int kQuality = 92;

// The stand-in with its model files, and the folder of pages.
struct Setup {
  // The folders are declared before the engine, so they are destroyed after it and the engine's
  // files outlive it.
  infrastructure::testing::UpscaleTree tree;
  platform::testing::TempDir pages;
  std::shared_ptr<infrastructure::upscale::RealCuganUpscaler> engine;

  Setup() {
    tree.file("app/tolvane");
    tree.library("app", TOLVANE_UPSCALER_STANDIN);
    tree.all_model_files("app");
    // Made after the library and the model files are in place, so the store finds them whenever it
    // looks.
    engine = std::make_shared<infrastructure::upscale::RealCuganUpscaler>(
        infrastructure::upscale::ModelStore::create(
            {tree / "app/tolvane", std::nullopt, tree / "data"}));
    for (int i = 0; i < kPages; ++i) {
      auto pixels = std::make_shared<std::uint8_t[]>(std::size_t{kWidth} * kHeight * 3);
      for (std::size_t p = 0; p < std::size_t{kWidth} * kHeight * 3; ++p) {
        // A row is 800 * 3 = 2400 bytes, so p / 2400 is the row number, and the sum wraps at 256.
        // For i = 1 and p = 2405 it is 1 + 13 + 4 * 3 = 26. As 13 is odd, the shift i * 13 differs
        // modulo 256 for each of the 100 pages, so no two pages have the same pixels.
        pixels[p] = static_cast<std::uint8_t>(p / 2400 + i * 13 + (p % 7) * 3);
      }
      auto jpeg = infrastructure::image::encode_jpeg(
          DecodedImage{kWidth, kHeight, PixelFormat::kRgb, std::move(pixels)}, kQuality);
      if (!jpeg) throw std::runtime_error(jpeg.error());
      // The temporary stream closes at the end of the statement, so each page is fully on disk
      // before the next is made.
      std::ofstream(pages / fmt::format("{:03}.jpg", i + 1), std::ios::binary)
          .write(reinterpret_cast<const char*>(jpeg->data()),
                 static_cast<std::streamsize>(jpeg->size()));
    }
  }
};

// Built on the first call and shared by both benchmarks. They call it ahead of their timed loops,
// so making the pages is never measured.
Setup& setup() {
  static Setup made;
  return made;
}

void BM_BatchJob(benchmark::State& state) {
  Setup& s = setup();
  const auto upscale_service =
      std::make_shared<core::services::UpscaleService>(s.engine, 0x8000000);
  const BatchUpscaleService service(upscale_service);
  for (auto _ : state) {
    // Every round enlarges every page again, as a first run would.
    state.PauseTiming();
    upscale_service->clear_cache();
    state.ResumeTiming();
    // Created and removed inside the timed part, here as in the plain loop, so both carry that
    // cost.
    platform::testing::TempDir out;
    auto id = service.create_job("pages", "Shelf", s.pages.path().string(), BatchInputKind::Local,
                                 (out / "pages (2x)").string(), 0);
    if (!id) throw std::runtime_error(id.error().display());
    bench::run(core::services::start_batch_job_task(
        service, *id, [] {}, bench::registry()));
    // The job's own state decides when the round ends, not the return of the task above. The end
    // is noticed up to about 10 ms late, which over 100 pages is some 0.1 ms a page.
    for (;;) {
      const auto jobs = service.list_jobs();
      if (jobs.back().status.state != BatchJobState::Running) {
        // A completed job with failed pages is refused too, since pages that were not enlarged
        // would make the rate look better than it is.
        if (jobs.back().status.state != BatchJobState::Completed || jobs.back().failed != 0) {
          throw std::runtime_error("the job did not complete cleanly");
        }
        break;
      }
      // Seldom enough that the polling takes no processor time the run could use.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Dropping the job untimed keeps the list at one entry, which is what lets the polling take
    // the last job as its own.
    state.PauseTiming();
    (void)service.remove_job(*id);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}
// Wall time is needed because this thread mostly sleeps while the job runs, and its CPU time would
// inflate the pages per second.
BENCHMARK(BM_BatchJob)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_PlainLoop(benchmark::State& state) {
  Setup& s = setup();
  std::vector<fs::path> pages;
  // Listed once, untimed. The order is unspecified, but each page is handled by itself.
  for (const auto& entry : fs::directory_iterator(s.pages.path())) pages.push_back(entry.path());
  for (auto _ : state) {
    platform::testing::TempDir out;
    for (const fs::path& page : pages) {
      std::ifstream in(page, std::ios::binary);
      const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
      auto decoded = infrastructure::image::decode_image(bytes);
      if (!decoded) throw std::runtime_error(decoded.error());
      // Calls the engine directly, without the service and its cache, so every iteration enlarges
      // every page, just as the job does after its cache is cleared.
      auto enlarged = s.engine->upscale(*decoded, 0, 0);
      if (!enlarged) throw std::runtime_error("upscale failed");
      auto jpeg = infrastructure::image::encode_jpeg(*enlarged, kQuality);
      if (!jpeg) throw std::runtime_error(jpeg.error());
      std::ofstream(out.path() / page.filename(), std::ios::binary)
          .write(reinterpret_cast<const char*>(jpeg->data()),
                 static_cast<std::streamsize>(jpeg->size()));
    }
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
