// Cost of a logging call: rejected by the first level comparison, rejected by a target
// directive, and accepted (formatted, written to the console, queued for the file). The
// "formats" counter shows how often an argument's formatter ran per call: 0 for rejected calls.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "platform/logging/init_logging.hpp"
#include "platform/logging/log.hpp"

namespace {

using namespace tolvane::platform::logging;

struct Counted {
  static inline std::atomic<long> formatted{0};
  int value = 7;
};

}  // namespace

template <>
struct fmt::formatter<Counted> : fmt::formatter<int> {
  auto format(const Counted& counted, fmt::format_context& context) const {
    Counted::formatted.fetch_add(1, std::memory_order_relaxed);
    return fmt::formatter<int>::format(counted.value, context);
  }
};

namespace {

enum class FileOutput { Off, On };

// Sets logging up anew for one benchmark: the console goes to /dev/null, the files (when on)
// to a scratch folder that is removed at exit.
class BenchLogging {
 public:
  static void use(const std::string& filter, FileOutput file) {
    static BenchLogging instance;
    instance.guard_.reset();
    LoggingOptions options;
    options.environment = [filter](std::string_view name) -> std::optional<std::string> {
      if (name == "TOLVANE_LOG") return filter;
      if (name == "NO_COLOR") return std::string("1");
      return std::nullopt;
    };
    options.console_fd = instance.null_fd_;
    options.log_folder =
        file == FileOutput::On ? instance.folder_ / "logs" : instance.folder_ / "blocked" / "logs";
    options.error_fd = instance.null_fd_;
    instance.guard_ = init_logging(options);
  }

 private:
  BenchLogging() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tolvane-log-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    // A plain file where a folder should be keeps file logging off when asked.
    ::close(::open((folder_ / "blocked").c_str(), O_WRONLY | O_CREAT, 0600));
    null_fd_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  }
  ~BenchLogging() {
    guard_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::filesystem::path folder_;
  int null_fd_ = -1;
  std::optional<LogGuard> guard_;
};

void report_formats(benchmark::State& state, long before) {
  if (state.thread_index() != 0) return;
  state.counters["formats"] = benchmark::Counter(
      static_cast<double>(Counted::formatted.load() - before), benchmark::Counter::kAvgIterations);
}

void BM_RejectedByLevel(benchmark::State& state) {
  if (state.thread_index() == 0) BenchLogging::use("info", FileOutput::On);
  Counted counted;
  long before = Counted::formatted.load();
  for (auto _ : state) {
    log_debug("tolvane_core::services::reader_service", "page {} of {}", counted, 42);
  }
  report_formats(state, before);
}
BENCHMARK(BM_RejectedByLevel)->Threads(1)->Threads(8);

void BM_RejectedByTarget(benchmark::State& state) {
  if (state.thread_index() == 0) BenchLogging::use("info,tolvane_core=warn", FileOutput::On);
  Counted counted;
  long before = Counted::formatted.load();
  for (auto _ : state) {
    log_info("tolvane_core::services::reader_service", "page {} of {}", counted, 42);
  }
  report_formats(state, before);
}
BENCHMARK(BM_RejectedByTarget)->Threads(1)->Threads(8);

void BM_AcceptedConsoleOnly(benchmark::State& state) {
  if (state.thread_index() == 0) BenchLogging::use("info", FileOutput::Off);
  Counted counted;
  long before = Counted::formatted.load();
  for (auto _ : state) {
    log_info("tolvane_core::services::reader_service", "page {} of {}", counted, 42);
  }
  report_formats(state, before);
}
BENCHMARK(BM_AcceptedConsoleOnly)->Threads(1)->Threads(8);

void BM_AcceptedConsoleAndFile(benchmark::State& state) {
  if (state.thread_index() == 0) BenchLogging::use("info", FileOutput::On);
  Counted counted;
  long before = Counted::formatted.load();
  for (auto _ : state) {
    log_info("tolvane_core::services::reader_service", "page {} of {}", counted, 42);
  }
  report_formats(state, before);
}
BENCHMARK(BM_AcceptedConsoleAndFile)->Threads(1)->Threads(8);

}  // namespace
