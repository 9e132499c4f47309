// Reading page sizes for a layout: the size reader over the first 8192 bytes of 500 pages (the
// fixture images in turn), against one memchr pass over the same bytes. Compare
// bytes_per_second (aim: the size reader no slower).

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <benchmark/benchmark.h>

#include "infrastructure/image/image_size.hpp"

namespace {

constexpr std::size_t kPages = 500;
constexpr std::size_t kHead = 8192;

std::vector<std::vector<std::uint8_t>> load_heads() {
  std::vector<std::vector<std::uint8_t>> fixtures;
  for (const auto& entry : std::filesystem::directory_iterator(TOLVANE_IMAGE_FIXTURES_DIR)) {
    if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    bytes.resize(std::min(bytes.size(), kHead));
    fixtures.push_back(std::move(bytes));
  }
  if (fixtures.empty()) throw std::runtime_error("no image fixtures; build them first");
  std::vector<std::vector<std::uint8_t>> heads;
  for (std::size_t i = 0; i < kPages; ++i) heads.push_back(fixtures[i % fixtures.size()]);
  return heads;
}

const std::vector<std::vector<std::uint8_t>>& heads() {
  static const auto list = load_heads();
  return list;
}

std::int64_t total_bytes() {
  std::int64_t total = 0;
  for (const auto& head : heads()) total += static_cast<std::int64_t>(head.size());
  return total;
}

void BM_ReadImageSize(benchmark::State& state) {
  for (auto _ : state) {
    std::uint64_t found = 0;
    for (const auto& head : heads()) {
      if (const auto size = tolvane::infrastructure::image::read_image_size(head)) {
        found += size->width;
      }
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_ReadImageSize);

// One pass over every head, resuming after each hit.
void BM_MemchrPass(benchmark::State& state) {
  for (auto _ : state) {
    std::uint64_t hits = 0;
    for (const auto& head : heads()) {
      const auto* p = head.data();
      const auto* end = p + head.size();
      while (const void* hit = std::memchr(p, 0xC0, static_cast<std::size_t>(end - p))) {
        ++hits;
        p = static_cast<const std::uint8_t*>(hit) + 1;
      }
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_MemchrPass);

}  // namespace
