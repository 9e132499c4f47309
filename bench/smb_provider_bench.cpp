// SMB reads against what a user could do instead, on a Samba server started on 127.0.0.1 by
// scripts/test-servers/samba for the run:
// - a new session (login and tree connection) against `smbclient -c ls`;
// - a pooled stat against libsmbclient's own stat on a warm context, and against the same
//   exchanges (open, fstat, close) made bare;
// - a 300 KiB page of a 50 MB CBZ through the registry, cold (fresh index) and warm, against
//   libsmbclient's open, lseek, read and close of the same bytes and against `smbclient get` of
//   the whole book;
// - 8 MiB ranges against `smbclient get` of an 8 MiB file, and 4 parallel readers against 1.
// Counters: range requests per page and the SMB2 requests the server counted per operation
// (smbstatus --profile).

#include <fcntl.h>
#include <libsmbclient.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "domain/vfs/vfs_registry.hpp"
#include "infrastructure/vfs/internal/smb_client.hpp"
#include "infrastructure/vfs/local_provider.hpp"
#include "infrastructure/vfs/smb_provider.hpp"
#include "infrastructure/vfs/zip_provider.hpp"
#include "loopback_server.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/text/percent_coding.hpp"

namespace {

using namespace tolvane;
using domain::vfs::RandomAccessSource;
using domain::vfs::Task;
using domain::vfs::VfsError;
using domain::vfs::VfsFile;
using domain::vfs::VfsRegistry;
using domain::vfs::VfsResult;
using domain::vfs::VfsUri;
using infrastructure::vfs::SmbProvider;
using infrastructure::vfs::SmbRangeSource;
using infrastructure::vfs::SmbUri;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// The 170 pages of 307,200 bytes come to 52,224,000 bytes before the archive's own headers. The
// Python script below and the benchmarks share these sizes, so the files and the expected reads
// change together.
constexpr int kBookPages = 170;
constexpr std::size_t kPageBytes = 300 * 1024;
constexpr std::size_t kRangeBytes = 8 * 1024 * 1024;

using bench::quote;
using bench::run;
using bench::run_or_throw;

// The server of this run, started at first use and stopped when the process ends.
class Server {
 public:
  // The first call runs the constructor, which starts Samba and writes the test files. Benchmarks
  // therefore reach it before their loops, or the start-up would be timed. If the constructor
  // throws, the static stays unmade and the next call tries again.
  static Server& get() {
    static Server server;
    return server;
  }

  std::string operator[](const std::string& key) const { return samba_[key]; }
  std::string host() const { return samba_.address(); }
  // User and password are percent-encoded because a character such as "@", ":" or "/" in them
  // would otherwise be taken for a separator: "a@b" becomes "a%40b". The path is added as it
  // stands, so callers pass names that need no encoding.
  VfsUri uri(const std::string& path) const {
    using platform::text::percent_encode_all_but_alnum;
    return VfsUri{"smb", "//" + percent_encode_all_but_alnum(samba_["USER1"]) + ":" +
                             percent_encode_all_but_alnum(samba_["PASSWORD1"]) + "@" + host() +
                             "/Comics/" + path};
  }
  // Builds a shell command. Each part that could hold a space or a shell character is quoted, and
  // the output is thrown away, which leaves the exit status as the only sign of failure.
  std::string smbclient(const std::string& commands) const {
    return "smbclient -s " + quote(samba_["CONF"]) + " -p " + samba_["PORT"] + " -U " +
           quote(samba_["USER1"] + "%" + samba_["PASSWORD1"]) + " //127.0.0.1/Comics -c " +
           quote(commands) + " > /dev/null 2>&1";
  }
  // The server's count of each SMB2 request kind so far.
  std::map<std::string, long> profile() const {
    std::map<std::string, long> counts;
    std::istringstream lines(
        bench::output_of("smbstatus -s " + quote(samba_["CONF"]) + " --profile"));
    for (std::string line; std::getline(lines, line);) {
      // Keeps the request counts and skips the other profile lines. For "smb2_read_count: 12" the
      // marker is found at 9, the key is the 4 characters from 5, "read", and the number is parsed
      // from 16, just past the 7 characters of "_count:".
      const std::size_t colon = line.find("_count:");
      if (!line.starts_with("smb2_") || colon == std::string::npos) continue;
      counts[line.substr(5, colon - 5)] = std::atol(line.c_str() + colon + 7);
    }
    return counts;
  }

 private:
  // The samba_ member is initialised before this body runs, so the share folder is already known
  // here. The fixed seed gives the same bytes in each run, and stored entries keep a page's bytes
  // unchanged in the archive, so a page is one contiguous range. The script's range ends at
  // kBookPages + 1 because Python excludes the end: the names run from 001.jpg to 170.jpg.
  Server() {
    const fs::path share = samba_["SHARE_DIR"];
    // A book of stored 300 KiB pages (about 50 MB) and an 8 MiB file, written by Python's zipfile.
    const std::string make =
        "/usr/bin/python3 -c " +
        quote(
            "import random, sys, zipfile\n"
            "rng = random.Random(5)\n"
            "with zipfile.ZipFile(sys.argv[1] + '/book.cbz', 'w', zipfile.ZIP_STORED) as z:\n"
            "    for i in range(1, " +
            std::to_string(kBookPages + 1) +
            "):\n"
            "        z.writestr('%03d.jpg' % i, rng.randbytes(" +
            std::to_string(kPageBytes) +
            "))\n"
            "open(sys.argv[1] + '/range.bin', 'wb').write(rng.randbytes(" +
            std::to_string(kRangeBytes) + "))\n") +
        " " + quote(share.string()) + " && chmod a+r " + quote(share.string()) + "/*";
    run_or_throw(make, "could not make the book");
  }

  bench::LoopbackServer samba_{"samba"};
};

// Turns an error into an exception, so that a failed operation stops the benchmark instead of
// being timed as a quick success.
template <class T>
void require(const VfsResult<T>& result) {
  if (!result) throw std::runtime_error(result.error().to_string());
}

// SMB2 requests per iteration, from the server's counts, as counters.
class RequestCounters {
 public:
  // Takes the starting counts, so it must be built after any warm-up and right before the loop.
  // Requests made earlier are then subtracted out by report().
  RequestCounters() : before_(Server::get().profile()) {}
  void report(benchmark::State& state) const {
    const auto after = Server::get().profile();
    for (const char* kind : {"create", "getinfo", "read", "close", "sesssetup", "tcon"}) {
      // The counts cover the whole server, not one session, so nothing else may use it between the
      // two snapshots. at() throws if the server's profile lacks one of these kinds.
      // kAvgIterations divides by the iterations: 60 more creates over 20 iterations show as 3.
      const double count = static_cast<double>(after.at(kind) - before_.at(kind));
      state.counters[std::string("smb2_") + kind] =
          benchmark::Counter(count, benchmark::Counter::kAvgIterations);
    }
  }

 private:
  std::map<std::string, long> before_;
};

// ---- sessions ----

void BM_NewSessionLoginAndTree(benchmark::State& state) {
  const SmbUri location = *SmbUri::parse(Server::get().uri("book.cbz"));
  RequestCounters counters;
  for (auto _ : state) {
    auto client = run(infrastructure::vfs::connect_smb_client(location));
    require(client);
    // Drops the client within the iteration, so its teardown is timed too and the next pass has to
    // connect anew.
    auto drop = [&] { client->reset(); };
    drop();
  }
  counters.report(state);
}
BENCHMARK(BM_NewSessionLoginAndTree)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SmbclientLs(benchmark::State& state) {
  const std::string command = Server::get().smbclient("ls");
  for (auto _ : state) {
    run_or_throw(command, "smbclient failed");
  }
}
BENCHMARK(BM_SmbclientLs)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_PooledStat(benchmark::State& state) {
  SmbProvider provider;
  const VfsUri uri = Server::get().uri("book.cbz");
  // An unmeasured first call logs in and shows that the book can be reached. The counters start
  // after it, so the login is not charged to the stats.
  require(run(provider.metadata(uri)));
  RequestCounters counters;
  for (auto _ : state) {
    auto metadata = run(provider.metadata(uri));
    benchmark::DoNotOptimize(metadata);
  }
  counters.report(state);
}
BENCHMARK(BM_PooledStat)->Unit(benchmark::kMicrosecond);

// libsmbclient alone on one warm context.
class BareContext {
 public:
  // The options and the login callback have to be set before smbc_init_context. With Kerberos and
  // the automatic anonymous login off, the session depends on the user and password that auth()
  // supplies.
  BareContext() {
    context_ = smbc_new_context();
    smbc_setFunctionAuthDataWithContext(context_, &BareContext::auth);
    smbc_setOptionUseKerberos(context_, 0);
    smbc_setOptionNoAutoAnonymousLogin(context_, 1);
    if (smbc_init_context(context_) == nullptr) throw std::runtime_error("smbc_init_context");
  }
  // The 1 asks libsmbclient to shut the context down even if connections or files are still open
  // on it.
  ~BareContext() { smbc_free_context(context_, 1); }
  std::string url(const std::string& name) const {
    return "smb://" + Server::get().host() + "/Comics/" + name;
  }
  SMBCCTX* context() const { return context_; }

 private:
  // libsmbclient takes a plain function pointer, hence a static member that fetches the login from
  // the Server singleton. It fills buffers owned by the library: snprintf cuts the text to the
  // given size and ends it with a null, and the domain is left empty.
  static void auth(SMBCCTX*, const char*, const char*, char* domain, int, char* user, int user_size,
                   char* password, int password_size) {
    domain[0] = '\0';
    std::snprintf(user, static_cast<std::size_t>(user_size), "%s", Server::get()["USER1"].c_str());
    std::snprintf(password, static_cast<std::size_t>(password_size), "%s",
                  Server::get()["PASSWORD1"].c_str());
  }
  SMBCCTX* context_;
};

void BM_BareLibsmbclientStat(benchmark::State& state) {
  BareContext bare;
  const std::string url = bare.url("book.cbz");
  struct stat st {};
  // Connects and checks the login before timing, so the loop measures stats on a context that is
  // already warm.
  if (smbc_getFunctionStat(bare.context())(bare.context(), url.c_str(), &st) != 0) {
    throw std::runtime_error("stat failed");
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        smbc_getFunctionStat(bare.context())(bare.context(), url.c_str(), &st));
  }
}
BENCHMARK(BM_BareLibsmbclientStat)->Unit(benchmark::kMicrosecond);

// The exchanges the provider's metadata makes (open, fstat, close), bare on a warm context.
void BM_BareLibsmbclientOpenFstatClose(benchmark::State& state) {
  BareContext bare;
  const std::string url = bare.url("book.cbz");
  SMBCCTX* c = bare.context();
  struct stat st {};
  for (auto _ : state) {
    // Each smbc_getFunction call returns the context's function pointer, which is then called with
    // that same context.
    SMBCFILE* file = smbc_getFunctionOpen(c)(c, url.c_str(), O_RDONLY, 0);
    if (file == nullptr) throw std::runtime_error("open failed");
    benchmark::DoNotOptimize(smbc_getFunctionFstat(c)(c, file, &st));
    smbc_getFunctionClose(c)(c, file);
  }
}
BENCHMARK(BM_BareLibsmbclientOpenFstatClose)->Unit(benchmark::kMicrosecond);

// ---- pages ----

// The real provider with its range requests counted.
struct CountingSource final : RandomAccessSource {
  // Holds the counter by reference, so the atomic must outlive every source made here. The
  // reference also lets the const read_range() change the count.
  CountingSource(std::shared_ptr<RandomAccessSource> inner, std::atomic<long>& ranges)
      : inner(std::move(inner)), ranges(ranges) {}
  Task<std::expected<std::uint64_t, VfsError>> size() const override { return inner->size(); }
  Task<std::expected<Bytes, VfsError>> read_range(std::uint64_t start,
                                                  std::uint64_t end) const override {
    // Counts the request when it is made, before its task is awaited, so a read that later fails
    // is counted as well. size() is passed on uncounted.
    ++ranges;
    return inner->read_range(start, end);
  }
  std::shared_ptr<RandomAccessSource> inner;
  std::atomic<long>& ranges;
};

// Takes the real provider's place under the "smb" scheme and forwards to it. Only open() differs,
// because the range reads happen later, on the file it returns.
struct CountingSmb final : domain::vfs::VfsProvider {
  explicit CountingSmb(std::atomic<long>& ranges) : ranges(ranges) {}
  std::string_view scheme() const override { return "smb"; }
  bool preserves_order() const override { return false; }
  bool can_handle(const VfsUri& uri) const override { return uri.scheme == "smb"; }
  Task<VfsResult<std::vector<VfsUri>>> list(VfsUri uri) const override {
    return real.list(std::move(uri));
  }
  Task<VfsResult<domain::vfs::VfsMetadata>> metadata(VfsUri uri) const override {
    return real.metadata(std::move(uri));
  }
  Task<VfsResult<VfsFile>> open(VfsUri uri) const override {
    auto file = co_await real.open(std::move(uri));
    if (!file) co_return file;
    // The opened file is turned into its random-access source, wrapped, and made a file again.
    // Returning the provider's own file would let its reads pass uncounted.
    auto source = std::move(*file).into_random_access();
    if (!source) co_return std::unexpected(std::move(source.error()));
    co_return VfsFile(VfsFile::RandomAccess{std::make_shared<CountingSource>(*source, ranges)});
  }
  SmbProvider real;
  std::atomic<long>& ranges;
};

struct PageRegistry {
  explicit PageRegistry(std::atomic<long>& ranges) {
    registry.register_provider(std::make_unique<infrastructure::vfs::LocalProvider>());
    // The ZIP provider is given the registry so that it can open the archive behind an entry's
    // address, which here leads to CountingSmb. Every PageRegistry has a ZIP cache of its own,
    // which is what makes a new one cold.
    registry.register_provider(std::make_unique<infrastructure::vfs::ZipProvider>(
        infrastructure::vfs::make_zip_cache(), registry));
    registry.register_provider(std::make_unique<CountingSmb>(ranges));
  }
  Bytes page(int number) {
    char name[16];
    // Must match the names the Python script writes: page 85 is "085.jpg".
    std::snprintf(name, sizeof name, "%03d.jpg", number);
    // The coroutine uses the captured this after it is called, so the lambda is kept in a named
    // variable that lives until run() has returned. The address is taken by value and so lives in
    // the coroutine's frame.
    auto read = [this](VfsUri uri) -> Task<VfsResult<Bytes>> {
      auto file = co_await registry.open(std::move(uri));
      if (!file) co_return std::unexpected(std::move(file.error()));
      auto bytes = co_await VfsFile::read_all(std::move(*file));
      if (!bytes) co_return std::unexpected(VfsError::io(std::move(bytes.error())));
      co_return std::move(*bytes);
    };
    auto bytes = run(read(VfsUri::zip_entry(Server::get().uri("book.cbz").to_string(), name)));
    require(bytes);
    return std::move(*bytes);
  }
  VfsRegistry registry;
};

void BM_PageColdThroughRegistry(benchmark::State& state) {
  std::atomic<long> ranges{0};
  // This temporary registry and its ZIP cache are gone at the end of the statement. Resetting the
  // count afterwards keeps its reads out of the average.
  PageRegistry(ranges).page(1);  // a session in the pool
  ranges = 0;
  RequestCounters counters;
  for (auto _ : state) {
    // Built inside the loop so that each iteration starts with an empty ZIP cache and has to read
    // the archive's index again. Making and destroying the registry is part of the time.
    PageRegistry fresh(ranges);
    benchmark::DoNotOptimize(fresh.page(85));
  }
  state.counters["ranges_per_page"] =
      benchmark::Counter(static_cast<double>(ranges), benchmark::Counter::kAvgIterations);
  counters.report(state);
}
BENCHMARK(BM_PageColdThroughRegistry)->Unit(benchmark::kMillisecond);

void BM_PageWarmThroughRegistry(benchmark::State& state) {
  std::atomic<long> ranges{0};
  PageRegistry warm(ranges);
  // Reads the same page once to fill the ZIP cache. The range count and the server counts start
  // only after it, so they show what a repeated page costs.
  warm.page(85);
  ranges = 0;
  RequestCounters counters;
  for (auto _ : state) benchmark::DoNotOptimize(warm.page(85));
  state.counters["ranges_per_page"] =
      benchmark::Counter(static_cast<double>(ranges), benchmark::Counter::kAvgIterations);
  counters.report(state);
}
BENCHMARK(BM_PageWarmThroughRegistry)->Unit(benchmark::kMillisecond);

void BM_BareLibsmbclientPage(benchmark::State& state) {
  BareContext bare;
  const std::string url = bare.url("book.cbz");
  SMBCCTX* c = bare.context();
  Bytes buffer(kPageBytes);
  // Skips 84 entries of 307,237 bytes each, which gives 25,807,908. The 37 equals a ZIP local
  // header of 30 bytes plus a 7-character name such as "001.jpg".
  const off_t offset = 84 * static_cast<off_t>(kPageBytes + 37);  // about where page 85 lies
  RequestCounters counters;
  for (auto _ : state) {
    SMBCFILE* file = smbc_getFunctionOpen(c)(c, url.c_str(), O_RDONLY, 0);
    if (file == nullptr) throw std::runtime_error("open failed");
    smbc_getFunctionLseek(c)(c, file, offset, SEEK_SET);
    std::size_t filled = 0;
    // A read may return fewer bytes than asked for, so the loop goes on until the buffer is full.
    // Zero, the end of the file, counts as a failure too; otherwise the loop would never end.
    while (filled < buffer.size()) {
      const ssize_t n =
          smbc_getFunctionRead(c)(c, file, buffer.data() + filled, buffer.size() - filled);
      if (n <= 0) throw std::runtime_error("read failed");
      filled += static_cast<std::size_t>(n);
    }
    smbc_getFunctionClose(c)(c, file);
  }
  counters.report(state);
}
BENCHMARK(BM_BareLibsmbclientPage)->Unit(benchmark::kMillisecond);

void BM_SmbclientGetWholeBook(benchmark::State& state) {
  const std::string command = Server::get().smbclient("get book.cbz /dev/null");
  for (auto _ : state) {
    run_or_throw(command, "smbclient failed");
  }
  // Uses the archive's size on disk, which is a little over the pages' 52,224,000 bytes because of
  // the ZIP headers and directory.
  state.SetBytesProcessed(
      state.iterations() *
      static_cast<std::int64_t>(fs::file_size(fs::path(Server::get()["SHARE_DIR"]) / "book.cbz")));
}
// The transfer runs in a child process, whose work this process's CPU clock does not show, so the
// rate is taken from wall time.
BENCHMARK(BM_SmbclientGetWholeBook)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// ---- throughput ----

void BM_Range8MiB(benchmark::State& state) {
  const auto source =
      std::make_shared<SmbRangeSource>(*SmbUri::parse(Server::get().uri("range.bin")));
  // Reads a single byte first, so that connecting falls outside both the timing and the counts.
  require(run(source->read_range(0, 1)));
  RequestCounters counters;
  for (auto _ : state) {
    auto bytes = run(source->read_range(0, kRangeBytes));
    require(bytes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kRangeBytes));
  counters.report(state);
}
BENCHMARK(BM_Range8MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SmbclientGet8MiB(benchmark::State& state) {
  const std::string command = Server::get().smbclient("get range.bin /dev/null");
  for (auto _ : state) {
    run_or_throw(command, "smbclient failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kRangeBytes));
}
BENCHMARK(BM_SmbclientGet8MiB)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// `readers` tasks each reading 8 MiB at once, spread over the pool's sessions.
void BM_ParallelReaders(benchmark::State& state) {
  const int readers = static_cast<int>(state.range(0));
  const auto source =
      std::make_shared<SmbRangeSource>(*SmbUri::parse(Server::get().uri("range.bin")));
  auto all = [](std::shared_ptr<SmbRangeSource> from, int count) -> Task<bool> {
    auto& rt = *platform::runtime::Runtime::current();
    std::vector<platform::runtime::JoinHandle<bool>> handles;
    for (int i = 0; i < count; ++i) {
      // This lambda object is gone at the end of each pass while its task may still be running. It
      // therefore captures nothing and takes the source as a parameter, which the coroutine's
      // frame keeps alive.
      auto one = [](std::shared_ptr<SmbRangeSource> s) -> Task<bool> {
        auto bytes = co_await s->read_range(0, kRangeBytes);
        co_return bytes.has_value();
      };
      // All readers are spawned before the first join; joining inside this loop would make them
      // run one after another.
      handles.push_back(rt.spawn(one(from)));
    }
    bool ok = true;
    for (auto& handle : handles) {
      // The join comes before the test of ok, so every reader is awaited even after one has
      // failed. done tells whether the task was joined, and *done whether its read succeeded.
      auto done = co_await handle.join();
      ok = ok && done && *done;
    }
    co_return ok;
  };
  // An untimed pass with the same number of readers, so that the sessions they need at once are
  // opened before the loop.
  if (!run(all(source, readers))) throw std::runtime_error("a read failed");
  for (auto _ : state) {
    if (!run(all(source, readers))) throw std::runtime_error("a read failed");
  }
  // Counts the bytes of all readers together: 4 readers make 33,554,432 bytes per iteration, so
  // the rate can be compared directly with that of 1.
  state.SetBytesProcessed(state.iterations() * readers * static_cast<std::int64_t>(kRangeBytes));
}
BENCHMARK(BM_ParallelReaders)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
