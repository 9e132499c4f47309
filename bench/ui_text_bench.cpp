// Text lookup, done for every visible text in every frame: ui_text in the current locale against
// a bare unordered_map<std::string, std::string> find of the same keys, for hits (every key of
// the table in turn) and misses (keys of the same length that the table lacks). A hit hands out
// a view into the table; a miss copies the key, which the map's find does not.
//
// The table's build, once at start-up, against one memcpy of as many bytes as its rows hold
// (locales, keys and texts with their terminating zeros, and the row records) as its floor.

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "ui/texts/internal/translation_rows.hpp"
#include "ui/texts/translation_table.hpp"
#include "ui/texts/ui_locale.hpp"
#include "ui/texts/ui_text.hpp"

namespace {

using tolvane::ui::texts::internal::translation_rows;

std::vector<std::string> keys_of(std::string_view locale) {
  std::vector<std::string> keys;
  for (const auto& row : translation_rows()) {
    if (row.locale == locale) keys.emplace_back(row.key);
  }
  return keys;
}

// The same keys with their last character replaced by one that no key ends with.
std::vector<std::string> missing_keys() {
  std::vector<std::string> keys = keys_of("zh-CN");
  for (std::string& key : keys) key.back() = '#';
  return keys;
}

using BareMap = std::unordered_map<std::string, std::string>;
BareMap bare_map() {
  BareMap map;
  for (const auto& row : translation_rows()) {
    if (row.locale == "zh-CN") map.emplace(row.key, row.text);
  }
  return map;
}

void run_ui_text(benchmark::State& state, const std::vector<std::string>& keys) {
  tolvane::ui::texts::set_current_locale("zh-CN");
  std::size_t i = 0;
  for (auto _ : state) {
    auto text = tolvane::ui::texts::ui_text(keys[i]);
    benchmark::DoNotOptimize(text);
    if (++i == keys.size()) i = 0;
  }
}

void run_bare_map(benchmark::State& state, const std::vector<std::string>& keys) {
  const BareMap map = bare_map();
  std::size_t i = 0;
  for (auto _ : state) {
    auto found = map.find(keys[i]);
    benchmark::DoNotOptimize(found);
    if (++i == keys.size()) i = 0;
  }
}

void BM_UiTextHit(benchmark::State& state) {
  run_ui_text(state, keys_of("zh-CN"));
}
void BM_BareMapHit(benchmark::State& state) {
  run_bare_map(state, keys_of("zh-CN"));
}
void BM_UiTextMiss(benchmark::State& state) {
  run_ui_text(state, missing_keys());
}
void BM_BareMapMiss(benchmark::State& state) {
  run_bare_map(state, missing_keys());
}

void BM_BuildTranslationTable(benchmark::State& state) {
  for (auto _ : state) {
    auto table = tolvane::ui::texts::build_translation_table();
    benchmark::DoNotOptimize(table);
  }
}

void BM_CopyGeneratedData(benchmark::State& state) {
  const auto rows = translation_rows();
  std::size_t bytes = rows.size_bytes();
  for (const auto& row : rows) bytes += row.locale.size() + row.key.size() + row.text.size() + 3;
  const std::vector<char> source(bytes, 'x');
  std::vector<char> target(bytes);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), bytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

BENCHMARK(BM_UiTextHit);
BENCHMARK(BM_BareMapHit);
BENCHMARK(BM_UiTextMiss);
BENCHMARK(BM_BareMapMiss);
BENCHMARK(BM_BuildTranslationTable);
BENCHMARK(BM_CopyGeneratedData);

}  // namespace
