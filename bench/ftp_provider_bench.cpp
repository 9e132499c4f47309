// FTP ranged reads against what a user could do instead, on a pyftpdlib server started on
// 127.0.0.1 by scripts/test-servers/pyftpdlib for the run:
// - a warm 300 KiB range (the source logged in, its size known) against `curl -r` of the same
//   bytes, which logs in each time;
// - 8 MiB ranges against `curl` of the whole 8 MiB file, as throughput;
// - 16 bytes near the start of a 1 GiB sparse file against the same of a 1 MiB file: the
//   transfer is cut short by ABOR instead of running to the end.
// Between two partial ranges the source waits 20 ms for stray replies after the bytes are
// handed back; that wait is left out of the timing, as it is out of the reader's (it only delays
// the next range of the same file). Counters: the FTP commands per range, from the server's log.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "infrastructure/vfs/ftp_provider.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/text/percent_coding.hpp"

namespace {

using namespace tolvane;
using namespace std::chrono_literals;
using domain::vfs::Task;
using domain::vfs::VfsUri;
using infrastructure::vfs::FtpRangeSource;
using infrastructure::vfs::FtpUri;
namespace fs = std::filesystem;

constexpr std::size_t kPageBytes = 300 * 1024;
constexpr std::size_t kRangeBytes = 8 * 1024 * 1024;
constexpr std::size_t kSmallBytes = 1024 * 1024;
constexpr std::uint64_t kSparseBytes = 1024ull * 1024 * 1024;
// Longer than the source's wait for stray replies after a partial range.
constexpr auto kBetweenPartialRanges = 25ms;

std::string quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The server of this run, started at first use and stopped when the process ends.
class Server {
 public:
  static Server& get() {
    static Server server;
    return server;
  }
  ~Server() { std::system(("bash " + launcher() + " stop " + quote(run_dir_.string())).c_str()); }

  std::string address() const { return "127.0.0.1:" + values_.at("PORT"); }
  VfsUri uri(const std::string& path) const {
    using platform::text::percent_encode_all_but_alnum;
    return VfsUri{"ftp", "//" + percent_encode_all_but_alnum(values_.at("USER")) + ":" +
                             percent_encode_all_but_alnum(values_.at("PASSWORD")) + "@" +
                             address() + path};
  }
  // curl with the account, quiet, output dropped, and `arguments` (the URL among them).
  std::string curl(const std::string& arguments) const {
    return "curl -s -o /dev/null --user " +
           quote(values_.at("USER") + ":" + values_.at("PASSWORD")) + " " + arguments;
  }
  std::string url(const std::string& path) const { return "ftp://" + address() + path; }
  // Commands the server has logged so far.
  long commands() const {
    std::ifstream in(values_.at("LOG"));
    long count = 0;
    for (std::string line; std::getline(in, line);) count += line.find(" <- ") != std::string::npos;
    return count;
  }

 private:
  static std::string launcher() {
    return std::string(TOLVANE_SOURCE_DIR) + "/scripts/test-servers/pyftpdlib";
  }

  Server() {
    run_dir_ = fs::temp_directory_path() / ("tolvane-ftp-bench-" + std::to_string(::getpid()));
    if (std::system(("bash " + launcher() + " start " + quote(run_dir_.string())).c_str()) != 0) {
      throw std::runtime_error("pyftpdlib did not start");
    }
    std::ifstream env(run_dir_ / "pyftpdlib.env");
    for (std::string line; std::getline(env, line);) {
      const std::size_t equals = line.find('=');
      if (equals != std::string::npos) values_[line.substr(0, equals)] = line.substr(equals + 1);
    }
    if (values_.contains("UNAVAILABLE")) throw std::runtime_error(values_["UNAVAILABLE"]);
    const std::string root = values_.at("ROOT_DIR");
    const std::string make = "/usr/bin/python3 -c " +
                             quote(
                                 "import random, sys\n"
                                 "rng = random.Random(5)\n"
                                 "open(sys.argv[1] + '/range.bin', 'wb').write(rng.randbytes(" +
                                 std::to_string(kRangeBytes) +
                                 "))\n"
                                 "open(sys.argv[1] + '/small.bin', 'wb').write(rng.randbytes(" +
                                 std::to_string(kSmallBytes) +
                                 "))\n"
                                 "open(sys.argv[1] + '/sparse.bin', 'wb').truncate(" +
                                 std::to_string(kSparseBytes) + ")\n") +
                             " " + quote(root);
    if (std::system(make.c_str()) != 0) throw std::runtime_error("could not make the files");
  }

  fs::path run_dir_;
  std::map<std::string, std::string> values_;
};

platform::runtime::Runtime& runtime() {
  static const auto made = [] {
    auto created = platform::runtime::Runtime::create({.worker_threads = 4});
    if (!created) throw std::runtime_error("no runtime");
    return std::move(*created);
  }();
  return *made;
}

template <class T>
T run(Task<T> task) {
  auto result = runtime().block_on(std::move(task));
  if (!result) throw std::runtime_error(result.error().message);
  return std::move(*result);
}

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
  std::this_thread::sleep_for(kBetweenPartialRanges);
  return source;
}

// Partial ranges, the wait between them left out of the timing.
void time_partial_ranges(benchmark::State& state, FtpRangeSource& source, std::uint64_t length,
                         std::uint64_t file_size, std::uint64_t step) {
  const long before = Server::get().commands();
  std::uint64_t start = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(read(source, start, start + length));
    state.PauseTiming();
    start = (start + step) % (file_size - length - 1);
    std::this_thread::sleep_for(kBetweenPartialRanges);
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
    if (std::system(command.c_str()) != 0) throw std::runtime_error("curl failed");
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
    if (std::system(command.c_str()) != 0) throw std::runtime_error("curl failed");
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

}  // namespace
