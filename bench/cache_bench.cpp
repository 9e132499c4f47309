// WeightedCache get/insert throughput against a plain mutex + unordered_map (which neither bounds
// nor expires anything), on 1 and 8 threads, over 10,000 keys that all fit. Values are either
// shared handles, as the program's caches hold them (every get then also moves the handle's
// reference count between cores), or plain numbers, which show the cost of the cache alone.
// InsertEvicting: 100,000 keys into a bound of 8,192 entries, nearly every insertion evicting.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/cache/weighted_cache.hpp"

namespace {

using tolvane::platform::cache::WeightedCache;
using Handle = std::shared_ptr<const std::string>;

constexpr int kKeys = 10'000;
constexpr int kEvictingKeys = 100'000;

template <class V>
class LockedMap {
 public:
  std::optional<V> get(int key) {
    std::lock_guard lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }
  void insert(int key, V value) {
    std::lock_guard lock(mutex_);
    map_.insert_or_assign(key, std::move(value));
  }

 private:
  std::mutex mutex_;
  std::unordered_map<int, V> map_;
};

template <class V>
V value_of(int key) {
  if constexpr (std::is_same_v<V, Handle>) {
    // One value per key, as real entries have.
    static const std::vector<Handle> values = [] {
      std::vector<Handle> made;
      for (int k = 0; k < kEvictingKeys; ++k) {
        made.push_back(std::make_shared<const std::string>(64, 'v'));
      }
      return made;
    }();
    return values[static_cast<std::size_t>(key)];
  } else {
    return key;
  }
}

template <class V>
WeightedCache<int, V>& fitting_cache() {
  static WeightedCache<int, V> cache(
      {.max_weight = 2 * kKeys, .time_to_idle = std::chrono::seconds(600)});
  return cache;
}
template <class V>
LockedMap<V>& locked_map() {
  static LockedMap<V> map;
  return map;
}
WeightedCache<int, Handle>& evicting_cache() {
  static WeightedCache<int, Handle> cache(
      {.max_weight = 8'192, .time_to_idle = std::chrono::seconds(600)});
  return cache;
}

// `insert_percent` of the operations insert, the rest get (inserting on a miss).
template <class V, class Store>
void run(benchmark::State& state, Store& store, int keys, int insert_percent) {
  if (state.thread_index() == 0) {
    for (int key = 0; key < std::min(keys, kKeys); ++key) store.insert(key, value_of<V>(key));
  }
  std::minstd_rand random(static_cast<unsigned>(state.thread_index()) + 1);
  for (auto _ : state) {
    const int key = static_cast<int>(random() % static_cast<unsigned>(keys));
    if (static_cast<int>(random() % 100) < insert_percent) {
      store.insert(key, value_of<V>(key));
    } else if (auto hit = store.get(key)) {
      benchmark::DoNotOptimize(hit);
    } else {
      store.insert(key, value_of<V>(key));
    }
  }
  state.SetItemsProcessed(state.iterations());
}

template <class V>
void BM_WeightedCache_Get(benchmark::State& state) {
  run<V>(state, fitting_cache<V>(), kKeys, 0);
}
template <class V>
void BM_LockedMap_Get(benchmark::State& state) {
  run<V>(state, locked_map<V>(), kKeys, 0);
}
template <class V>
void BM_WeightedCache_Get90Insert10(benchmark::State& state) {
  run<V>(state, fitting_cache<V>(), kKeys, 10);
}
template <class V>
void BM_LockedMap_Get90Insert10(benchmark::State& state) {
  run<V>(state, locked_map<V>(), kKeys, 10);
}
void BM_WeightedCache_InsertEvicting(benchmark::State& state) {
  run<Handle>(state, evicting_cache(), kEvictingKeys, 100);
}

BENCHMARK_TEMPLATE(BM_WeightedCache_Get, Handle)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_LockedMap_Get, Handle)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_WeightedCache_Get90Insert10, Handle)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_LockedMap_Get90Insert10, Handle)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_WeightedCache_Get, int)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_LockedMap_Get, int)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_WeightedCache_Get90Insert10, int)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_LockedMap_Get90Insert10, int)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_WeightedCache_InsertEvicting)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
