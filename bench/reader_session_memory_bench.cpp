// A long reading session in one process: 1,000 page opens through the reader service across 50
// comics (two rounds over their 500 pages, 1400 x 2000 JPEGs; each open read and decoded, or
// served from the caches) with the caches at their bounds: 250 opens before them fill the page
// cache (64 MiB; ~97 MB of ~390 KB pages) and the image cache (64 MiB; ~11 MB a page) first. The
// resident memory after the first 100 counted opens and after all 1,000; aim: growth within 10 %.

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_runtime.hpp"
#include "bench_scan_library.hpp"
#include "core/services/reader_service.hpp"
#include "infrastructure/layout/detection.hpp"
#include "infrastructure/layout/spread_layout.hpp"
#include "persistence/database/database.hpp"
#include "program_allocator.hpp"

namespace {

using namespace tolvane;
using platform::runtime::Task;

constexpr int kComics = 50;
constexpr int kOpens = 1000;
constexpr int kFirstOpens = 100;
// Enough distinct pages for both caches to reach their bounds: the page cache holds some 170 of
// them, the image cache five or six.
constexpr int kFillingOpens = 250;

double resident_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

struct Session {
  double after_first = 0;
  double after_all = 0;
};

Task<Session> read_pages(const core::services::ReaderService* service) {
  Session session;
  for (int open = 0; open < kFillingOpens + kOpens; ++open) {
    const int comic = open % kComics;
    const int page = (open / kComics) % bench::kScanPagesPerComic;
    const std::string uri =
        "local:" + (bench::scan_library_folder() / fmt::format("Comic {:04}", comic) /
                    fmt::format("{:03}.jpg", page + 1))
                       .string();
    auto image = co_await service->get_page_image(uri);
    if (!image) throw std::runtime_error("page did not decode: " + uri);
    if (open + 1 == kFillingOpens + kFirstOpens) session.after_first = resident_mib();
  }
  session.after_all = resident_mib();
  co_return session;
}

void BM_ThousandPageOpensAcross50Comics(benchmark::State& state) {
  bench::scan_library_folder();
  const auto folder = std::filesystem::temp_directory_path() / "tolvane-reader-session-bench";
  std::filesystem::remove_all(folder);
  auto database = persistence::database::Database::open((folder / "library.db").string());
  if (!database) {
    state.SkipWithError(database.error().c_str());
    return;
  }
  for (auto _ : state) {
    const core::services::ReaderService service(
        persistence::repositories::SourceRepository(*database, nullptr),
        std::make_shared<infrastructure::layout::TwoPageSpreadLayout>(),
        std::make_shared<infrastructure::layout::BlankMarginDetector>(),
        core::services::make_layout_cache(), core::services::make_page_cache(),
        std::make_shared<core::services::ImageCacheService>(), bench::registry());
    auto session = bench::runtime().block_on(read_pages(&service));
    if (!session) {
      state.SkipWithError(session.error().message.c_str());
      return;
    }
    state.counters["after_100_mb"] = session->after_first;
    state.counters["after_1000_mb"] = session->after_all;
    state.counters["growth"] = session->after_all / session->after_first - 1.0;
  }
}
BENCHMARK(BM_ThousandPageOpensAcross50Comics)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
