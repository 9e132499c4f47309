#include "domain/vfs/vfs_cache.hpp"

#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace tolvane::domain::vfs {
namespace {

using namespace std::chrono_literals;

// A parsed container stand-in: a shared value with a size.
struct Parsed {
  std::shared_ptr<const std::string> name;
  std::uint32_t weight = 0;
};

Parsed parsed(std::string name, std::uint32_t weight) {
  return Parsed{std::make_shared<const std::string>(std::move(name)), weight};
}

VfsUri archive(std::string path) {
  return VfsUri{"local", std::move(path)};
}

// A clock the test moves by hand.
struct ManualClock {
  std::shared_ptr<std::atomic<std::int64_t>> seconds =
      std::make_shared<std::atomic<std::int64_t>>(0);
  [[nodiscard]] std::function<VfsCache<Parsed>::Clock::time_point()> reader() const {
    return [seconds = seconds] {
      return VfsCache<Parsed>::Clock::time_point(std::chrono::seconds(seconds->load()));
    };
  }
  void advance(std::chrono::seconds by) { seconds->fetch_add(by.count()); }
};

VfsCache<Parsed> make_cache(std::uint64_t max_weight, const ManualClock& clock) {
  return VfsCache<Parsed>({
      .max_weight = max_weight,
      .weigher = [](const Parsed& value) { return value.weight; },
      .time_to_live = 1800s,
      .now = clock.reader(),
  });
}

TEST(VfsCache, EntriesExpireAFixedTimeAfterInsertionEvenWhenUsed) {
  ManualClock clock;
  auto cache = make_cache(1000, clock);
  cache.insert(archive("/a.cbz"), parsed("a", 10));
  clock.advance(1000s);
  cache.insert(archive("/b.cbz"), parsed("b", 10));
  for (int i = 0; i < 7; ++i) {
    clock.advance(114s);
    ASSERT_TRUE(cache.get(archive("/a.cbz")).has_value()) << i;
  }
  clock.advance(2s);  // 1800 s after a's insertion: gone, though it was read just before
  EXPECT_FALSE(cache.get(archive("/a.cbz")).has_value());
  EXPECT_EQ(*cache.get(archive("/b.cbz"))->name, "b");
  // Inserting again starts a new lifetime.
  cache.insert(archive("/a.cbz"), parsed("a2", 10));
  clock.advance(1799s);
  EXPECT_EQ(*cache.get(archive("/a.cbz"))->name, "a2");
  EXPECT_FALSE(cache.get(archive("/b.cbz")).has_value());
}

TEST(VfsCache, WeightIsBoundedAndAnOverweightEntryIsKeptAlone) {
  ManualClock clock;
  auto cache = make_cache(100, clock);
  for (int i = 0; i < 10; ++i) cache.insert(archive("/" + std::to_string(i)), parsed("small", 30));
  EXPECT_LE(cache.weighted_size(), 100u);
  EXPECT_EQ(cache.entry_count(), 3u);
  EXPECT_TRUE(cache.get(archive("/9")).has_value());

  cache.insert(archive("/huge.cbz"), parsed("huge", 250));
  EXPECT_EQ(cache.entry_count(), 1u);
  EXPECT_EQ(*cache.get(archive("/huge.cbz"))->name, "huge");
  // The next insertion makes room by evicting it.
  cache.insert(archive("/next.cbz"), parsed("next", 30));
  EXPECT_FALSE(cache.get(archive("/huge.cbz")).has_value());
  EXPECT_EQ(cache.weighted_size(), 30u);
}

TEST(VfsCache, RemoveTakesTheEntryOut) {
  ManualClock clock;
  auto cache = make_cache(100, clock);
  cache.insert(archive("/a.cbz"), parsed("a", 10));
  auto removed = cache.remove(archive("/a.cbz"));
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(*removed->name, "a");
  EXPECT_FALSE(cache.get(archive("/a.cbz")).has_value());
  EXPECT_FALSE(cache.remove(archive("/a.cbz")).has_value());
  EXPECT_EQ(cache.weighted_size(), 0u);
  // Keys are whole URIs: the same path under another scheme is another entry.
  cache.insert(archive("/x"), parsed("local", 1));
  EXPECT_FALSE(cache.get(VfsUri{"smb", "/x"}).has_value());
}

TEST(VfsCache, ABorrowedUriFindsTheEntryOfItsUri) {
  ManualClock clock;
  auto cache = make_cache(100, clock);
  cache.insert(archive("/a.cbz"), parsed("a", 10));
  const std::string text = "local:/a.cbz";
  auto found = cache.get(VfsUriView{std::string_view(text).substr(0, 5),
                                    std::string_view(text).substr(6)});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found->name, "a");
  EXPECT_FALSE(cache.get(VfsUriView{"smb", "/a.cbz"}).has_value());
  // Expiry holds for borrowed lookups too.
  clock.advance(1800s);
  EXPECT_FALSE(cache.get(VfsUriView{"local", "/a.cbz"}).has_value());
}

}  // namespace
}  // namespace tolvane::domain::vfs
