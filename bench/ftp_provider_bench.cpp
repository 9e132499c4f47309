// FTP ranged reads against what a user could do instead, on a pyftpdlib server started on
// 127.0.0.1 by scripts/test-servers/pyftpdlib for the run:
// - a warm 300 KiB range (the source logged in, its size known) against `curl -r` of the same
//   bytes, which logs in each time;
// - 8 MiB ranges against `curl` of the whole 8 MiB file, as throughput;
// - 16 bytes near the start of a 1 GiB sparse file against the same of a 1 MiB file: the
//   transfer is cut short instead of running to the end.
// - listing a folder of 5,000 entries against `curl` of the folder (LIST);
// - the first page of a 50 MB CBZ through the registry (open, index, page) and a warm page of
//   it, against `curl` of the whole book, the user's alternative; counters: range requests per
//   page and the FTP commands each costs.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "domain/vfs/vfs_registry.hpp"
#include "infrastructure/testing/counting_provider.hpp"
#include "infrastructure/vfs/ftp_provider.hpp"
#include "infrastructure/vfs/local_provider.hpp"
#include "infrastructure/vfs/zip_provider.hpp"
#include "loopback_server.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/text/percent_coding.hpp"

namespace {

using namespace tolvane;
using domain::vfs::Task;
using domain::vfs::VfsUri;
using infrastructure::vfs::FtpRangeSource;
using infrastructure::vfs::FtpUri;
namespace fs = std::filesystem;

constexpr std::size_t kPageBytes = 300 * 1024;
constexpr std::size_t kRangeBytes = 8 * 1024 * 1024;
constexpr std::size_t kSmallBytes = 1024 * 1024;
constexpr std::uint64_t kSparseBytes = 1024ull * 1024 * 1024;
constexpr int kFolderEntries = 5000;
constexpr int kBookPages = 170;

using bench::quote;
using bench::run;
using bench::run_or_throw;

// The server of this run, started at first use and stopped when the process ends.
class Server {
 public:
  static Server& get() {
    static Server server;
    return server;
  }

  std::string address() const { return ftp_.address(); }
  VfsUri uri(const std::string& path) const {
    using platform::text::percent_encode_all_but_alnum;
    return VfsUri{"ftp", "//" + percent_encode_all_but_alnum(ftp_["USER"]) + ":" +
                             percent_encode_all_but_alnum(ftp_["PASSWORD"]) + "@" + address() +
                             path};
  }
  // curl with the account, quiet, output dropped, and `arguments` (the URL among them).
  std::string curl(const std::string& arguments) const {
    return bench::quiet_curl(ftp_["USER"], ftp_["PASSWORD"], arguments);
  }
  std::string url(const std::string& path) const { return "ftp://" + address() + path; }
  // Commands the server has logged so far.
  long commands() const {
    std::ifstream in(ftp_["LOG"]);
    long count = 0;
    for (std::string line; std::getline(in, line);) count += line.find(" <- ") != std::string::npos;
    return count;
  }

 private:
  Server() {
    // An 8 MiB and a 1 MiB file, a 1 GiB sparse one, a folder of 5,000 entries and a book of
    // stored 300 KiB pages (about 50 MB), written by Python's zipfile.
    const std::string script = fmt::format(R"(import os, random, sys, zipfile
root = sys.argv[1]
rng = random.Random(5)
open(root + '/range.bin', 'wb').write(rng.randbytes({}))
open(root + '/small.bin', 'wb').write(rng.randbytes({}))
open(root + '/sparse.bin', 'wb').truncate({})
os.makedirs(root + '/many', exist_ok=True)
for i in range({}):
    open(root + '/many/entry-%04d.txt' % i, 'wb').close()
with zipfile.ZipFile(root + '/book.cbz', 'w', zipfile.ZIP_STORED) as z:
    for i in range(1, {}):
        z.writestr('%03d.jpg' % i, rng.randbytes({}))
)",
                                           kRangeBytes, kSmallBytes, kSparseBytes, kFolderEntries,
                                           kBookPages + 1, kPageBytes);
    const std::string make = "/usr/bin/python3 -c " + quote(script) + " " + quote(ftp_["ROOT_DIR"]);
    run_or_throw(make, "could not make the files");
  }

  bench::LoopbackServer ftp_{"pyftpdlib"};
};

std::vector<std::uint8_t> read(FtpRangeSource& source, std::uint64_t start, std::uint64_t end) {
  auto bytes = run(source.read_range(start, end));
  if (!bytes) throw std::runtime_error(bytes.error().to_string());
  if (bytes->size() != end - start) throw std::runtime_error("short range");
  return std::move(*bytes);
}

// A source of `path` that has logged in and learned the size.
std::unique_ptr<FtpRangeSource> warm_source(const std::string& path) {
  auto source = std::make_unique<FtpRangeSource>(*FtpUri::parse(Server::get().uri(path)));
  (void)read(*source, 0, 1);
  return source;
}

// Partial ranges, each at a new place.
void time_partial_ranges(benchmark::State& state, FtpRangeSource& source, std::uint64_t length,
                         std::uint64_t file_size, std::uint64_t step) {
  const long before = Server::get().commands();
  std::uint64_t start = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(read(source, start, start + length));
    state.PauseTiming();
    start = (start + step) % (file_size - length - 1);
    state.ResumeTiming();
  }
  state.counters["ftp_commands"] = benchmark::Counter(
      static_cast<double>(Server::get().commands() - before), benchmark::Counter::kAvgIterations);
}

void BM_FtpWarmRange300K(benchmark::State& state) {
  auto source = warm_source("/range.bin");
  time_partial_ranges(state, *source, kPageBytes, kRangeBytes, 1'234'567);
}
BENCHMARK(BM_FtpWarmRange300K)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

void BM_CurlRange300K(benchmark::State& state) {
  const long before = Server::get().commands();
  std::uint64_t start = 0;
  for (auto _ : state) {
    const std::string command = Server::get().curl("-r " + std::to_string(start) + "-" +
                                                   std::to_string(start + kPageBytes - 1) + " " +
                                                   quote(Server::get().url("/range.bin")));
    run_or_throw(command, "curl failed");
    start = (start + 1'234'567) % (kRangeBytes - kPageBytes - 1);
  }
  state.counters["ftp_commands"] = benchmark::Counter(
      static_cast<double>(Server::get().commands() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CurlRange300K)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

void BM_FtpRange8M(benchmark::State& state) {
  auto source = warm_source("/range.bin");
  for (auto _ : state) benchmark::DoNotOptimize(read(*source, 0, kRangeBytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRangeBytes));
}
BENCHMARK(BM_FtpRange8M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_CurlWhole8M(benchmark::State& state) {
  const std::string command = Server::get().curl(quote(Server::get().url("/range.bin")));
  for (auto _ : state) {
    run_or_throw(command, "curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRangeBytes));
}
BENCHMARK(BM_CurlWhole8M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_FtpHeadOf1GiBSparse(benchmark::State& state) {
  auto source = warm_source("/sparse.bin");
  time_partial_ranges(state, *source, 16, kSparseBytes, 4096);
}
BENCHMARK(BM_FtpHeadOf1GiBSparse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

void BM_FtpHeadOf1MiB(benchmark::State& state) {
  auto source = warm_source("/small.bin");
  time_partial_ranges(state, *source, 16, kSmallBytes, 4096);
}
BENCHMARK(BM_FtpHeadOf1MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

// ---- the provider ----

void BM_FtpList5000(benchmark::State& state) {
  const infrastructure::vfs::FtpProvider provider;
  const VfsUri folder = Server::get().uri("/many/");
  for (auto _ : state) {
    auto listed = run(provider.list(folder));
    if (!listed || listed->size() != kFolderEntries) throw std::runtime_error("listing failed");
  }
}
BENCHMARK(BM_FtpList5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_CurlList5000(benchmark::State& state) {
  const std::string command = Server::get().curl(quote(Server::get().url("/many/")));
  for (auto _ : state) {
    run_or_throw(command, "curl failed");
  }
}
BENCHMARK(BM_CurlList5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// A registry of the local, ZIP and FTP providers, the FTP sources counted.
struct BookRegistry {
  BookRegistry() {
    registry.register_provider(std::make_unique<infrastructure::vfs::LocalProvider>());
    registry.register_provider(std::make_unique<infrastructure::vfs::ZipProvider>(
        infrastructure::vfs::make_zip_cache(), registry));
    registry.register_provider(
        std::make_unique<
            infrastructure::vfs::testing::CountingProvider<infrastructure::vfs::FtpProvider>>(
            counts));
  }
  std::size_t page(int number) {
    const VfsUri member = VfsUri::zip_entry(Server::get().uri("/book.cbz").to_string(),
                                            fmt::format("{:03}.jpg", number));
    auto bytes = run(infrastructure::vfs::testing::read_through(registry, member));
    if (!bytes || bytes->size() != kPageBytes) throw std::runtime_error("page read failed");
    return bytes->size();
  }

  infrastructure::vfs::testing::RequestCounts counts;
  domain::vfs::VfsRegistry registry;
};

void report_requests(benchmark::State& state, const BookRegistry& books, long commands_before) {
  state.counters["ranges_per_page"] =
      benchmark::Counter(books.counts.ranges.load(), benchmark::Counter::kAvgIterations);
  state.counters["ftp_commands"] =
      benchmark::Counter(static_cast<double>(Server::get().commands() - commands_before),
                         benchmark::Counter::kAvgIterations);
}

void BM_FtpFirstPageOf50MBook(benchmark::State& state) {
  const long before = Server::get().commands();
  double ranges = 0;
  for (auto _ : state) {
    state.PauseTiming();
    BookRegistry books;
    state.ResumeTiming();
    benchmark::DoNotOptimize(books.page(1));
    ranges += books.counts.ranges;
  }
  state.counters["ranges_per_page"] =
      benchmark::Counter(ranges, benchmark::Counter::kAvgIterations);
  state.counters["ftp_commands"] = benchmark::Counter(
      static_cast<double>(Server::get().commands() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FtpFirstPageOf50MBook)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_FtpWarmPageOf50MBook(benchmark::State& state) {
  BookRegistry books;
  (void)books.page(1);
  books.counts.reset();
  const long before = Server::get().commands();
  int number = 2;
  for (auto _ : state) {
    benchmark::DoNotOptimize(books.page(number));
    state.PauseTiming();
    number = number % kBookPages + 1;
    state.ResumeTiming();
  }
  report_requests(state, books, before);
}
BENCHMARK(BM_FtpWarmPageOf50MBook)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

void BM_CurlWhole50MBook(benchmark::State& state) {
  const std::string command = Server::get().curl(quote(Server::get().url("/book.cbz")));
  for (auto _ : state) {
    run_or_throw(command, "curl failed");
  }
}
BENCHMARK(BM_CurlWhole50MBook)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
