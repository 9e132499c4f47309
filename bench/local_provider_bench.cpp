// The local provider against plain system calls, on files in the page cache:
// - read_header(8192) over 1,000 files of 64 KiB, one after another from one task (each an
//   open, a read and a close in a blocking job), against open + pread of 8 KiB + close on the
//   calling thread, against the same pread in a blocking job per file (the hop's share), and
//   against a map of the file, a copy of its head and an unmap in a blocking job (the way
//   read_header is not done: on this kind of read, mapping costs far more than it saves);
// - open + read_all of a 50 MB file (a map and one copy out of it) against open + read() into a
//   buffer of the file's size.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "infrastructure/vfs/local_provider.hpp"
#include "platform/mmap/memory_map.hpp"
#include "platform/runtime/runtime.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::domain::vfs::Task;
using tolvane::domain::vfs::VfsFile;
using tolvane::domain::vfs::VfsUri;
using tolvane::infrastructure::vfs::LocalProvider;
using tolvane::platform::mmap::MemoryMap;
using tolvane::platform::runtime::Runtime;
using tolvane::platform::runtime::spawn_blocking;

constexpr std::size_t kFiles = 1000;
constexpr std::size_t kFileSize = 64 * 1024;
constexpr std::size_t kHeader = 8192;
constexpr std::size_t kLargeSize = 50 * 1000 * 1000;

void write_random(const fs::path& path, std::size_t size, std::mt19937_64& random) {
  std::vector<std::uint64_t> words(size / 8 + 1);
  for (auto& word : words) word = random();
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(size));
}

// Made once per run, removed at exit.
struct Fixture {
  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "tolvane-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i < kFiles; ++i) {
      const fs::path path = dir / ("page-" + std::to_string(i) + ".jpg");
      write_random(path, kFileSize, random);
      pages.push_back(path.string());
      page_uris.push_back(VfsUri::local(path));
    }
    large = (dir / "large.cbz").string();
    write_random(large, kLargeSize, random);
    runtime = Runtime::create().value();
  }
  ~Fixture() {
    runtime->shutdown();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  fs::path dir;
  std::vector<std::string> pages;
  std::vector<VfsUri> page_uris;
  std::string large;
  std::shared_ptr<Runtime> runtime;
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

std::size_t pread_head(const std::string& path, std::vector<std::uint8_t>& buffer) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t count = ::pread(fd, buffer.data(), buffer.size(), 0);
  ::close(fd);
  return count < 0 ? 0 : static_cast<std::size_t>(count);
}

void BM_LocalReadHeader1000Files(benchmark::State& state) {
  Fixture& files = fixture();
  const LocalProvider provider;
  for (auto _ : state) {
    auto total = files.runtime->block_on(
        [](const LocalProvider& local, const std::vector<VfsUri>& uris) -> Task<std::size_t> {
          std::size_t bytes = 0;
          for (const VfsUri& uri : uris) {
            auto head = co_await local.read_header(uri, kHeader);
            if (head) bytes += head->size();
          }
          co_return bytes;
        }(provider, files.page_uris));
    if (!total || *total != kFiles * kHeader) {
      state.SkipWithError("short header reads");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFiles));
}
BENCHMARK(BM_LocalReadHeader1000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pread8KiB1000Files(benchmark::State& state) {
  Fixture& files = fixture();
  std::vector<std::uint8_t> buffer(kHeader);
  for (auto _ : state) {
    std::size_t total = 0;
    for (const std::string& path : files.pages) total += pread_head(path, buffer);
    benchmark::DoNotOptimize(buffer.data());
    if (total != kFiles * kHeader) {
      state.SkipWithError("short preads");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFiles));
}
BENCHMARK(BM_Pread8KiB1000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

// The head of every page, one blocking job per file, as a provider's open reads it.
template <class ReadHead>
void read_heads_in_blocking_jobs(benchmark::State& state, ReadHead read_head,
                                 const char* short_read) {
  Fixture& files = fixture();
  for (auto _ : state) {
    auto total = files.runtime->block_on(
        [](const std::vector<std::string>& paths, ReadHead read) -> Task<std::size_t> {
          std::size_t bytes = 0;
          for (const std::string& path : paths) {
            auto job = [&path, &read] { return read(path); };
            auto head = co_await spawn_blocking(std::move(job));
            if (head) bytes += head->size();
          }
          co_return bytes;
        }(files.pages, read_head));
    if (!total || *total != kFiles * kHeader) {
      state.SkipWithError(short_read);
      return;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFiles));
}

void BM_Pread8KiB1000FilesInBlockingJobs(benchmark::State& state) {
  read_heads_in_blocking_jobs(
      state,
      [](const std::string& path) {
        std::vector<std::uint8_t> buffer(kHeader);
        buffer.resize(pread_head(path, buffer));
        return buffer;
      },
      "short preads");
}
BENCHMARK(BM_Pread8KiB1000FilesInBlockingJobs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MapCopyUnmap8KiB1000FilesInBlockingJobs(benchmark::State& state) {
  read_heads_in_blocking_jobs(
      state,
      [](const std::string& path) {
        std::vector<std::uint8_t> buffer(kHeader);
        auto map = MemoryMap::map_file(path);
        if (!map || !(*map)->copy_to(0, buffer)) buffer.clear();
        return buffer;
      },
      "short copies");
}
BENCHMARK(BM_MapCopyUnmap8KiB1000FilesInBlockingJobs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LocalOpenReadAll50MB(benchmark::State& state) {
  Fixture& files = fixture();
  const LocalProvider provider;
  const VfsUri uri = VfsUri::local(files.large);
  for (auto _ : state) {
    auto size = files.runtime->block_on(
        [](const LocalProvider& local, const VfsUri& large) -> Task<std::size_t> {
          auto file = co_await local.open(large);
          if (!file) co_return 0;
          auto bytes = co_await VfsFile::read_all(std::move(*file));
          co_return bytes ? bytes->size() : 0;
        }(provider, uri));
    if (!size || *size != kLargeSize) {
      state.SkipWithError("short read_all");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeSize));
}
BENCHMARK(BM_LocalOpenReadAll50MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Read50MB(benchmark::State& state) {
  Fixture& files = fixture();
  for (auto _ : state) {
    const int fd = ::open(files.large.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<std::uint8_t> bytes(kLargeSize);
    std::size_t total = 0;
    while (total < bytes.size()) {
      const ssize_t count = ::read(fd, bytes.data() + total, bytes.size() - total);
      if (count <= 0) break;
      total += static_cast<std::size_t>(count);
    }
    ::close(fd);
    benchmark::DoNotOptimize(bytes.data());
    if (total != kLargeSize) {
      state.SkipWithError("short read");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeSize));
}
BENCHMARK(BM_Read50MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
