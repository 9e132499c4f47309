// A long book on a share, opened and read as the reader does, over FTP against WebDAV: a CBZ of
// 150 stored pages of 340 KiB (about 52 MB) on vsftpd and pyftpdlib (FTP) and lighttpd
// (WebDAV), each started on 127.0.0.1 by scripts/test-servers for the run.
// - the first page: the book's index, the head of every page (the first 8 KiB, 16 at a time, as
//   the layout measures them), then the first page whole, on a registry of its own;
// - a page turn: the next page whole, the book already open.
// Five repetitions each; compare the medians. Counters: range requests per first page or turn.

#include <atomic>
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
#include "infrastructure/vfs/webdav_provider.hpp"
#include "infrastructure/vfs/zip_provider.hpp"
#include "loopback_server.hpp"
#include "platform/text/percent_coding.hpp"

namespace {

using namespace tolvane;
using domain::vfs::Task;
using domain::vfs::VfsRegistry;
using domain::vfs::VfsUri;
using infrastructure::vfs::testing::CountingProvider;
using infrastructure::vfs::testing::RequestCounts;

constexpr int kPages = 150;
constexpr std::size_t kPageBytes = 340 * 1024;
constexpr std::size_t kHeadBytes = 8192;
// The layout's header readers.
constexpr std::size_t kHeadReaders = 16;
constexpr int kRepetitions = 5;

enum class Share { Vsftpd, Pyftpdlib, Lighttpd };

// The three servers of this run, started at first use, each holding the book.
class Servers {
 public:
  static Servers& get() {
    static Servers servers;
    return servers;
  }

  // The book on `share`, with the account where the server has one.
  VfsUri book(Share share) const {
    using platform::text::percent_encode_all_but_alnum;
    const auto account = [](const bench::LoopbackServer& server) {
      return percent_encode_all_but_alnum(server["USER"]) + ":" +
             percent_encode_all_but_alnum(server["PASSWORD"]) + "@";
    };
    switch (share) {
      case Share::Vsftpd:
        return VfsUri{"ftp", "//" + vsftpd_.address() + "/book.cbz"};
      case Share::Pyftpdlib:
        return VfsUri{"ftp", "//" + account(pyftpdlib_) + pyftpdlib_.address() + "/book.cbz"};
      case Share::Lighttpd:
        return VfsUri{"webdav", "//" + account(lighttpd_) + "127.0.0.1:" + lighttpd_["HTTP_PORT"] +
                                    "/book.cbz"};
    }
    throw std::logic_error("no such share");
  }

 private:
  Servers() {
    const std::string script = fmt::format(R"(import os, random, sys, zipfile
rng = random.Random(7)
with zipfile.ZipFile(sys.argv[1] + '/book.cbz', 'w', zipfile.ZIP_STORED) as z:
    for i in range(1, {} + 1):
        z.writestr('%03d.jpg' % i, rng.randbytes({}))
os.chmod(sys.argv[1] + '/book.cbz', 0o644)
)",
                                           kPages, kPageBytes);
    for (const bench::LoopbackServer* server : {&vsftpd_, &pyftpdlib_, &lighttpd_}) {
      bench::run_or_throw(
          "/usr/bin/python3 -c " + bench::quote(script) + " " + bench::quote((*server)["ROOT_DIR"]),
          "could not make the book");
    }
  }

  bench::LoopbackServer vsftpd_{"vsftpd"};
  bench::LoopbackServer pyftpdlib_{"pyftpdlib"};
  bench::LoopbackServer lighttpd_{"lighttpd"};
};

// A registry of the local, ZIP and one remote provider, its range requests counted.
struct Reader {
  explicit Reader(Share share) : book(Servers::get().book(share)) {
    registry.register_provider(std::make_unique<infrastructure::vfs::LocalProvider>());
    registry.register_provider(std::make_unique<infrastructure::vfs::ZipProvider>(
        infrastructure::vfs::make_zip_cache(), registry));
    if (share == Share::Lighttpd) {
      registry.register_provider(
          std::make_unique<CountingProvider<infrastructure::vfs::WebdavProvider>>(
              counts, infrastructure::vfs::WebdavScheme::Webdav));
    } else {
      registry.register_provider(
          std::make_unique<CountingProvider<infrastructure::vfs::FtpProvider>>(counts));
    }
  }

  VfsUri page(int number) const {
    return VfsUri::zip_entry(book.to_string(), fmt::format("{:03}.jpg", number));
  }

  // The index, every page's head by the layout's readers, and the first page.
  void open() {
    auto listed = bench::run(registry.list(VfsUri::zip_root(book)));
    if (!listed || listed->size() != kPages) throw std::runtime_error("listing failed");
    if (!bench::run(heads(*listed))) throw std::runtime_error("a page head failed");
    read_page(1);
  }

  void read_page(int number) {
    auto bytes = bench::run(infrastructure::vfs::testing::read_through(registry, page(number)));
    if (!bytes || bytes->size() != kPageBytes) throw std::runtime_error("page read failed");
  }

  // Whether every head came back whole.
  Task<bool> heads(std::vector<VfsUri> pages) {
    auto zip = registry.get_provider("zip");
    if (!zip) co_return false;
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    auto shared = std::make_shared<std::vector<VfsUri>>(std::move(pages));
    auto reader = [](std::shared_ptr<std::vector<VfsUri>> pages,
                     std::shared_ptr<std::atomic<std::size_t>> next,
                     std::shared_ptr<domain::vfs::VfsProvider> zip) -> Task<bool> {
      for (std::size_t i = (*next)++; i < pages->size(); i = (*next)++) {
        auto head = co_await zip->read_header((*pages)[i], kHeadBytes);
        if (!head || head->size() != kHeadBytes) co_return false;
      }
      co_return true;
    };
    std::vector<platform::runtime::JoinHandle<bool>> running;
    for (std::size_t i = 0; i < kHeadReaders; ++i) {
      running.push_back(platform::runtime::Runtime::current()->spawn(reader(shared, next, *zip)));
    }
    bool whole = true;
    for (const auto& handle : running) {
      auto done = co_await handle.join();
      whole = whole && done && *done;
    }
    co_return whole;
  }

  VfsUri book;
  RequestCounts counts;
  VfsRegistry registry;
};

void BM_FirstPage(benchmark::State& state, Share share) {
  double ranges = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto reader = std::make_unique<Reader>(share);
    state.ResumeTiming();
    reader->open();
    state.PauseTiming();
    ranges += reader->counts.ranges;
    reader.reset();
    state.ResumeTiming();
  }
  state.counters["ranges"] = benchmark::Counter(ranges, benchmark::Counter::kAvgIterations);
}

void BM_PageTurn(benchmark::State& state, Share share) {
  Reader reader(share);
  reader.open();
  const int before = reader.counts.ranges;
  int number = 2;
  for (auto _ : state) {
    reader.read_page(number);
    number = number % kPages + 1;
  }
  state.counters["ranges"] =
      benchmark::Counter(reader.counts.ranges - before, benchmark::Counter::kAvgIterations);
}

void first_page(benchmark::internal::Benchmark* bench) {
  bench->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(kRepetitions);
}
void page_turn(benchmark::internal::Benchmark* bench) {
  bench->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20)->Repetitions(kRepetitions);
}

BENCHMARK_CAPTURE(BM_FirstPage, ftp_vsftpd, Share::Vsftpd)->Apply(first_page);
BENCHMARK_CAPTURE(BM_FirstPage, ftp_pyftpdlib, Share::Pyftpdlib)->Apply(first_page);
BENCHMARK_CAPTURE(BM_FirstPage, webdav_lighttpd, Share::Lighttpd)->Apply(first_page);
BENCHMARK_CAPTURE(BM_PageTurn, ftp_vsftpd, Share::Vsftpd)->Apply(page_turn);
BENCHMARK_CAPTURE(BM_PageTurn, ftp_pyftpdlib, Share::Pyftpdlib)->Apply(page_turn);
BENCHMARK_CAPTURE(BM_PageTurn, webdav_lighttpd, Share::Lighttpd)->Apply(page_turn);

}  // namespace
