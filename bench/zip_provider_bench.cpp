// Pages read through the registry and the ZIP provider, against the raw work they wrap: copying
// the stored members and raw-inflating the deflated ones. Over a source that adds 5 ms to every
// range request, how many requests a page costs with a fresh index (cold) and a cached one (warm).

#include <zlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "domain/vfs/range_source.hpp"
#include "domain/vfs/vfs_registry.hpp"
#include "infrastructure/vfs/local_provider.hpp"
#include "infrastructure/vfs/zip_archive.hpp"
#include "infrastructure/vfs/zip_provider.hpp"
#include "platform/runtime/runtime.hpp"

#include "bench_runtime.hpp"

namespace {

using namespace tolvane;
using bench::runtime;
using domain::vfs::Task;
using domain::vfs::VfsError;
using domain::vfs::VfsFile;
using domain::vfs::VfsMetadata;
using domain::vfs::VfsRegistry;
using domain::vfs::VfsResult;
using domain::vfs::VfsUri;
using Bytes = std::vector<std::uint8_t>;
// Both archives must hold pages 001.jpg to 200.jpg. The registry passes count up to this number,
// while the raw passes walk the central directory and still divide by it, so their pages/s compare
// only when an archive has exactly this many members.
constexpr int kPages = 200;

std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(TOLVANE_CBZ_FIXTURES_DIR) / name;
}

// Binary mode and stream-buffer iterators keep every byte, whitespace included. A missing fixture
// throws, so a benchmark can't go on to measure an empty archive.
Bytes file_bytes(const std::string& name) {
  std::ifstream in(fixture(name), std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name + "; build the fixtures first");
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Zero-padded to three digits, as the members are named: 1 gives "001.jpg", 200 gives "200.jpg".
std::string page_name(int page) {
  char name[16];
  std::snprintf(name, sizeof name, "%03d.jpg", page);
  return name;
}

// Opens the pages one after another, so waits add up instead of overlapping. The container is
// taken by value so that the coroutine frame owns it; the registry is only referenced and must
// outlive the task. A file that reports no length adds 0 to the total.
Task<std::uint64_t> read_all_pages(const VfsRegistry& registry, std::string container) {
  std::uint64_t total = 0;
  for (int page = 1; page <= kPages; ++page) {
    VfsResult<VfsFile> file = co_await registry.open(VfsUri::zip_entry(container, page_name(page)));
    if (!file) throw std::runtime_error(file.error().to_string());
    total += file->known_len().value_or(0);
  }
  co_return total;
}

// The ZIP provider gets the registry it is registered in, through which it reaches the container;
// the local provider serves that container's own URI.
struct LocalSetup {
  LocalSetup() {
    registry.register_provider(std::make_unique<infrastructure::vfs::LocalProvider>());
    registry.register_provider(std::make_unique<infrastructure::vfs::ZipProvider>(
        infrastructure::vfs::make_zip_cache(), registry));
  }
  VfsRegistry registry;
};

// The setup stays outside the timed loop, so one ZIP cache serves all iterations and only the
// first can meet it empty.
void BM_RegistryOpenPages(benchmark::State& state, const std::string& archive) {
  LocalSetup setup;
  const std::string container = VfsUri::local(fixture(archive)).to_string();
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto read = runtime().block_on(read_all_pages(setup.registry, container));
    if (!read) throw std::runtime_error(read.error().message);
    bytes = *read;
  }
  // The rate divides all pages by the elapsed time: 10 iterations in 2 s are 2000 pages, or 1000
  // pages/s. The byte count likewise multiplies one pass's total, since each pass reads the same
  // pages.
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPages,
                                                 benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The members' compressed data, located from the central directory and the local headers.
struct Members {
  explicit Members(const std::string& archive) : file(file_bytes(archive)) {
    // The source gets its own copy of the archive for parsing; the file member stays behind for
    // the benchmarks to read from.
    domain::vfs::BytesRangeSource source(std::make_shared<const Bytes>(file));
    auto parsed = infrastructure::vfs::read_central_directory(source, "bench");
    if (!parsed) throw std::runtime_error(parsed.error().to_string());
    entries = std::move(*parsed);
    for (const auto& entry : entries) {
      // The data starts after the local header's 30 fixed bytes, its name and its extra field. The
      // two little-endian lengths, at offsets 26 and 28, come from the local header because its
      // extra field may differ in length from the central directory's. For a header at 0 with a
      // 7-byte name and no extra field, the data starts at 37.
      const std::uint8_t* local = file.data() + entry.local_header_offset;
      const std::uint64_t name_len = local[26] | (local[27] << 8);
      const std::uint64_t extra_len = local[28] | (local[29] << 8);
      starts.push_back(entry.local_header_offset + 30 + name_len + extra_len);
    }
  }
  Bytes file;
  std::vector<infrastructure::vfs::ArchiveEntry> entries;
  // Parallel to entries: starts[i] is where the data of entries[i] begins in file.
  std::vector<std::uint64_t> starts;
};

void BM_MemcpyStoredMembers(benchmark::State& state) {
  Members members("bench-200-stored.cbz");
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    // Reset on each pass, because the total is multiplied by the iterations at the end.
    bytes = 0;
    for (std::size_t i = 0; i < members.entries.size(); ++i) {
      // Stored data is as long as the uncompressed size. A new buffer for each member puts its
      // allocation and zero-filling into the measured time.
      Bytes out(members.entries[i].uncompressed_size);
      std::memcpy(out.data(), members.file.data() + members.starts[i], out.size());
      benchmark::DoNotOptimize(out.data());
      bytes += out.size();
    }
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPages,
                                                 benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// zlib, where the reader inflates with libdeflate.
void BM_RawInflateMembers(benchmark::State& state) {
  Members members("bench-200-deflate.cbz");
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (std::size_t i = 0; i < members.entries.size(); ++i) {
      const auto& entry = members.entries[i];
      Bytes out(entry.uncompressed_size);
      z_stream stream{};
      // Negative window bits select raw DEFLATE: ZIP members carry no zlib header or trailer. No
      // CRC-32 is computed either, so the time is that of inflating alone.
      inflateInit2(&stream, -MAX_WBITS);
      stream.next_in = members.file.data() + members.starts[i];
      stream.avail_in = static_cast<uInt>(entry.compressed_size);
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      // With the whole input and a buffer of the exact output size, a single call must reach the
      // end of the stream; any other result means that the sizes or the start are wrong.
      if (inflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("inflate failed");
      inflateEnd(&stream);
      benchmark::DoNotOptimize(out.data());
      bytes += out.size();
    }
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPages,
                                                 benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// A remote file: every range request waits 5 ms, as a round trip to a server would.
class SlowSource final : public domain::vfs::RandomAccessSource {
 public:
  SlowSource(domain::vfs::SharedBytes bytes, std::atomic<std::uint64_t>& requests)
      : bytes_(std::move(bytes)), requests_(requests) {}
  // Answers without waiting or counting, so only range reads appear in the request figures.
  Task<std::expected<std::uint64_t, VfsError>> size() const override { co_return bytes_->size(); }
  Task<std::expected<Bytes, VfsError>> read_range(std::uint64_t start,
                                                  std::uint64_t end) const override {
    // Counted before the wait, so a read that fails afterwards still counts as a request.
    ++requests_;
    co_await platform::runtime::sleep_for(std::chrono::milliseconds(5));
    // An end past the file is cut to its size: in a 1000-byte file, 900 to 1200 becomes 900 to
    // 1000.
    auto range = domain::vfs::read_shared_bytes_range(bytes_, start, std::min(end, bytes_->size()));
    if (!range) co_return std::unexpected(VfsError::io(range.error()));
    co_return std::move(*range);
  }

 private:
  domain::vfs::SharedBytes bytes_;
  std::atomic<std::uint64_t>& requests_;
};

// Serves the same bytes for any "slow" URI, whatever its path.
class SlowProvider final : public domain::vfs::VfsProvider {
 public:
  SlowProvider(domain::vfs::SharedBytes bytes, std::atomic<std::uint64_t>& requests)
      : bytes_(std::move(bytes)), requests_(requests) {}
  std::string_view scheme() const override { return "slow"; }
  bool preserves_order() const override { return false; }
  bool can_handle(const VfsUri& uri) const override { return uri.scheme == "slow"; }
  Task<VfsResult<std::vector<VfsUri>>> list(VfsUri) const override {
    co_return std::vector<VfsUri>{};
  }
  Task<VfsResult<VfsMetadata>> metadata(VfsUri) const override {
    co_return VfsMetadata{.size = bytes_->size(), .modified = std::nullopt, .is_dir = false};
  }
  Task<VfsResult<VfsFile>> open(VfsUri) const override {
    // Handing out a random-access source instead of the bytes makes the reader fetch by range.
    // Each open makes a new source, but they share one counter, so requests add up across opens.
    co_return VfsFile(VfsFile::RandomAccess{std::make_shared<SlowSource>(bytes_, requests_)});
  }

 private:
  domain::vfs::SharedBytes bytes_;
  std::atomic<std::uint64_t>& requests_;
};

void BM_RequestsPerPageOverSlowSource(benchmark::State& state, const std::string& archive) {
  // Declared before the registry, so it is destroyed after the providers that hold a reference to
  // it.
  std::atomic<std::uint64_t> requests{0};
  VfsRegistry registry;
  registry.register_provider(
      std::make_unique<SlowProvider>(std::make_shared<const Bytes>(file_bytes(archive)), requests));
  auto cache = infrastructure::vfs::make_zip_cache();
  registry.register_provider(std::make_unique<infrastructure::vfs::ZipProvider>(cache, registry));
  const std::string container = "slow:/" + archive;
  double index = 0;
  double cold = 0;
  double warm = 0;
  for (auto _ : state) {
    // Must name the same container as the string above, or a further iteration would find the old
    // index and its first figure would be wrong.
    cache->remove(VfsUri{"slow", "/" + archive});
    requests = 0;
    // Asking for one member's metadata builds the index without opening a page. The counter is
    // then reset, so the index's requests stay out of the cold figure.
    if (!runtime().block_on(registry.metadata(VfsUri::zip_entry(container, page_name(1))))) {
      throw std::runtime_error("index");
    }
    index = static_cast<double>(requests.load());
    requests = 0;
    if (!runtime().block_on(read_all_pages(registry, container))) throw std::runtime_error("read");
    cold = static_cast<double>(requests.load()) / kPages;
    requests = 0;
    // Must follow the cold pass with no removal between them, as it measures what that pass left
    // cached. 400 requests in a pass would give 2 per page.
    if (!runtime().block_on(read_all_pages(registry, container))) throw std::runtime_error("read");
    warm = static_cast<double>(requests.load()) / kPages;
  }
  state.counters["index_requests"] = index;
  state.counters["cold_requests/page"] = cold;
  state.counters["warm_requests/page"] = warm;
}

BENCHMARK_CAPTURE(BM_RegistryOpenPages, stored, std::string("bench-200-stored.cbz"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RegistryOpenPages, deflate, std::string("bench-200-deflate.cbz"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MemcpyStoredMembers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawInflateMembers)->Unit(benchmark::kMillisecond)->UseRealTime();
// One iteration is enough for a request count, and the waits are long: at one request per page, a
// pass of 200 pages already takes at least 1 s. Real time is used because waiting costs hardly any
// CPU time.
BENCHMARK_CAPTURE(BM_RequestsPerPageOverSlowSource, stored, std::string("bench-200-stored.cbz"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_RequestsPerPageOverSlowSource, deflate, std::string("bench-200-deflate.cbz"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
