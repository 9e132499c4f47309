// The preloads over fake pages (real JPEG bytes, latency and counts from the fake provider) and
// the generator's pages with white side margins.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/services/reader_service.hpp"
#include "core/testing/reader_service_fixture.hpp"

namespace tolvane::core::services {
namespace {

using domain::testing::FakeProvider;
using infrastructure::layout::PageEntry;
using platform::runtime::Task;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::file_bytes;
using ::testing::IsEmpty;
using testing::kComics;
using testing::ReaderServiceTest;

using namespace std::chrono_literals;

// These tests run the reader service's two page preloads, preload_images and prefetch_pages, and
// its layout against providers that count and delay reads. Each test registers pages under its own
// scheme, runs operations to the end or spawns and cancels them, then compares results, read
// counts, caches and free permits. Because a provider's counters last for the whole test, checks
// either take a difference of counts or use a fresh scheme.
std::vector<std::uint32_t> indexes_of(const std::vector<PageMargins>& margins) {
  std::vector<std::uint32_t> indexes;
  for (const PageMargins& page : margins) indexes.push_back(page.index);
  return indexes;
}

// Turns page entries into the plain URI list that preload_images takes, keeping their order.
std::vector<std::string> uris_of(const std::vector<PageEntry>& pages) {
  std::vector<std::string> uris;
  for (const PageEntry& page : pages) uris.push_back(page.uri);
  return uris;
}

// Adds providers that tests can still inspect after the registry has taken ownership of them.
class PreloadTest : public ReaderServiceTest {
 protected:
  // A provider of its own under `scheme` holding `count` real pages "/c/000.jpg" ..., each
  // operation waiting `latency`; the pages' entries, in order.
  std::vector<PageEntry> pages_on(const std::string& scheme, int count,
                                  std::chrono::milliseconds latency) {
    auto owned = std::make_unique<FakeProvider>(scheme);
    // The reference is taken before the move; moving the unique_ptr hands over ownership but
    // leaves the object where it is, so the reference stays good.
    FakeProvider& provider = *owned;
    registry_->register_provider(std::move(owned));
    providers_[scheme] = &provider;
    std::vector<PageEntry> pages;
    for (int page = 0; page < count; ++page) {
      const std::string path = fmt::format("/c/{:03}.jpg", page);
      // Every page gets the same JPEG bytes, so only the URI tells pages apart in the caches and
      // counters.
      provider.add_file(path, page_bytes_);
      provider.set_latency(path, latency);
      pages.push_back(
          PageEntry{.uri = scheme + ":" + path, .index = static_cast<std::uint32_t>(page)});
    }
    return pages;
  }

  // Only schemes registered through pages_on are known here; for another one, at() throws.
  FakeProvider& provider(const std::string& scheme) { return *providers_.at(scheme); }

  // Waits (at most 10 s) until every page is in the decoded-image cache.
  bool all_decoded(const std::vector<PageEntry>& pages) {
    // A steady clock keeps the limit unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      bool all = true;
      // Once one page is missing, the && skips the lookups for the rest of that pass.
      for (const PageEntry& page : pages) all = all && service_.image_cache()->get(page.uri);
      if (all) return true;
      // Checked after the pass, so pages that arrive just before the deadline still count, and a
      // page that never decodes fails the test instead of hanging it.
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
  }

  const std::vector<std::uint8_t> page_bytes_ = file_bytes(kComics + "/images/001.jpg");
  // Non-owning pointers, usable only while the registry keeps the providers alive.
  std::map<std::string, FakeProvider*> providers_;
};

// One prefetch call and the page indexes it must return, in order. The window is centre - radius
// to centre + radius, cut to the list: with ten pages, centre 1 and radius 3 give 0 to 4, and
// centre 10 and radius 1 give only 9. The largest radius must not wrap around.
struct WindowCase {
  std::uint32_t centre;
  std::uint32_t radius;
  std::vector<std::uint32_t> indexes;
};

TEST_F(PreloadTest, PrefetchWindows) {
  const std::vector<PageEntry> pages = pages_on("w", 10, 0ms);
  const std::vector<WindowCase> cases = {
      {5, 0, {5}},
      {1, 3, {0, 1, 2, 3, 4}},
      {12, 1, {}},
      {10, 1, {9}},
      {0, 9, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {4, 0xffffffff, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const WindowCase& row : cases) {
    SCOPED_TRACE(fmt::format("centre {} radius {}", row.centre, row.radius));
    // The counter keeps growing across rows, so each row compares only its own increase.
    const std::size_t opened = provider("w").total_calls();
    EXPECT_EQ(indexes_of(run(service_.prefetch_pages(pages, row.centre, row.radius))), row.indexes);
    // One read of each page of the window, and none beyond it.
    EXPECT_EQ(provider("w").total_calls() - opened, row.indexes.size());
  }
  // The pages decoded, each read even though its image was cached.
  EXPECT_TRUE(service_.image_cache()->get("w:/c/009.jpg"));
  // Page 9 lies in three of the windows: centre 10 radius 1, centre 0 radius 9, and the one with
  // the largest radius.
  EXPECT_EQ(provider("w").calls("/c/009.jpg"), 3U);
  // Prefetching leaves the raw bytes out of the page cache, unlike preload_images.
  EXPECT_EQ(service_.page_cache()->entry_count(), 0U);
}

TEST_F(PreloadTest, PagesThatCannotBeReadAreLeftOut) {
  // The fourth of ten pages missing: nine results, skipping it.
  std::vector<PageEntry> pages = pages_on("m", 10, 0ms);
  pages[3].uri = "m:/c/missing.jpg";
  EXPECT_THAT(indexes_of(run(service_.prefetch_pages(pages, 0, 9))),
              ElementsAre(0, 1, 2, 4, 5, 6, 7, 8, 9));
  // Neither is a text that is no URI, nor a page that does not decode.
  pages[5].uri = "not a uri";
  provider("m").add_file("/c/text.jpg", testing::bytes_of("no image"));
  pages[7].uri = "m:/c/text.jpg";
  // Centre 4 with radius 5 covers all ten pages; 3 is still missing from above, and 5 and 7 now
  // fail too, which leaves seven.
  EXPECT_THAT(indexes_of(run(service_.prefetch_pages(pages, 4, 5))),
              ElementsAre(0, 1, 2, 4, 6, 8, 9));

  // Preloads skip them silently, and an empty list starts nothing.
  run(service_.preload_images({"m:/c/missing.jpg", "m:/c/text.jpg", "not a uri", "m:/c/001.jpg"}));
  EXPECT_TRUE(service_.image_cache()->get("m:/c/001.jpg"));
  const std::size_t calls = provider("m").total_calls();
  run(service_.preload_images({}));
  EXPECT_EQ(provider("m").total_calls(), calls);
}

TEST_F(PreloadTest, MarginsOfRealPages) {
  std::vector<PageEntry> pages;
  for (int page = 1; page <= 4; ++page) {
    pages.push_back(PageEntry{.uri = fmt::format("local:{}/fill/facing/{:03}.jpg", kComics, page)});
  }
  const std::vector<PageMargins> margins = run(service_.prefetch_pages(pages, 0, 3));
  // The entries were built without an index, so the numbers 0 to 3 come from positions in the
  // list.
  ASSERT_THAT(indexes_of(margins), ElementsAre(0, 1, 2, 3));
  // Asserted, not expected, because the lines below dereference both optionals.
  ASSERT_TRUE(margins[1].margins && margins[2].margins);
  // The second and third pages have their white margin on opposite sides, so a left and right
  // mix-up would show.
  EXPECT_GT(margins[1].margins->right, 0.2);
  EXPECT_EQ(margins[1].margins->left, 0.0);
  EXPECT_GT(margins[2].margins->left, 0.2);
  EXPECT_EQ(margins[2].margins->right, 0.0);
  // A page without side margins is in the result all the same.
  EXPECT_TRUE(!margins[0].margins || margins[0].margins->left == margins[0].margins->right);
}

TEST_F(PreloadTest, ThreeAtATimePerLimitTheLimitsApart) {
  // The 30 ms latency makes reads overlap, so the peak reaches the limit; equality checks both
  // that it is not exceeded and that it is fully used.
  const std::vector<PageEntry> preloaded = pages_on("pre", 12, 30ms);
  run(service_.preload_images(uris_of(preloaded)));
  EXPECT_EQ(provider("pre").most_in_flight(), ReaderService::kPreloadPermits);
  EXPECT_TRUE(all_decoded(preloaded));

  const std::vector<PageEntry> prefetched = pages_on("pf", 12, 30ms);
  EXPECT_EQ(run(service_.prefetch_pages(prefetched, 0, 11)).size(), 12U);
  EXPECT_EQ(provider("pf").most_in_flight(), ReaderService::kPrefetchPermits);

  // Both at once on one provider: neither waits for the other's permits.
  const std::vector<PageEntry> both = pages_on("both", 24, 30ms);
  const std::vector<PageEntry> first(both.begin(), both.begin() + 12);
  auto preload = runtime_->spawn(service_.preload_images(uris_of(first)));
  // Centre 18 with radius 6 spans 12 to 24, cut to 23: twelve pages, none shared with the
  // preload's 0 to 11.
  auto prefetch = runtime_->spawn(service_.prefetch_pages(both, 18, 6));
  ASSERT_TRUE(preload.wait().has_value());
  ASSERT_EQ(prefetch.wait()->size(), 12U);
  EXPECT_EQ(provider("both").most_in_flight(),
            ReaderService::kPreloadPermits + ReaderService::kPrefetchPermits);
  // Every permit must be back once the work is done, or later calls would have fewer to use.
  EXPECT_EQ(service_.preload_limit()->available(), ReaderService::kPreloadPermits);
  EXPECT_EQ(service_.prefetch_limit()->available(), ReaderService::kPrefetchPermits);
}

// Each operation spawned from a task, before it first suspends, spawns its own tasks.
Task<std::size_t> spawned_from_a_task(const ReaderService* service, std::vector<PageEntry> pages,
                                      domain::entities::Comic comic) {
  auto* runtime = platform::runtime::Runtime::current();
  auto preload = runtime->spawn(service->preload_images(uris_of(pages)));
  auto prefetch = runtime->spawn(service->prefetch_pages(pages, 0, 3));
  auto layout = runtime->spawn(service->get_layout(comic, "", {.auto_page_fill = true}));
  if (!co_await preload.join()) co_return 0;
  auto margins = co_await prefetch.join();
  auto laid_out = co_await layout.join();
  // Four margins plus four laid-out pages make the 8 the test expects; a failed operation gives 0
  // instead.
  co_return margins&& laid_out ? margins->size() + laid_out->pages.size() : 0;
}

TEST_F(PreloadTest, OperationsSpawnedFromATaskRun) {
  const std::vector<PageEntry> pages = pages_on("t", 4, 0ms);
  const auto share = add_source("t:/c", domain::entities::SourceType::Smb, std::nullopt);
  EXPECT_EQ(run(spawned_from_a_task(&service_, pages, add_comic(share, ""))), 8U);
}

TEST_F(PreloadTest, ACancelledCallersPageTasksFinishAndFillTheCache) {
  const std::vector<PageEntry> preloaded = pages_on("pre", 6, 100ms);
  const std::vector<PageEntry> prefetched = pages_on("pf", 6, 100ms);
  auto preload = runtime_->spawn(service_.preload_images(uris_of(preloaded)));
  auto prefetch = runtime_->spawn(service_.prefetch_pages(prefetched, 0, 5));
  // Cancelling before both have started reading would test operations that never spawned a page
  // task.
  while (provider("pre").total_calls() == 0 || provider("pf").total_calls() == 0) {
    std::this_thread::sleep_for(1ms);
  }
  preload.cancel();
  prefetch.cancel();
  EXPECT_EQ(preload.wait().error().message, "task cancelled");
  EXPECT_EQ(prefetch.wait().error().message, "task cancelled");
  EXPECT_TRUE(all_decoded(preloaded));
  EXPECT_TRUE(all_decoded(prefetched));
  // Both preloads decode their pages, but only preload_images also keeps the raw bytes.
  EXPECT_TRUE(service_.page_cache()->get("pre:/c/005.jpg"));
  EXPECT_FALSE(service_.page_cache()->get("pf:/c/005.jpg"));
}

TEST_F(PreloadTest, ACancelledLayoutsHeaderTasksEndAndNothingIsCached) {
  const domain::entities::Source share =
      add_source("slow:/c", domain::entities::SourceType::Smb, std::nullopt);
  (void)pages_on("slow", 40, 50ms);
  const domain::entities::Comic comic = add_comic(share, "");
  auto layout = runtime_->spawn(service_.get_layout(comic, "", {}));
  while (provider("slow").header_limits().empty()) std::this_thread::sleep_for(1ms);
  layout.cancel();
  EXPECT_FALSE(layout.wait().has_value());
  // One 10 s deadline is shared by both waits below.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // All 40 headers are still read after the cancel, because the header tasks run on without the
  // layout that spawned them.
  while (provider("slow").header_limits().size() < 40 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(provider("slow").header_limits().size(), 40U);
  // Permits are waited for separately, since a recorded header read does not prove that its task
  // has given its permit back.
  while (service_.probe_limit()->available() < ReaderService::kProbePermits &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(service_.probe_limit()->available(), ReaderService::kProbePermits);
  // The cancelled layout never reached a result, so no partial one may be stored for a later call
  // to find.
  EXPECT_EQ(service_.layout_cache()->entry_count(), 0U);
}

}  // namespace
}  // namespace tolvane::core::services
