// Sorting page and chapter names: std::stable_sort of 100,000 realistic file names by the natural
// key against the same sort by strcmp. Compare the two times (aim: natural within 4x).

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "domain/vfs/natural_order.hpp"

namespace {

// Names as comic folders hold them: scanner pages, numbered chapters, volumes, Chinese chapter
// titles, camera files; numbers with and without leading zeros.
std::vector<std::string> realistic_names(std::size_t count) {
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> pick(0, 5);
  std::uniform_int_distribution<int> page(1, 400);
  std::uniform_int_distribution<int> chapter(1, 250);
  std::vector<std::string> names;
  names.reserve(count);
  while (names.size() < count) {
    switch (pick(rng)) {
      case 0:
        names.push_back(fmt::format("{:03}.jpg", page(rng)));
        break;
      case 1:
        names.push_back(fmt::format("page{}.png", page(rng)));
        break;
      case 2:
        names.push_back(fmt::format("One Piece - Vol.{:02} - Chapter {} - p{:03}.jpg",
                                    chapter(rng) % 40, chapter(rng), page(rng)));
        break;
      case 3:
        names.push_back(fmt::format("\u7B2C{}\u8BDD {:04}.webp", chapter(rng), page(rng)));
        break;
      case 4:
        names.push_back(fmt::format("IMG_{}.JPG", 1000 + page(rng) * 13));
        break;
      default:
        names.push_back(fmt::format("Chapter {} Part {}.cbz", chapter(rng), page(rng) % 3));
        break;
    }
  }
  return names;
}

const std::vector<std::string>& names() {
  static const auto list = realistic_names(100'000);
  return list;
}

void BM_StableSortNatural(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto list = names();
    state.ResumeTiming();
    std::stable_sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
      return tolvane::domain::vfs::natural_less(a, b);
    });
    benchmark::DoNotOptimize(list.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names().size()));
}
BENCHMARK(BM_StableSortNatural)->Unit(benchmark::kMillisecond);

void BM_StableSortStrcmp(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto list = names();
    state.ResumeTiming();
    std::stable_sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
      return std::strcmp(a.c_str(), b.c_str()) < 0;
    });
    benchmark::DoNotOptimize(list.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names().size()));
}
BENCHMARK(BM_StableSortStrcmp)->Unit(benchmark::kMillisecond);

}  // namespace
