// An animated page of 200 frames of 800 x 600 (tests/fixtures/gif/make_gif_fixtures.py): its
// frames decoded, composited and kept within the budget (every second one here) against giflib
// decoding the same file whole on its own (DGifSlurp); aim within 2x. The peak memory that one
// decode adds is reported beside the budget and the canvas: aim within budget + canvas + 10 %.

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "program_allocator.hpp"
#include "infrastructure/image/gif_frames.hpp"

namespace {

using tolvane::infrastructure::image::decode_gif_frames;
using tolvane::infrastructure::image::kGifFrameBudget;

constexpr double kCanvasBytes = 800.0 * 600.0 * 4.0;
constexpr double kMiB = 1024.0 * 1024.0;

const std::vector<std::uint8_t>& animation() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::ifstream in(std::string(TOLVANE_GIF_FIXTURES_DIR) + "/bench-200x800x600.gif",
                     std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

void BM_DecodeGifFrames(benchmark::State& state) {
  const auto& bytes = animation();
  std::size_t frames = 0;
  for (auto _ : state) {
    auto decoded = decode_gif_frames(bytes, {1024, 1536});
    if (!decoded) {
      state.SkipWithError(decoded.error().c_str());
      return;
    }
    frames = decoded->size();
    benchmark::DoNotOptimize(decoded->data());
  }
  state.counters["frames_kept"] = static_cast<double>(frames);
  // One more decode with the peak reset before it: what it adds beyond what the process held.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = peak_rss_kib();
  {
    auto decoded = decode_gif_frames(bytes, {1024, 1536});
    benchmark::DoNotOptimize(decoded);
  }
  const double peak_mib = static_cast<double>(peak_rss_kib() - before) / 1024.0;
  state.counters["peak_added_MiB"] = peak_mib;
  state.counters["limit_MiB"] = (static_cast<double>(kGifFrameBudget) + kCanvasBytes) * 1.1 / kMiB;
}
BENCHMARK(BM_DecodeGifFrames)->Unit(benchmark::kMillisecond)->MinTime(2.0);

struct MemoryReader {
  const std::vector<std::uint8_t>* bytes;
  std::size_t pos = 0;
};

int read_memory(GifFileType* gif, GifByteType* out, int length) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length),
                                              reader->bytes->size() - reader->pos);
  std::memcpy(out, reader->bytes->data() + reader->pos, n);
  reader->pos += n;
  return static_cast<int>(n);
}

void BM_GiflibSlurp(benchmark::State& state) {
  const auto& bytes = animation();
  for (auto _ : state) {
    MemoryReader reader{&bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, read_memory, &error);
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK) {
      state.SkipWithError("giflib failed");
      if (gif != nullptr) DGifCloseFile(gif, &error);
      return;
    }
    benchmark::DoNotOptimize(gif->SavedImages);
    DGifCloseFile(gif, &error);
  }
}
BENCHMARK(BM_GiflibSlurp)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
