// Sequential 64 KiB reads through RandomAccessReader over an in-memory source, against plain
// memcpy of the same chunks from the same buffer: compare their bytes_per_second. A third run
// hides that the source is in memory, so the reader takes its read-ahead window path (one
// 4 MiB range request per window, as over a network source).

#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include <benchmark/benchmark.h>

#include "domain/vfs/random_access_reader.hpp"
#include "domain/vfs/range_source.hpp"

namespace {

using tolvane::domain::vfs::BytesRangeSource;
using tolvane::domain::vfs::IoError;
using tolvane::domain::vfs::RandomAccessReader;
using tolvane::domain::vfs::RangeSource;
using tolvane::domain::vfs::SharedBytes;

constexpr std::size_t kFileSize = 64 * 1024 * 1024;
constexpr std::size_t kChunk = 64 * 1024;

const SharedBytes& file_bytes() {
  static const SharedBytes bytes = [] {
    auto data = std::make_shared<std::vector<std::uint8_t>>(kFileSize);
    std::iota(data->begin(), data->end(), std::uint8_t{0});
    return SharedBytes(std::move(data));
  }();
  return bytes;
}

void BM_MemcpyChunks(benchmark::State& state) {
  const auto& bytes = *file_bytes();
  std::vector<std::uint8_t> out(kChunk);
  for (auto _ : state) {
    for (std::size_t at = 0; at < kFileSize; at += kChunk) {
      std::memcpy(out.data(), bytes.data() + at, kChunk);
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_MemcpyChunks)->Unit(benchmark::kMillisecond);

// Forwards to a byte buffer without saying that it is in memory.
class RequestSource final : public RangeSource {
 public:
  explicit RequestSource(SharedBytes bytes) : inner_(std::move(bytes)) {}
  std::expected<std::uint64_t, IoError> len() const override { return inner_.len(); }
  std::expected<std::vector<std::uint8_t>, IoError> read_range(std::uint64_t start,
                                                               std::uint64_t end) const override {
    return inner_.read_range(start, end);
  }
  std::unique_ptr<RangeSource> box_clone() const override {
    return std::make_unique<RequestSource>(*this);
  }

 private:
  BytesRangeSource inner_;
};

void read_all_chunks(benchmark::State& state, const RangeSource& source) {
  std::vector<std::uint8_t> out(kChunk);
  for (auto _ : state) {
    auto reader = RandomAccessReader::create(source);
    if (!reader) {
      state.SkipWithError("reader could not be made");
      return;
    }
    std::size_t total = 0;
    while (true) {
      const auto read = reader->read(out);
      if (!read || *read == 0) break;
      total += *read;
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
    if (total != kFileSize) {
      state.SkipWithError("short read");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void BM_RandomAccessReaderChunks(benchmark::State& state) {
  read_all_chunks(state, BytesRangeSource(file_bytes()));
}
BENCHMARK(BM_RandomAccessReaderChunks)->Unit(benchmark::kMillisecond);

void BM_RandomAccessReaderWindowedChunks(benchmark::State& state) {
  read_all_chunks(state, RequestSource(file_bytes()));
}
BENCHMARK(BM_RandomAccessReaderWindowedChunks)->Unit(benchmark::kMillisecond);

}  // namespace
