/*
 * Pins down what WeightedCache promises on eviction, weights, expiry and shared loading. The
 * expiry tests pass FakeClock in as the cache's time source and step it by hand, so they land on
 * exact limits without sleeping. The size tests compare weighted_size() and entry_count() after
 * each step, so a weight that is not given back shows up at once. The last two tests use real
 * threads, one to watch the bound under load and one to count how often a loader runs.
 */
#include "platform/cache/weighted_cache.hpp"

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tolvane::platform::cache {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Holds time as a tick count in an atomic, so it can be read from the cache while a test moves it.
class FakeClock {
 public:
  Clock::time_point now() const { return Clock::time_point(Clock::duration(ticks_.load())); }
  void advance(Clock::duration by) { ticks_ += by.count(); }
  // The function points at this clock, so each test declares the clock before the cache that uses
  // it.
  std::function<Clock::time_point()> function() {
    return [this] { return now(); };
  }

 private:
  std::atomic<Clock::rep> ticks_{1'000'000'000};
};

using StringCache = WeightedCache<std::string, std::string>;

// Only the value's length counts; the key adds no weight.
StringCache::Weigher by_length() {
  return [](const std::string&, const std::string& value) {
    return static_cast<std::uint32_t>(value.size());
  };
}

TEST(WeightedCache, CountBoundEvictsTheLeastRecentlyUsed) {
  // Without a weigher each entry weighs 1, so the bound of 3 is a number of entries and both sizes
  // below agree.
  WeightedCache<int, int> cache({.max_weight = 3});
  cache.insert(1, 10);
  cache.insert(2, 20);
  cache.insert(3, 30);
  EXPECT_EQ(cache.get(1), 10);  // 2 is now the least recently used
  cache.insert(4, 40);
  EXPECT_EQ(cache.entry_count(), 3u);
  EXPECT_EQ(cache.weighted_size(), 3u);
  EXPECT_FALSE(cache.get(2).has_value());
  EXPECT_EQ(cache.get(1), 10);
  EXPECT_EQ(cache.get(3), 30);
  EXPECT_EQ(cache.get(4), 40);
}

TEST(WeightedCache, WeightBoundReplaceRemoveAndInvalidate) {
  StringCache cache({.max_weight = 10, .weigher = by_length()});
  cache.insert("a", "aaaa");
  cache.insert("b", "bbbb");
  EXPECT_EQ(cache.weighted_size(), 8u);
  cache.insert("a", "a");  // replacing gives the old weight back
  EXPECT_EQ(cache.weighted_size(), 5u);
  EXPECT_EQ(cache.get("a"), "a");
  cache.insert("c", "cccccc");  // 11 > 10: the least recently used ("b") goes
  EXPECT_FALSE(cache.get("b").has_value());
  EXPECT_EQ(cache.weighted_size(), 7u);

  EXPECT_EQ(cache.remove("a"), "a");
  EXPECT_FALSE(cache.remove("a").has_value());
  EXPECT_EQ(cache.weighted_size(), 6u);
  EXPECT_EQ(cache.entry_count(), 1u);

  // 6 + 2 = 8 still fits the bound of 10, so "c" is present until invalidate_all, and the miss
  // below is due to that call and not to eviction.
  cache.insert("d", "dd");
  cache.invalidate_all();
  EXPECT_EQ(cache.entry_count(), 0u);
  EXPECT_EQ(cache.weighted_size(), 0u);
  EXPECT_FALSE(cache.get("c").has_value());
}

// String keys looked up by views, as a transparent hash and equality allow.
struct ViewHash {
  using is_transparent = void;
  // Strings and views both arrive here as views, so equal text hashes alike in either form, which
  // a lookup by view depends on.
  std::size_t operator()(std::string_view key) const noexcept {
    return std::hash<std::string_view>{}(key);
  }
};

TEST(WeightedCache, TransparentKeysAreLookedUpWithoutAKeyMadeForThem) {
  FakeClock clock;
  WeightedCache<std::string, int, ViewHash, std::equal_to<>> cache(
      {.max_weight = 10, .time_to_live = 10s, .now = clock.function()});
  static_assert(decltype(cache)::kTransparent && !StringCache::kTransparent);
  cache.insert("page", 1);
  cache.insert("pages", 2);
  const std::string text = "pages";
  // This view reads "page" but the buffer goes on with "s", so a lookup that ignored the view's
  // length would find "pages" and give 2.
  EXPECT_EQ(cache.get(std::string_view(text).substr(0, 4)), 1);
  EXPECT_EQ(cache.get(std::string_view(text)), 2);
  EXPECT_FALSE(cache.get(std::string_view("pag")).has_value());
  EXPECT_EQ(cache.remove(std::string_view(text)), 2);
  EXPECT_FALSE(cache.get(std::string("pages")).has_value());
  clock.advance(10s);
  // The age now equals the time to live, which already counts as expired: remove gives nothing
  // back, yet the entry is gone from the count.
  EXPECT_FALSE(cache.remove(std::string_view("page")).has_value());
  EXPECT_EQ(cache.entry_count(), 0u);
}

TEST(WeightedCache, AnEntryHeavierThanTheBoundIsKeptAlone) {
  StringCache cache({.max_weight = 10, .weigher = by_length()});
  cache.insert("small", "xx");
  // 2 + 25 = 27 is over 10, so "small" is evicted; "huge" stays although it breaks the bound by
  // itself.
  cache.insert("huge", std::string(25, 'h'));
  EXPECT_EQ(cache.entry_count(), 1u);
  EXPECT_EQ(cache.get("huge")->size(), 25u);
  EXPECT_FALSE(cache.get("small").has_value());
  // The next insertion evicts it rather than exceeding the bound further.
  cache.insert("next", "nnn");
  EXPECT_EQ(cache.entry_count(), 1u);
  EXPECT_EQ(cache.weighted_size(), 3u);
  EXPECT_FALSE(cache.get("huge").has_value());
}

TEST(WeightedCache, TimeToLiveCountsFromInsertion) {
  FakeClock clock;
  WeightedCache<int, int> cache(
      {.max_weight = 100, .time_to_live = 1800s, .now = clock.function()});
  cache.insert(1, 1);
  clock.advance(1000s);
  cache.insert(2, 2);
  EXPECT_EQ(cache.get(1), 1);  // a use does not extend a time to live
  // Entry 1 is now 1799 s old and still valid; one second more makes it 1800 s, the limit itself,
  // and it is gone. Entry 2 is then only 800 s old.
  clock.advance(799s);
  EXPECT_EQ(cache.get(1), 1);
  clock.advance(1s);
  EXPECT_FALSE(cache.get(1).has_value());
  EXPECT_EQ(cache.get(2), 2);
  // Entry 2 reaches 1800 s as well. The zero count below shows that expired entries are dropped,
  // not just hidden from get.
  clock.advance(1000s);
  EXPECT_FALSE(cache.get(2).has_value());
  EXPECT_EQ(cache.entry_count(), 0u);
}

TEST(WeightedCache, TimeToIdleCountsFromLastUse) {
  FakeClock clock;
  WeightedCache<int, int> cache({.max_weight = 100, .time_to_idle = 300s, .now = clock.function()});
  cache.insert(1, 1);
  cache.insert(2, 2);
  // Entry 1 is never idle for more than 200 s, while entry 2 goes unused for the whole 1000 s.
  for (int i = 0; i < 5; ++i) {
    clock.advance(200s);
    EXPECT_EQ(cache.get(1), 1);  // kept alive by use, long past 300 s after insertion
  }
  EXPECT_FALSE(cache.get(2).has_value());
  // Exactly 300 s without use is enough to expire.
  clock.advance(300s);
  EXPECT_FALSE(cache.get(1).has_value());
}

TEST(WeightedCache, ExpiredEntriesAreSweptByInsertions) {
  FakeClock clock;
  StringCache cache(
      {.max_weight = 1000, .weigher = by_length(), .time_to_idle = 10s, .now = clock.function()});
  // 50 entries of 10 make 500, half the bound, so what clears them later is their age and not a
  // lack of room.
  for (int i = 0; i < 50; ++i) cache.insert("old" + std::to_string(i), std::string(10, 'o'));
  EXPECT_EQ(cache.weighted_size(), 500u);
  clock.advance(11s);
  cache.insert("new", "n");
  // Nobody asked for the old entries again, yet their weight is free.
  EXPECT_EQ(cache.entry_count(), 1u);
  EXPECT_EQ(cache.weighted_size(), 1u);
}

// Values weigh 1 to 400, so none exceeds the bound of 4096 alone and the exception for a single
// heavy entry can't apply. With 2000 keys the writers offer far more than fits, which keeps
// eviction busy throughout.
TEST(WeightedCache, WeightNeverExceedsTheBoundUnderConcurrentInsertions) {
  constexpr std::uint64_t kBound = 4096;
  WeightedCache<int, std::shared_ptr<std::string>> cache(
      {.max_weight = kBound, .weigher = [](const int&, const std::shared_ptr<std::string>& v) {
         return static_cast<std::uint32_t>(v->size());
       }});
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> most{0};
  std::thread watcher([&] {
    while (!stop) {
      const std::uint64_t size = cache.weighted_size();
      if (size > most) most = size;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&cache, &most, t] {
      std::minstd_rand random(t);
      for (int i = 0; i < 20000; ++i) {
        const int key = static_cast<int>(random() % 2000);
        // Every third step reads instead, so the order of use changes while other threads insert
        // and evict.
        if (i % 3 == 0) {
          (void)cache.get(key);
          continue;
        }
        cache.insert(key, std::make_shared<std::string>(1 + random() % 400, 'x'));
        const std::uint64_t size = cache.weighted_size();
        if (size > most) most = size;
      }
    });
  }
  for (auto& writer : writers) writer.join();
  // Set only after the writers are done, so the watcher samples during the whole run.
  stop = true;
  watcher.join();
  EXPECT_LE(most.load(), kBound);
  // Rules out a cache that keeps to the bound by holding nothing.
  EXPECT_GT(cache.entry_count(), 0u);
  // The books balance: emptying the cache leaves no weight behind.
  cache.invalidate_all();
  EXPECT_EQ(cache.weighted_size(), 0u);
  EXPECT_EQ(cache.entry_count(), 0u);
}

TEST(WeightedCache, ConcurrentMissesShareOneLoad) {
  WeightedCache<std::string, int> cache({.max_weight = 10});
  std::atomic<int> loads{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> callers;
  // Sized up front, so each thread writes its own element and the vector never reallocates. The
  // elements start as the value 0, so a 7 must have come from the call.
  std::vector<std::expected<int, std::string>> results(8);
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      results[t] = cache.get_or_insert_with("key", [&]() -> std::expected<int, std::string> {
        ++loads;
        // Keeps the load running long enough for the other callers, released together by go, to
        // arrive while it is under way. One that comes later finds the cached value, so the count
        // is 1 either way.
        std::this_thread::sleep_for(50ms);
        return 7;
      });
    });
  }
  go = true;
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(loads.load(), 1);
  for (const auto& result : results) EXPECT_EQ(result, 7);
  EXPECT_EQ(cache.get("key"), 7);

  // A failed load is handed to its callers but not cached.
  auto failed = cache.get_or_insert_with(
      "bad", []() -> std::expected<int, std::string> { return std::unexpected("no such file"); });
  EXPECT_EQ(failed, std::unexpected(std::string("no such file")));
  EXPECT_FALSE(cache.get("bad").has_value());
  auto retried =
      cache.get_or_insert_with("bad", []() -> std::expected<int, std::string> { return 1; });
  // The loader had to run again to give 1, so the earlier error was not remembered for this key.
  EXPECT_EQ(retried, 1);
}

}  // namespace
}  // namespace tolvane::platform::cache
