#pragma once

// A concurrent in-memory cache bounded by the total weight of its entries (or, with no weigher,
// by their number), whose entries can expire a fixed time after insertion (time to live) and/or
// after their last use (time to idle).
//
// Thread-safe: any number of threads may call anything at once. The map is split into shards
// with a lock each, so operations on different keys rarely contend. When an insertion would take
// the total weight over the bound, the least recently used entries are evicted first (exactly
// within a shard, approximately across shards). The total weight never exceeds the bound, with
// one exception: an entry heavier than the whole bound is kept as the only entry rather than
// refused, and the next insertion evicts it.
//
// Expired entries are never returned; they are removed when met by get and swept on every
// insertion. Values are copied out (make them cheap to copy, such as shared handles); evicted
// values are destroyed outside the locks.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tolvane::platform::cache {

template <class K, class V, class Hash = std::hash<K>, class KeyEqual = std::equal_to<K>>
class WeightedCache {
 public:
  using Clock = std::chrono::steady_clock;
  using Weigher = std::function<std::uint32_t(const K&, const V&)>;

  struct Options {
    // Bound on the total weight. With no weigher every entry weighs 1, so this is the largest
    // number of entries.
    std::uint64_t max_weight = 0;
    Weigher weigher{};
    // An entry expires this long after its insertion, used or not.
    std::optional<Clock::duration> time_to_live{};
    // An entry expires this long after its insertion or its last get.
    std::optional<Clock::duration> time_to_idle{};
    // The clock expiry is measured with (tests inject their own; it is called from any thread);
    // empty: the steady clock.
    std::function<Clock::time_point()> now{};
  };

  explicit WeightedCache(Options options) : options_(std::move(options)) {}
  WeightedCache(const WeightedCache&) = delete;
  WeightedCache& operator=(const WeightedCache&) = delete;

  // A copy of the live value under `key`, which counts as a use of it.
  [[nodiscard]] std::optional<V> get(const K& key) {
    Shard& shard = shard_for(key);
    std::optional<V> expired;
    std::unique_lock lock(shard.mutex);
    auto it = shard.map.find(key);
    if (it == shard.map.end()) return std::nullopt;
    Entry& entry = it->second;
    if (expires()) {
      const Clock::time_point now = expiry_now();
      if (is_expired(entry, now)) {
        expired = remove_locked(shard, it);
        lock.unlock();
        return std::nullopt;
      }
      entry.used = now;
    }
    entry.stamp = recency_now();
    shard.by_use.splice(shard.by_use.end(), shard.by_use, entry.use_position);
    refresh_locked(shard);
    return entry.value;
  }

  // Inserts or replaces the entry under `key`, evicting others as needed.
  void insert(K key, V value) {
    const std::uint32_t weight = options_.weigher ? options_.weigher(key, value) : 1;
    Shard& shard = shard_for(key);
    remove(key);
    sweep_expired();
    reserve(weight);
    const Clock::time_point now = expires() ? expiry_now() : Clock::time_point{};
    std::optional<V> raced;
    std::lock_guard lock(shard.mutex);
    if (auto it = shard.map.find(key); it != shard.map.end()) {
      // Another thread inserted this key meanwhile; the later insertion wins.
      raced = remove_locked(shard, it);
    }
    auto it = shard.map.end();
    bool in_use_order = false;
    try {
      it = shard.map.try_emplace(std::move(key), std::move(value), weight, now).first;
      Item* item = &*it;
      it->second.stamp = recency_now();
      it->second.use_position = shard.by_use.insert(shard.by_use.end(), item);
      in_use_order = true;
      if (options_.time_to_live) {
        it->second.write_position = shard.by_write.insert(shard.by_write.end(), item);
      }
    } catch (...) {
      // Out of memory half-way: leave no trace of the entry, its weight included.
      if (in_use_order) shard.by_use.erase(it->second.use_position);
      if (it != shard.map.end()) shard.map.erase(it);
      weight_.fetch_sub(weight, std::memory_order_relaxed);
      refresh_locked(shard);
      throw;
    }
    count_.fetch_add(1, std::memory_order_relaxed);
    refresh_locked(shard);
  }

  // Removes the entry under `key`; gives its value if it was live.
  std::optional<V> remove(const K& key) {
    Shard& shard = shard_for(key);
    std::optional<V> value;
    std::lock_guard lock(shard.mutex);
    auto it = shard.map.find(key);
    if (it == shard.map.end()) return std::nullopt;
    const bool live = !expires() || !is_expired(it->second, expiry_now());
    value = remove_locked(shard, it);
    if (!live) value.reset();
    return value;
  }

  void invalidate_all() {
    for (Shard& shard : shards_) {
      std::vector<V> dropped;
      std::lock_guard lock(shard.mutex);
      while (!shard.by_use.empty()) {
        auto it = shard.map.find(shard.by_use.front()->first);
        dropped.push_back(remove_locked(shard, it));
      }
    }
  }

  // Entries held now, expired ones not yet removed included.
  [[nodiscard]] std::uint64_t entry_count() const {
    return count_.load(std::memory_order_relaxed);
  }
  // Total weight held now (with the weight of insertions under way).
  [[nodiscard]] std::uint64_t weighted_size() const {
    return weight_.load(std::memory_order_relaxed);
  }

  // The value under `key`, or the one `load` makes, inserted when `load` succeeds. `load`
  // returns std::expected<V, E> (or std::optional<V>); a failure is not cached. Concurrent
  // misses of one key share one load: the other callers block until it is done and get its
  // result, failure included. Blocks: call from blocking threads, not from tasks.
  template <class F>
  [[nodiscard]] std::invoke_result_t<F&> get_or_insert_with(const K& key, F&& load) {
    using Result = std::invoke_result_t<F&>;
    if (std::optional<V> hit = get(key)) return Result(std::move(*hit));
    std::shared_ptr<Flight<Result>> flight;
    bool leader = false;
    {
      std::lock_guard lock(flights_mutex_);
      auto [it, inserted] = flights_.try_emplace(key);
      if (inserted) {
        it->second = {std::make_shared<Flight<Result>>(), typeid(Result)};
        leader = true;
      }
      // Callers with another result type for the same key load on their own.
      if (it->second.type == typeid(Result)) {
        flight = std::static_pointer_cast<Flight<Result>>(it->second.flight);
      }
    }
    if (!flight) return load();
    if (!leader) return flight->wait();

    std::optional<Result> result;
    try {
      if (std::optional<V> hit = get(key)) {
        result.emplace(std::move(*hit));
      } else {
        result.emplace(load());
        if (*result) insert(key, **result);
      }
    } catch (...) {
      finish_flight(key);
      flight->abandon();
      throw;
    }
    finish_flight(key);
    flight->publish(*result);
    return std::move(*result);
  }

 private:
  static constexpr std::size_t kShards = 32;
  static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

  struct Entry;
  using Item = std::pair<const K, Entry>;
  using Order = std::list<Item*>;

  struct Entry {
    Entry(V v, std::uint32_t w, Clock::time_point now)
        : value(std::move(v)), weight(w), inserted(now), used(now) {}
    V value;
    std::uint32_t weight;
    Clock::time_point inserted;  // expiry clock
    Clock::time_point used;      // expiry clock
    std::uint64_t stamp = 0;     // recency, comparable across shards
    typename Order::iterator use_position;
    typename Order::iterator write_position;
  };

  struct alignas(64) Shard {
    std::mutex mutex;
    std::unordered_map<K, Entry, Hash, KeyEqual> map;
    Order by_use;    // least recently used first
    Order by_write;  // oldest insertion first; kept only with a time to live
    // Read without the lock by eviction and sweeping.
    std::atomic<std::uint64_t> oldest_stamp{kNone};
    std::atomic<std::int64_t> next_expiry{std::numeric_limits<std::int64_t>::max()};
  };

  template <class Result>
  class Flight {
   public:
    Result wait() {
      std::unique_lock lock(mutex_);
      done_.wait(lock, [this] { return result_.has_value() || abandoned_; });
      if (result_) return *result_;
      lock.unlock();
      throw std::runtime_error("the shared load of a cache entry failed");
    }
    void publish(const Result& result) {
      std::lock_guard lock(mutex_);
      result_.emplace(result);
      done_.notify_all();
    }
    void abandon() {
      std::lock_guard lock(mutex_);
      abandoned_ = true;
      done_.notify_all();
    }

   private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::optional<Result> result_;
    bool abandoned_ = false;
  };

  struct FlightSlot {
    std::shared_ptr<void> flight;
    std::type_index type = typeid(void);
  };

  [[nodiscard]] bool expires() const noexcept {
    return options_.time_to_live.has_value() || options_.time_to_idle.has_value();
  }
  [[nodiscard]] Clock::time_point expiry_now() const {
    return options_.now ? options_.now() : Clock::now();
  }
  [[nodiscard]] static std::uint64_t recency_now() noexcept {
    return static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
  }
  [[nodiscard]] bool is_expired(const Entry& entry, Clock::time_point now) const {
    return (options_.time_to_live && now - entry.inserted >= *options_.time_to_live) ||
           (options_.time_to_idle && now - entry.used >= *options_.time_to_idle);
  }

  Shard& shard_for(const K& key) {
    // std::hash of integers is the identity: mix before taking the top bits.
    const std::uint64_t mixed = static_cast<std::uint64_t>(Hash{}(key)) * 0x9E3779B97F4A7C15ull;
    return shards_[mixed >> 59];
  }

  // Keeps the lock-free summaries of a shard current; after every change to its lists.
  void refresh_locked(Shard& shard) {
    shard.oldest_stamp.store(
        shard.by_use.empty() ? kNone : shard.by_use.front()->second.stamp,
        std::memory_order_relaxed);
    if (!expires()) return;
    auto earliest = Clock::time_point::max();
    if (options_.time_to_live && !shard.by_write.empty()) {
      earliest = shard.by_write.front()->second.inserted + *options_.time_to_live;
    }
    if (options_.time_to_idle && !shard.by_use.empty()) {
      earliest = std::min(earliest, shard.by_use.front()->second.used + *options_.time_to_idle);
    }
    shard.next_expiry.store(earliest.time_since_epoch().count(), std::memory_order_relaxed);
  }

  template <class Iterator>
  V remove_locked(Shard& shard, Iterator it) {
    Entry& entry = it->second;
    shard.by_use.erase(entry.use_position);
    if (options_.time_to_live) shard.by_write.erase(entry.write_position);
    weight_.fetch_sub(entry.weight, std::memory_order_relaxed);
    count_.fetch_sub(1, std::memory_order_relaxed);
    V value = std::move(entry.value);
    shard.map.erase(it);
    refresh_locked(shard);
    return value;
  }

  // Takes `weight` of the bound, evicting until it fits.
  void reserve(std::uint32_t weight) {
    const std::uint64_t limit = options_.max_weight;
    std::uint64_t current = weight_.load(std::memory_order_relaxed);
    for (;;) {
      const bool fits = (weight <= limit && current <= limit - weight) || current == 0;
      if (fits) {
        if (weight_.compare_exchange_weak(current, current + weight, std::memory_order_relaxed)) {
          return;
        }
        continue;
      }
      // Nothing to evict means the weight is held by insertions under way: let them land.
      if (!evict_one()) std::this_thread::yield();
      current = weight_.load(std::memory_order_relaxed);
    }
  }

  // Evicts the least recently used entry of the shard whose oldest entry is oldest. False when
  // every shard is empty.
  bool evict_one() {
    Shard* victim = nullptr;
    std::uint64_t oldest = kNone;
    for (Shard& shard : shards_) {
      const std::uint64_t stamp = shard.oldest_stamp.load(std::memory_order_relaxed);
      if (stamp < oldest) {
        oldest = stamp;
        victim = &shard;
      }
    }
    if (victim == nullptr) return false;
    std::optional<V> evicted;
    std::lock_guard lock(victim->mutex);
    if (victim->by_use.empty()) return true;  // emptied meanwhile: look again
    evicted = remove_locked(*victim, victim->map.find(victim->by_use.front()->first));
    return true;
  }

  void sweep_expired() {
    if (!expires()) return;
    const Clock::time_point now = expiry_now();
    const std::int64_t now_count = now.time_since_epoch().count();
    for (Shard& shard : shards_) {
      if (shard.next_expiry.load(std::memory_order_relaxed) > now_count) continue;
      std::vector<V> expired;
      std::lock_guard lock(shard.mutex);
      for (Order* order : {&shard.by_write, &shard.by_use}) {
        while (!order->empty() && is_expired(order->front()->second, now)) {
          expired.push_back(remove_locked(shard, shard.map.find(order->front()->first)));
        }
      }
    }
  }

  void finish_flight(const K& key) {
    std::lock_guard lock(flights_mutex_);
    flights_.erase(key);
  }

  const Options options_;
  std::array<Shard, kShards> shards_;
  std::atomic<std::uint64_t> weight_{0};
  std::atomic<std::uint64_t> count_{0};
  std::mutex flights_mutex_;
  std::unordered_map<K, FlightSlot, Hash, KeyEqual> flights_;
};

}  // namespace tolvane::platform::cache
