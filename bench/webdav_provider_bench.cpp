// WebDAV ranged reads and listings against what a user could do instead, on an Apache mod_dav
// server started on 127.0.0.1 by scripts/test-servers/apache for the run, over HTTP:
// - a warm 300 KiB range (the source's connection open) against `curl -r` of the same bytes;
// - 8 MiB ranges against `curl` of the whole 8 MiB file, as throughput;
// - listing a folder of 5,000 entries against `curl -X PROPFIND` of the same reply;
// - pages of a CBZ of stored 300 KiB pages through the registry, cold (the book opened and
//   indexed) and warm, with the range requests each page costs as counters.

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "domain/vfs/vfs_registry.hpp"
#include "infrastructure/testing/counting_provider.hpp"
#include "infrastructure/vfs/local_provider.hpp"
#include "infrastructure/vfs/webdav_provider.hpp"
#include "infrastructure/vfs/zip_provider.hpp"
#include "loopback_server.hpp"
#include "platform/text/percent_coding.hpp"

namespace {

using namespace tolvane;
using domain::vfs::VfsUri;
using infrastructure::vfs::WebdavProvider;
using infrastructure::vfs::WebdavRangeSource;
using infrastructure::vfs::WebdavScheme;

// Both the script that writes the book and the size check in `Book::read_page` use this (307,200
// bytes), so the two have to change together.
constexpr std::size_t kPageBytes = 300 * 1024;
constexpr std::size_t kRangeBytes = 8 * 1024 * 1024;
// `BM_WebdavList5000` takes any other count for a failure, so the folder must hold nothing but
// what the script puts there.
constexpr int kFolderEntries = 5000;
constexpr int kBookPages = 60;

using bench::quote;
using bench::run;
using bench::run_or_throw;

class Server {
 public:
  // The server starts and its files are written on the first call; later calls share that
  // instance. If the constructor throws, the static stays unset and the next call tries again.
  static Server& get() {
    static Server server;
    return server;
  }

  std::string address() const { return "127.0.0.1:" + dav_["HTTP_PORT"]; }
  // The account is percent-encoded so that a ':', '@' or '/' in it cannot end its part of the
  // authority early. `path` goes in as it stands, so it has to start with '/' and be encoded
  // already.
  VfsUri uri(const std::string& path) const {
    using platform::text::percent_encode_all_but_alnum;
    return VfsUri{"webdav", "//" + percent_encode_all_but_alnum(dav_["USER"]) + ":" +
                                percent_encode_all_but_alnum(dav_["PASSWORD"]) + "@" + address() +
                                path};
  }
  // curl with the account, quiet, output dropped, and `arguments` (the URL among them).
  std::string curl(const std::string& arguments) const {
    return bench::quiet_curl(dav_["USER"], dav_["PASSWORD"], arguments);
  }
  // Leaves the account out, since `curl` passes it separately.
  std::string url(const std::string& path) const { return "http://" + address() + path; }

 private:
  // `dav_` is initialised before this body runs, although it is declared further down, so its
  // ROOT_DIR can be used here.
  Server() {
    // An 8 MiB file, a folder of 5,000 entries and a book of stored 300 KiB pages (about 18 MB),
    // written by Python's zipfile.
    const std::string script = fmt::format(R"(import os, random, sys, zipfile
root = sys.argv[1]
rng = random.Random(5)
open(root + '/range.bin', 'wb').write(rng.randbytes({}))
os.makedirs(root + '/many', exist_ok=True)
for i in range({}):
    open(root + '/many/entry-%04d.txt' % i, 'wb').close()
with zipfile.ZipFile(root + '/book.cbz', 'w', zipfile.ZIP_STORED) as z:
    for i in range(1, {}):
        z.writestr('%03d.jpg' % i, rng.randbytes({}))
for folder, dirs, files in os.walk(root):
    os.chmod(folder, 0o755)
    for name in files:
        os.chmod(os.path.join(folder, name), 0o644)
)",
                                           kRangeBytes, kFolderEntries, kBookPages + 1, kPageBytes);
    // The root travels as `sys.argv[1]` rather than inside the script text. Python's `range`
    // leaves out its end, hence `kBookPages + 1`: the pages run from 001.jpg to 060.jpg. The fixed
    // seed keeps the sizes and the sequence of bytes alike between runs, and the modes let any
    // account read the files.
    const std::string make = "/usr/bin/python3 -c " + quote(script) + " " + quote(dav_["ROOT_DIR"]);
    run_or_throw(make, "could not make the files");
  }

  bench::LoopbackServer dav_{"apache"};
};

// Reads [start, end), `end` excluded. An error or a wrong length throws, so that a failed read
// cannot pass for a fast one.
std::vector<std::uint8_t> read(const WebdavRangeSource& source, std::uint64_t start,
                               std::uint64_t end) {
  auto bytes = run(source.read_range(start, end));
  if (!bytes) throw std::runtime_error(bytes.error().to_string());
  if (bytes->size() != end - start) throw std::runtime_error("short range");
  return std::move(*bytes);
}

// A source of the 8 MiB file whose connection is open.
std::unique_ptr<WebdavRangeSource> warm_source() {
  auto url = infrastructure::vfs::webdav_http_url(Server::get().uri("/range.bin"));
  // The client is new for each source, so the one-byte read below pays for connecting before the
  // caller's timed loop begins.
  auto source = std::make_unique<WebdavRangeSource>(
      *url, std::make_shared<const infrastructure::vfs::internal::HttpClient>());
  (void)read(*source, 0, 1);
  return source;
}

void BM_WebdavWarmRange300K(benchmark::State& state) {
  auto source = warm_source();
  std::uint64_t start = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(read(*source, start, start + kPageBytes));
    // The modulus is 8,388,608 - 307,200 - 1 = 8,081,407, so the range always ends inside the
    // file. The offsets go 0, 1,234,567 and so on to 7,407,402, then wrap to 560,562.
    start = (start + 1'234'567) % (kRangeBytes - kPageBytes - 1);
  }
}
BENCHMARK(BM_WebdavWarmRange300K)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

void BM_CurlRange300K(benchmark::State& state) {
  // Same first offset and same step as `BM_WebdavWarmRange300K`, so that iteration n asks for the
  // same bytes in both.
  std::uint64_t start = 0;
  for (auto _ : state) {
    // HTTP ranges include their last byte, hence the -1: the first is 0-307199, which is 307,200
    // bytes.
    const std::string command = Server::get().curl("-r " + std::to_string(start) + "-" +
                                                   std::to_string(start + kPageBytes - 1) + " " +
                                                   quote(Server::get().url("/range.bin")));
    run_or_throw(command, "curl failed");
    start = (start + 1'234'567) % (kRangeBytes - kPageBytes - 1);
  }
}
// Real time, because curl works in a process of its own, whose CPU time the benchmark thread's
// clock would miss.
BENCHMARK(BM_CurlRange300K)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

void BM_WebdavRange8M(benchmark::State& state) {
  auto source = warm_source();
  for (auto _ : state) benchmark::DoNotOptimize(read(*source, 0, kRangeBytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRangeBytes));
}
BENCHMARK(BM_WebdavRange8M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

void BM_CurlWhole8M(benchmark::State& state) {
  // Built ahead of the loop, which also keeps a first start of the server out of the timing.
  const std::string command = Server::get().curl(quote(Server::get().url("/range.bin")));
  for (auto _ : state) {
    run_or_throw(command, "curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRangeBytes));
}
BENCHMARK(BM_CurlWhole8M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

void BM_WebdavList5000(benchmark::State& state) {
  const WebdavProvider provider(WebdavScheme::Webdav);
  const VfsUri folder = Server::get().uri("/many/");
  for (auto _ : state) {
    auto listed = run(provider.list(folder));
    // A PROPFIND of depth 1 reports the folder itself besides its children; the provider has to
    // leave that one out for the count to match.
    if (!listed || listed->size() != kFolderEntries) throw std::runtime_error("listing failed");
  }
}
BENCHMARK(BM_WebdavList5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

void BM_CurlPropfind5000(benchmark::State& state) {
  const std::string body(infrastructure::vfs::kPropfindBody);
  // curl drops the reply unparsed, so this is the cost of the exchange alone, while `list` also
  // turns the reply into entries.
  const std::string command = Server::get().curl(
      "-X PROPFIND -H 'Depth: 1' -H 'Content-Type: text/xml; charset=utf-8' --data-binary " +
      quote(body) + " " + quote(Server::get().url("/many/")));
  for (auto _ : state) {
    run_or_throw(command, "curl failed");
  }
}
BENCHMARK(BM_CurlPropfind5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

// ---- pages of a book through the registry ----

struct Book {
  // Declared before the registry so that it outlives the counting provider registered there.
  infrastructure::vfs::testing::RequestCounts counts;
  domain::vfs::VfsRegistry registry;

  Book() {
    registry.register_provider(std::make_unique<infrastructure::vfs::LocalProvider>());
    // The zip provider gets the very registry that holds it, since the archive is itself behind a
    // webdav URI. Its reads of the archive thus pass through the counting provider.
    registry.register_provider(std::make_unique<infrastructure::vfs::ZipProvider>(
        infrastructure::vfs::make_zip_cache(), registry));
    registry.register_provider(
        std::make_unique<infrastructure::vfs::testing::CountingProvider<WebdavProvider>>(
            counts, WebdavScheme::Webdav));
  }
  void read_page(int page) {
    // The three digits match the names the script wrote: page 1 is 001.jpg. Valid pages are 1 to
    // `kBookPages`.
    const VfsUri member = VfsUri::zip_entry(Server::get().uri("/book.cbz").to_string(),
                                            fmt::format("{:03}.jpg", page));
    auto bytes = run(infrastructure::vfs::testing::read_through(registry, member));
    if (!bytes || bytes->size() != kPageBytes) throw std::runtime_error("page read failed");
  }
};

void BM_WebdavColdBookPage(benchmark::State& state) {
  int ranges = 0;
  int requests = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new book brings an empty zip cache and fresh counts, so every iteration opens and indexes
    // the archive again.
    auto book = std::make_unique<Book>();
    state.ResumeTiming();
    book->read_page(1);
    ranges += book->counts.ranges;
    // The opening GET, the sizes and the ranges.
    requests += 1 + book->counts.sizes + book->counts.ranges;
  }
  // `kAvgIterations` divides the sum by the iterations: 60 ranges over 20 iterations would show as
  // 3.
  state.counters["ranges_per_page"] =
      benchmark::Counter(static_cast<double>(ranges), benchmark::Counter::kAvgIterations);
  state.counters["requests_per_page"] =
      benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WebdavColdBookPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_WebdavWarmBookPage(benchmark::State& state) {
  Book book;
  book.read_page(1);
  // Taken after the first read, so that the ranges spent on opening and indexing are not charged
  // to the warm pages.
  const int before = book.counts.ranges;
  int page = 1;
  for (auto _ : state) {
    book.read_page(page);
    // Pages count from 1: 59 leads to 60, and 60 to 60 % 60 + 1 = 1. The 120 iterations read the
    // whole book twice.
    page = page % kBookPages + 1;
  }
  state.counters["ranges_per_page"] = benchmark::Counter(
      static_cast<double>(book.counts.ranges - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WebdavWarmBookPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(120);

}  // namespace
