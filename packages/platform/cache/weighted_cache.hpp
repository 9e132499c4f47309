#pragma once

// A concurrent in-memory cache bounded by the total weight of its entries (or, with no weigher,
// by their number), whose entries can expire a fixed time after insertion (time to live) and/or
// after their last use (time to idle).
//
// Thread-safe: any number of threads may call anything at once. The map is split into shards
// with a lock each, so operations on different keys rarely contend, and a get changes nothing but
// its own entry. When an insertion would take the total weight over the bound, entries are
// evicted by second chance: the one placed longest ago goes first unless it was used since, in
// which case it is placed anew (least recently used first, approximately). The total weight never
// exceeds the bound, with one exception: an entry heavier than the whole bound is kept as the
// only entry rather than refused, and the next insertion evicts it.
//
// Expired entries are never returned: get drops them, and insertions sweep the whole cache for
// them at most once a second of the expiry clock. By default expiry is measured with the system's
// coarse monotonic clock (a few milliseconds' resolution, cheap enough for every get).
//
// Values are copied out (make them cheap to copy, such as shared handles); values leaving the
// cache are destroyed outside its locks.
//
// Every operation hashes its key once, for the shard and the map alike. Where `Hash` and
// `KeyEqual` are transparent (define `is_transparent`), get and remove also take any key form
// they accept, so that a borrowed form needs no key made for it.

#include <time.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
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
  // Whether get and remove take the other key forms that `Hash` and `KeyEqual` accept.
  static constexpr bool kTransparent = requires {
    typename Hash::is_transparent;
    typename KeyEqual::is_transparent;
  };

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
    // empty: the coarse monotonic clock.
    std::function<Clock::time_point()> now{};
  };

  explicit WeightedCache(Options options) : options_(std::move(options)) {}
  WeightedCache(const WeightedCache&) = delete;
  WeightedCache& operator=(const WeightedCache&) = delete;

  // A copy of the live value under `key`, which counts as a use of it.
  [[nodiscard]] std::optional<V> get(const K& key) { return get_hashed(hashed_key(key)); }
  template <class Q>
    requires kTransparent
  [[nodiscard]] std::optional<V> get(const Q& key) {
    return get_hashed(hashed_key(key));
  }

  // Inserts or replaces the entry under `key`, evicting others as needed.
  void insert(K key, V value) {
    const std::uint32_t weight = options_.weigher ? options_.weigher(key, value) : 1;
    const Hashed<K> hashed = hashed_key(key);
    Shard& shard = shard_for(hashed);
    const Clock::time_point now = expiry_now();
    {
      std::optional<V> old;
      std::lock_guard lock(shard.mutex);
      if (auto it = shard.map.find(hashed); it != shard.map.end()) {
        Entry& entry = it->second;
        if (weight <= entry.weight) {
          // No heavier: replaced in place, with nothing to reserve or evict.
          if (weight != entry.weight) {
            weight_.fetch_sub(entry.weight - weight, std::memory_order_relaxed);
          }
          old = std::exchange(entry.value, std::move(value));
          entry.weight = weight;
          entry.inserted = now;
          entry.used = now;
          entry.referenced = true;
          return;
        }
        old = remove_locked(shard, it);
      }
    }
    maybe_sweep(now);
    reserve(weight);
    std::optional<V> raced;
    std::lock_guard lock(shard.mutex);
    if (auto it = shard.map.find(hashed); it != shard.map.end()) {
      // Another thread inserted this key meanwhile; the later insertion wins.
      raced = remove_locked(shard, it);
    }
    typename Map::iterator it;
    try {
      it = shard.map.try_emplace(std::move(key), std::move(value), weight, now).first;
    } catch (...) {
      weight_.fetch_sub(weight, std::memory_order_relaxed);
      throw;
    }
    Entry& entry = it->second;
    entry.key = &it->first;
    place_locked(shard, entry);
    shard.size.store(shard.map.size(), std::memory_order_relaxed);
  }

  // Removes the entry under `key`; gives its value if it was live.
  std::optional<V> remove(const K& key) { return remove_hashed(hashed_key(key)); }
  template <class Q>
    requires kTransparent
  std::optional<V> remove(const Q& key) {
    return remove_hashed(hashed_key(key));
  }

  void invalidate_all() {
    for (Shard& shard : shards_) {
      std::vector<V> dropped;
      std::lock_guard lock(shard.mutex);
      while (Entry* entry = shard.order.front()) {
        dropped.push_back(remove_locked(shard, shard.map.find(*entry->key)));
      }
    }
  }

  // Entries held now, expired ones not yet removed included.
  [[nodiscard]] std::uint64_t entry_count() const {
    std::uint64_t count = 0;
    for (const Shard& shard : shards_) count += shard.size.load(std::memory_order_relaxed);
    return count;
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
  static constexpr Clock::duration kSweepInterval = std::chrono::seconds(1);

  struct Entry {
    Entry(V v, std::uint32_t w, Clock::time_point now)
        : value(std::move(v)), weight(w), inserted(now), used(now) {}
    V value;
    std::uint32_t weight;
    bool referenced = false;     // used since it was last placed
    Clock::time_point inserted;  // expiry clock
    Clock::time_point used;      // expiry clock
    std::uint64_t placed = 0;    // placement number, comparable across shards
    const K* key = nullptr;      // the map's own copy
    Entry* prev = nullptr;
    Entry* next = nullptr;
  };

  // Entries in the order they were placed, through their own links: no allocation per entry.
  class Order {
   public:
    [[nodiscard]] Entry* front() const noexcept { return head_; }
    void push_back(Entry* entry) noexcept {
      entry->prev = tail_;
      entry->next = nullptr;
      if (tail_ != nullptr) {
        tail_->next = entry;
      } else {
        head_ = entry;
      }
      tail_ = entry;
    }
    void erase(Entry* entry) noexcept {
      if (entry->prev != nullptr) {
        entry->prev->next = entry->next;
      } else {
        head_ = entry->next;
      }
      if (entry->next != nullptr) {
        entry->next->prev = entry->prev;
      } else {
        tail_ = entry->prev;
      }
      entry->prev = entry->next = nullptr;
    }

   private:
    Entry* head_ = nullptr;
    Entry* tail_ = nullptr;
  };

  // A key form with its hash, so that the map does not hash it again.
  template <class Q>
  struct Hashed {
    const Q& key;
    std::size_t hash;
  };
  struct MapHash {
    using is_transparent = void;
    std::size_t operator()(const K& key) const { return Hash{}(key); }
    template <class Q>
    std::size_t operator()(const Hashed<Q>& key) const noexcept {
      return key.hash;
    }
  };
  struct MapEqual {
    using is_transparent = void;
    bool operator()(const K& a, const K& b) const { return KeyEqual{}(a, b); }
    template <class Q>
    bool operator()(const Hashed<Q>& a, const K& b) const {
      return KeyEqual{}(a.key, b);
    }
    template <class Q>
    bool operator()(const K& a, const Hashed<Q>& b) const {
      return KeyEqual{}(a, b.key);
    }
  };
  using Map = std::unordered_map<K, Entry, MapHash, MapEqual>;

  struct alignas(64) Shard {
    // Read without the lock by eviction and entry_count; written only when they change.
    std::atomic<std::uint64_t> oldest_placed{kNone};
    std::atomic<std::size_t> size{0};

    alignas(64) std::mutex mutex;
    Map map;
    Order order;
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
    if (!expires()) return {};
    if (options_.now) return options_.now();
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return Clock::time_point(std::chrono::seconds(now.tv_sec) +
                             std::chrono::nanoseconds(now.tv_nsec));
  }
  [[nodiscard]] bool is_expired(const Entry& entry, Clock::time_point now) const {
    return (options_.time_to_live && now - entry.inserted >= *options_.time_to_live) ||
           (options_.time_to_idle && now - entry.used >= *options_.time_to_idle);
  }

  template <class Q>
  [[nodiscard]] static Hashed<Q> hashed_key(const Q& key) {
    return {key, Hash{}(key)};
  }

  template <class Q>
  [[nodiscard]] std::optional<V> get_hashed(const Hashed<Q>& key) {
    return find_live(key, [](Shard&, typename Map::iterator it, Clock::time_point now) {
      Entry& entry = it->second;
      // Written only when changed: a line other threads read stays valid in their caches.
      if (entry.used != now) entry.used = now;
      if (!entry.referenced) entry.referenced = true;
      return std::optional<V>(entry.value);
    });
  }

  template <class Q>
  std::optional<V> remove_hashed(const Hashed<Q>& key) {
    return find_live(key, [this](Shard& shard, typename Map::iterator it, Clock::time_point) {
      return std::optional<V>(remove_locked(shard, it));
    });
  }

  // Looks `key` up under its shard's lock: nothing when absent, nothing when expired (the entry
  // taken out then), else what `on_live(shard, it, now)` gives.
  template <class Q, class F>
  std::optional<V> find_live(const Hashed<Q>& key, F on_live) {
    Shard& shard = shard_for(key);
    const Clock::time_point now = expiry_now();
    // Declared before the lock, so that an expired value is released after it.
    std::optional<V> expired;
    std::lock_guard lock(shard.mutex);
    auto it = shard.map.find(key);
    if (it == shard.map.end()) return std::nullopt;
    if (is_expired(it->second, now)) {
      expired = remove_locked(shard, it);
      return std::nullopt;
    }
    return on_live(shard, it, now);
  }

  template <class Q>
  Shard& shard_for(const Hashed<Q>& key) {
    // std::hash of integers is the identity: mix before taking the top bits.
    const std::uint64_t mixed = static_cast<std::uint64_t>(key.hash) * 0x9E3779B97F4A7C15ull;
    return shards_[mixed >> 59];
  }

  // Puts the entry at the back of its shard's order, unused.
  void place_locked(Shard& shard, Entry& entry) {
    entry.referenced = false;
    entry.placed = placements_.fetch_add(1, std::memory_order_relaxed);
    shard.order.push_back(&entry);
    refresh_locked(shard);
  }

  // Keeps the shard's lock-free summary current, after every change at the front of its order.
  // Stores only a change, so that readers' copies of the line stay valid.
  void refresh_locked(Shard& shard) {
    const Entry* oldest = shard.order.front();
    const std::uint64_t placed = oldest == nullptr ? kNone : oldest->placed;
    if (shard.oldest_placed.load(std::memory_order_relaxed) != placed) {
      shard.oldest_placed.store(placed, std::memory_order_relaxed);
    }
  }

  V remove_locked(Shard& shard, typename Map::iterator it) {
    Entry& entry = it->second;
    shard.order.erase(&entry);
    weight_.fetch_sub(entry.weight, std::memory_order_relaxed);
    V value = std::move(entry.value);
    shard.map.erase(it);
    shard.size.store(shard.map.size(), std::memory_order_relaxed);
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

  // One step of eviction in the shard whose front was placed longest ago: entries used since
  // their placement are placed anew, the first unused one is evicted. Stops without evicting once
  // it comes round to an entry it placed anew, so that the other shards are looked at again.
  // False when every shard is empty.
  bool evict_one() {
    Shard* victim = nullptr;
    std::uint64_t oldest = kNone;
    for (Shard& shard : shards_) {
      const std::uint64_t placed = shard.oldest_placed.load(std::memory_order_relaxed);
      if (placed < oldest) {
        oldest = placed;
        victim = &shard;
      }
    }
    if (victim == nullptr) return false;
    std::optional<V> evicted;
    std::lock_guard lock(victim->mutex);
    const Entry* first_replaced = nullptr;
    while (Entry* entry = victim->order.front()) {
      if (entry == first_replaced) break;
      if (!entry->referenced) {
        evicted = remove_locked(*victim, victim->map.find(*entry->key));
        break;
      }
      victim->order.erase(entry);
      place_locked(*victim, *entry);
      if (first_replaced == nullptr) first_replaced = entry;
    }
    return true;
  }

  // Removes the expired entries of every shard; at most once per kSweepInterval of the expiry
  // clock, by whichever insertion comes first.
  void maybe_sweep(Clock::time_point now) {
    if (!expires()) return;
    const std::int64_t now_count = now.time_since_epoch().count();
    std::int64_t due = next_sweep_.load(std::memory_order_relaxed);
    if (now_count < due) return;
    if (!next_sweep_.compare_exchange_strong(due, now_count + kSweepInterval.count(),
                                             std::memory_order_relaxed)) {
      return;
    }
    for (Shard& shard : shards_) {
      std::vector<V> expired;
      std::lock_guard lock(shard.mutex);
      for (Entry* entry = shard.order.front(); entry != nullptr;) {
        Entry* next = entry->next;
        if (is_expired(*entry, now)) {
          expired.push_back(remove_locked(shard, shard.map.find(*entry->key)));
        }
        entry = next;
      }
    }
  }

  void finish_flight(const K& key) {
    std::lock_guard lock(flights_mutex_);
    flights_.erase(key);
  }

  const Options options_;
  std::array<Shard, kShards> shards_;
  alignas(64) std::atomic<std::uint64_t> weight_{0};
  std::atomic<std::uint64_t> placements_{0};
  std::atomic<std::int64_t> next_sweep_{std::numeric_limits<std::int64_t>::min()};
  std::mutex flights_mutex_;
  std::unordered_map<K, FlightSlot, Hash, KeyEqual> flights_;
};

}  // namespace tolvane::platform::cache
