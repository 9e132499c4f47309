// Page layouts over the comic generator's folders, CBZ files and nested ZIPs, the real ZIP
// provider and password service, and the fake provider where a test needs an ordered location,
// failures, latency or counts.

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/services/password_service.hpp"
#include "core/services/reader_service.hpp"
#include "core/testing/reader_service_fixture.hpp"
#include "core/testing/scripted_prompt_handler.hpp"
#include "persistence/repositories/archive_password_repository.hpp"
#include "platform/logging/log_capture.hpp"

namespace tolvane::core::services {
namespace {

using domain::entities::Comic;
using domain::entities::Source;
using domain::entities::SourceType;
using domain::testing::FakeProvider;
using domain::vfs::VfsError;
using domain::vfs::VfsUri;
using infrastructure::layout::BookLayout;
using infrastructure::layout::PageEntry;
using platform::logging::LogCapture;
using platform::runtime::Task;
using testing::bytes_of;
using ::testing::Each;
using ::testing::ElementsAre;
using testing::file_bytes;
using testing::kComics;
using testing::ReaderServiceTest;

using namespace std::chrono_literals;

constexpr double kNarrow = 60.0 / 90.0;

// "local:" and the generator's file at `path`.
std::string local_page(const std::string& path) {
  return "local:" + kComics + "/" + path;
}
// The member `member` of the generator's archive at `archive`.
std::string zip_page(const std::string& archive, const std::string& member) {
  return "zip:local:" + kComics + "/" + archive + "!/" + member;
}

std::vector<std::string> uris_of(const BookLayout& layout) {
  std::vector<std::string> uris;
  for (const PageEntry& page : layout.pages) uris.push_back(page.uri);
  return uris;
}
std::vector<std::uint32_t> spreads_of(const BookLayout& layout) {
  std::vector<std::uint32_t> spreads;
  for (const PageEntry& page : layout.pages) spreads.push_back(page.spread);
  return spreads;
}
std::vector<double> aspects_of(const BookLayout& layout) {
  std::vector<double> aspects;
  for (const PageEntry& page : layout.pages) aspects.push_back(page.aspect);
  return aspects;
}

// The indexes 0 to n - 1.
std::vector<std::uint32_t> positions(std::size_t n) {
  std::vector<std::uint32_t> indexes(n);
  for (std::size_t i = 0; i < n; ++i) indexes[i] = static_cast<std::uint32_t>(i);
  return indexes;
}
std::vector<std::uint32_t> indexes_of(const BookLayout& layout) {
  std::vector<std::uint32_t> indexes;
  for (const PageEntry& page : layout.pages) indexes.push_back(page.index);
  return indexes;
}

class LayoutTest : public ReaderServiceTest {
 protected:
  BookLayout layout(const Comic& comic, std::string chapter, LayoutSwitches switches = {}) {
    return run(service_.get_layout(comic, std::move(chapter), switches));
  }

  // The library's comic at `relative_path`, added on first use.
  const Comic& comic_at(const std::string& relative_path) {
    auto found = comics_by_path_.find(relative_path);
    if (found == comics_by_path_.end()) {
      found = comics_by_path_.emplace(relative_path, add_comic(library_, relative_path)).first;
    }
    return found->second;
  }

  std::map<std::string, Comic> comics_by_path_;

  const std::vector<std::uint8_t> page_bytes_ = file_bytes(kComics + "/images/001.jpg");
};

struct LayoutCase {
  const char* comic;
  const char* chapter;
  std::vector<std::string> pages;
  std::vector<std::uint32_t> spreads;
  // A line the case must log.
  const char* logged;
};

TEST_F(LayoutTest, ChaptersOfTheGeneratorsComics) {
  const std::vector<LayoutCase> cases = {
      // Natural order: 1, 2, 10; the wide 10 stands alone.
      {"layout",
       "numbers",
       {local_page("layout/numbers/1.jpg"), local_page("layout/numbers/2.jpg"),
        local_page("layout/numbers/10.jpg")},
       {0, 0, 1},
       "collect_images got 3 image headers from local:"},
      // Sub-folders b and a: every page, sorted by URI text, so a's come first.
      {"layout",
       "nested",
       {local_page("layout/nested/a/001.jpg"), local_page("layout/nested/a/002.jpg"),
        local_page("layout/nested/b/001.jpg"), local_page("layout/nested/b/002.jpg")},
       {0, 0, 1, 1},
       "image_uris=0 subdir_uris=2"},
      // A ZIP inside the chapter folder joins it; the text file beside it does not.
      {"layout",
       "zipped",
       {local_page("layout/zipped/001.jpg"), zip_page("layout/zipped/extra.zip", "001.jpg"),
        zip_page("layout/zipped/extra.zip", "002.jpg")},
       {0, 0, 1},
       "image_uris=1 subdir_uris=1"},
      // The empty chapter is the root, a folder or an archive.
      {"images",
       "",
       {local_page("images/001.jpg"), local_page("images/002.jpg")},
       {0, 0},
       "get_layout current_uri=local:"},
      {"archives/pages.cbz",
       "",
       {zip_page("archives/pages.cbz", "001.jpg"), zip_page("archives/pages.cbz", "002.jpg")},
       {0, 0},
       "collect_images initial_uri=zip:local:"},
      // The root's three pages, the ZIP of no page beside them adding none.
      {"boxes/Root Pages.cbz",
       "",
       {zip_page("boxes/Root Pages.cbz", "001.jpg"), zip_page("boxes/Root Pages.cbz", "002.jpg"),
        zip_page("boxes/Root Pages.cbz", "003.jpg")},
       {0, 0, 1},
       "collect_images got 3 image headers from zip:local:"},
      // A folder inside an archive, and a container file inside a wrapper folder.
      {"archives/chapters.cbz",
       "ch 10",
       {zip_page("archives/chapters.cbz", "ch 10/001.jpg")},
       {0},
       "Collected 1 images for chapter 'ch 10'"},
      {"wrapped",
       "Series/c2.cbz",
       {zip_page("wrapped/Series/c2.cbz", "001.jpg"), zip_page("wrapped/Series/c2.cbz", "002.jpg")},
       {0, 0},
       "get_layout current_uri=local:"},
      // Nothing found: the empty layout (cached, see below).
      {"empty", "", {}, {}, "collect_images: no images found under local:"},
      // A name that is no entry, and a trailing '/' whose empty last part matches nothing.
      {"layout", "missing", {}, {}, "chapter part not found: missing"},
      {"layout",
       "numbers/",
       {},
       {},
       "ERROR tolvane_core::services::reader_service: chapter part not found: "},
  };
  for (const LayoutCase& row : cases) {
    SCOPED_TRACE(fmt::format("{} / {}", row.comic, row.chapter));
    LogCapture log("debug");
    const BookLayout got = layout(comic_at(row.comic), row.chapter);
    EXPECT_EQ(uris_of(got), row.pages);
    EXPECT_EQ(indexes_of(got), positions(row.pages.size()));
    EXPECT_EQ(spreads_of(got), row.spreads);
    EXPECT_EQ(got.spread_count, row.spreads.empty() ? 0 : row.spreads.back() + 1);
    EXPECT_TRUE(log.contains(row.logged)) << ::testing::PrintToString(log.lines());
  }
}

TEST_F(LayoutTest, AspectsComeFromTheFirst8192Bytes) {
  const BookLayout numbers = layout(add_comic(library_, "layout"), "numbers");
  EXPECT_THAT(aspects_of(numbers), ElementsAre(kNarrow, kNarrow, 2.0));

  // Fake pages: a real page, one that does not read (logged), one that is no image (not
  // logged): the last two stay with aspect 0.0 and pair like narrow pages.
  const Source share = add_source("fake:/share", SourceType::Smb, std::nullopt);
  fake_.add_file("/share/ch/1.jpg", page_bytes_);
  fake_.add_file("/share/ch/2.jpg", page_bytes_);
  fake_.fail("/share/ch/2.jpg", VfsError::not_found("fake:/share/ch/2.jpg"));
  fake_.add_file("/share/ch/3.jpg", bytes_of("no image at all"));
  LogCapture log("debug");
  const BookLayout pages = layout(add_comic(share, "ch"), "");
  EXPECT_THAT(aspects_of(pages), ElementsAre(kNarrow, 0.0, 0.0));
  EXPECT_THAT(spreads_of(pages), ElementsAre(0, 0, 1));
  EXPECT_THAT(fake_.header_limits(), Each(kPageHeaderBytes));
  EXPECT_EQ(log.count("collect_images: read_header failed for "), 1U);
  EXPECT_TRUE(
      log.contains("collect_images: read_header failed for fake:/share/ch/2.jpg: URI not found"));
}

TEST_F(LayoutTest, OneOrderedLocationKeepsItsOrderASecondSortsAll) {
  auto book_owned = std::make_unique<FakeProvider>("book", /*preserves_order=*/true);
  FakeProvider& book = *book_owned;
  registry_->register_provider(std::move(book_owned));
  const Source shelf = add_source("book:/shelf", SourceType::Smb, std::nullopt);
  for (const char* name : {"p10.jpg", "p2.jpg", "cover.jpg"}) {
    book.add_file(fmt::format("/shelf/one/{}", name), page_bytes_);
    book.add_file(fmt::format("/shelf/two/{}", name), page_bytes_);
  }
  book.add_file("/shelf/two/extra/p1.jpg", page_bytes_);

  EXPECT_THAT(uris_of(layout(add_comic(shelf, "one"), "")),
              ElementsAre("book:/shelf/one/p10.jpg", "book:/shelf/one/p2.jpg",
                          "book:/shelf/one/cover.jpg"));
  EXPECT_THAT(uris_of(layout(add_comic(shelf, "two"), "")),
              ElementsAre("book:/shelf/two/cover.jpg", "book:/shelf/two/extra/p1.jpg",
                          "book:/shelf/two/p2.jpg", "book:/shelf/two/p10.jpg"));
}

TEST_F(LayoutTest, OtherFilesAndFailedMetadataAreIgnored) {
  const Source share = add_source("fake:/share", SourceType::Smb, std::nullopt);
  fake_.add_file("/share/ch/001.jpg", page_bytes_);
  fake_.add_file("/share/ch/notes.txt", bytes_of("text"));
  fake_.add_file("/share/ch/README", bytes_of("text"));
  fake_.add_dir("/share/ch/hidden");
  fake_.add_file("/share/ch/hidden/002.jpg", page_bytes_);
  fake_.fail("/share/ch/hidden", VfsError::permission_denied("fake:/share/ch/hidden"));
  LogCapture log("debug");
  const Comic comic = add_comic(share, "ch");
  EXPECT_THAT(uris_of(layout(comic, "")), ElementsAre("fake:/share/ch/001.jpg"));
  EXPECT_TRUE(log.contains("collect_images fake:/share/ch image_uris=1 subdir_uris=0"));
  EXPECT_EQ(fake_.calls("/share/ch/hidden"), 1U);  // its metadata, nothing else
  // A layout of what could be read is a layout: cached.
  const std::size_t listings = fake_.calls("/share/ch");
  (void)layout(comic, "");
  EXPECT_EQ(fake_.calls("/share/ch"), listings);
}

TEST_F(LayoutTest, FailuresThatMayPassAreNotCached) {
  const Source share = add_source("fake:/share", SourceType::Smb, std::nullopt);
  fake_.add_file("/share/ch/001.jpg", page_bytes_);
  fake_.add_file("/share/ch/vol.cbz", bytes_of("unreachable"));
  fake_.fail("/share/ch/vol.cbz",
             VfsError::io(domain::vfs::IoError::other("share did not answer")));
  const Comic comic = add_comic(share, "");
  LogCapture log("debug");

  // A listing inside the chapter failed: the rest is shown, and asked again next time.
  for (int call = 1; call <= 2; ++call) {
    EXPECT_THAT(uris_of(layout(comic, "ch")), ElementsAre("fake:/share/ch/001.jpg"));
    EXPECT_EQ(fake_.calls("/share/ch"), static_cast<std::size_t>(call));
  }
  EXPECT_TRUE(log.contains("collect_images list error for zip:fake:/share/ch/vol.cbz!/: "));
  // A trailing '/' fails on its empty part, every time.
  for (int call = 1; call <= 2; ++call) {
    EXPECT_TRUE(layout(comic, "ch/").pages.empty());
    EXPECT_EQ(fake_.calls("/share/ch"), 2U + call);
  }
  // So does a root that does not list, and a comic whose source is gone.
  fake_.fail("/share", VfsError::not_found("fake:/share"));
  EXPECT_TRUE(layout(comic, "ch").pages.empty());
  EXPECT_TRUE(
      log.contains("ERROR tolvane_core::services::reader_service: list failed: URI not found"));
  EXPECT_TRUE(layout(Comic::create("gone", "", "orphan"), "").pages.empty());
  EXPECT_TRUE(log.contains(
      " WARN tolvane_core::services::reader_service: get_layout: resolve_uri returned None"));
  EXPECT_EQ(service_.layout_cache()->entry_count(), 0U);

  // A genuine "no pages" is cached.
  const Comic empty = add_comic(library_, "empty");
  EXPECT_TRUE(layout(empty, "").pages.empty());
  EXPECT_EQ(service_.layout_cache()->entry_count(), 1U);
}

TEST_F(LayoutTest, CacheKeysSwitchesIdleTimeAndBound) {
  EXPECT_EQ(layout_cache_key("abc", "Vol 1", {.trim_white_borders = true}),
            "abc:Vol 1:false:true:false");
  EXPECT_EQ(layout_cache_key("abc", "a/b.cbz", {true, false, true}), "abc:a/b.cbz:true:false:true");

  const Source share = add_source("fake:/share", SourceType::Smb, std::nullopt);
  for (int chapter = 0; chapter < 65; ++chapter) {
    fake_.add_file(fmt::format("/share/ch{:02}/001.jpg", chapter), page_bytes_);
  }
  const Comic comic = add_comic(share, "");
  LogCapture log("debug");

  const BookLayout plain = layout(comic, "ch00");
  EXPECT_EQ(fake_.calls("/share/ch00"), 1U);
  EXPECT_FALSE(log.contains("get_layout cache hit for "));
  EXPECT_TRUE(log.contains(fmt::format("get_layout start comic_id={} chapter=\"ch00\"", comic.id)));
  // Trimming is a key of its own with the same layout.
  EXPECT_EQ(layout(comic, "ch00", {.trim_white_borders = true}), plain);
  EXPECT_EQ(fake_.calls("/share/ch00"), 2U);
  EXPECT_EQ(service_.layout_cache()->entry_count(), 2U);

  // Used within 600 s it stays; 600 s unused, it is computed again.
  for (int use = 0; use < 3; ++use) {
    clock_.advance(599s);
    EXPECT_EQ(layout(comic, "ch00"), plain);
  }
  EXPECT_EQ(fake_.calls("/share/ch00"), 2U);
  EXPECT_TRUE(
      log.contains(fmt::format("get_layout cache hit for {}:ch00:false:false:false", comic.id)));
  clock_.advance(600s);
  EXPECT_EQ(layout(comic, "ch00"), plain);
  EXPECT_EQ(fake_.calls("/share/ch00"), 3U);

  // Never more than 64 layouts.
  for (int chapter = 0; chapter < 65; ++chapter)
    (void)layout(comic, fmt::format("ch{:02}", chapter));
  EXPECT_EQ(service_.layout_cache()->entry_count(), kLayoutCacheMaxEntries);
}

TEST_F(LayoutTest, HeaderReadsAsk8192BytesAtMost16AtOnce) {
  const Source share = add_source("fake:/share", SourceType::Smb, std::nullopt);
  for (int page = 0; page < 100; ++page) {
    const std::string path = fmt::format("/share/ch/{:03}.jpg", page);
    fake_.add_file(path, page_bytes_);
    fake_.set_latency(path, 20ms);
  }
  const BookLayout got = layout(add_comic(share, "ch"), "");
  ASSERT_EQ(got.pages.size(), 100U);
  EXPECT_EQ(fake_.header_limits().size(), 100U);
  EXPECT_THAT(fake_.header_limits(), Each(kPageHeaderBytes));
  EXPECT_EQ(fake_.most_in_flight(), ReaderService::kProbePermits);
  EXPECT_THAT(aspects_of(got), Each(kNarrow));
  EXPECT_EQ(service_.probe_limit()->available(), ReaderService::kProbePermits);
}

// The unlocker's answers, and what it was asked.
class FakeUnlocker final : public ArchiveUnlocker {
 public:
  FakeUnlocker(bool locked, std::expected<bool, std::string> outcome)
      : locked_(locked), outcome_(std::move(outcome)) {}

  Task<bool> ensure_unlocked(Comic comic) override {
    std::lock_guard lock(mutex_);
    checked_.push_back(comic.id);
    co_return locked_;
  }
  Task<std::expected<bool, std::string>> unlock_interactive(Comic comic,
                                                            std::string context) override {
    std::lock_guard lock(mutex_);
    prompted_.push_back(comic.id + " in " + context);
    co_return outcome_;
  }

  std::vector<std::string> checked() const {
    std::lock_guard lock(mutex_);
    return checked_;
  }
  std::vector<std::string> prompted() const {
    std::lock_guard lock(mutex_);
    return prompted_;
  }

 private:
  const bool locked_;
  const std::expected<bool, std::string> outcome_;
  mutable std::mutex mutex_;
  std::vector<std::string> checked_;
  std::vector<std::string> prompted_;
};

struct UnlockCase {
  // A comic of images, one per case.
  const char* comic;
  bool locked;
  std::expected<bool, std::string> outcome;
  // The line logged, with "{}" for the comic's id; empty: none.
  std::string logged;
};

TEST_F(LayoutTest, UnlockingIsAskedOnceAndTheLayoutBuiltWhateverItGives) {
  const std::vector<UnlockCase> cases = {
      {"images", false, true, ""},
      {"volumes/Vol 1", true, true,
       "DEBUG tolvane_core::services::reader_service: comic {} unlocked"},
      {"volumes/Vol 2", true, false,
       "DEBUG tolvane_core::services::reader_service: unlock cancelled for {}"},
      {"volumes/Vol 10", true, std::unexpected("no prompt handler for reader"),
       " WARN tolvane_core::services::reader_service: unlock failed for {}: no prompt handler for "
       "reader"},
  };
  for (const UnlockCase& row : cases) {
    auto unlocker = std::make_shared<FakeUnlocker>(row.locked, row.outcome);
    const ReaderService service = make_service().with_unlocker(unlocker);
    const Comic comic = add_comic(library_, row.comic);
    SCOPED_TRACE(row.comic);
    LogCapture log("debug");
    const BookLayout got = run(service.get_layout(comic, "", {}));
    EXPECT_FALSE(got.pages.empty());
    EXPECT_THAT(unlocker->checked(), ElementsAre(comic.id));
    if (row.locked) {
      EXPECT_THAT(unlocker->prompted(), ElementsAre(comic.id + " in reader"));
      EXPECT_TRUE(log.contains(fmt::format(fmt::runtime(row.logged), comic.id)))
          << ::testing::PrintToString(log.lines());
    } else {
      EXPECT_TRUE(unlocker->prompted().empty());
    }
    // Cached: a second call asks nothing.
    (void)run(service.get_layout(comic, "", {}));
    EXPECT_EQ(unlocker->checked().size(), 1U);
  }
}

TEST_F(LayoutTest, ACancelledUnlockIsNotKeptTheNextUnlockMeasures) {
  auto passwords =
      std::make_shared<persistence::repositories::SqliteArchivePasswordRepository>(db_, cipher_);
  auto password_service =
      std::make_shared<PasswordService>(passwords, comics_, sources_, *registry_);
  registry_->set_password_resolver(password_service);
  auto handler = std::make_shared<testing::ScriptedPromptHandler>(
      std::vector<std::optional<PasswordAnswer>>{std::nullopt, PasswordAnswer{"open sesame"}});
  password_service->register_prompt_handler("reader", handler);
  // What follows an unlock (the program makes the comic's cover there): only a real one.
  auto followed = std::make_shared<std::vector<std::string>>();
  const ReaderService service = make_service().with_unlocker(
      password_service, [followed](Comic unlocked) -> platform::runtime::Task<void> {
        followed->push_back(unlocked.id);
        co_return;
      });
  const Comic comic = add_comic(library_, "locked/encrypted.cbz");
  LogCapture log("debug");

  const BookLayout cancelled = run(service.get_layout(comic, "", {}));
  EXPECT_THAT(uris_of(cancelled), ElementsAre(zip_page("locked/encrypted.cbz", "001.jpg"),
                                              zip_page("locked/encrypted.cbz", "002.jpg")));
  EXPECT_THAT(aspects_of(cancelled), ElementsAre(0.0, 0.0));
  EXPECT_TRUE(log.contains("unlock cancelled for " + comic.id));
  EXPECT_TRUE(log.contains("collect_images: read_header failed for " +
                           zip_page("locked/encrypted.cbz", "001.jpg") +
                           ": Password required to decrypt archive: "));
  EXPECT_EQ(service.layout_cache()->entry_count(), 0U);
  EXPECT_TRUE(followed->empty());

  const BookLayout unlocked = run(service.get_layout(comic, "", {}));
  EXPECT_THAT(*followed, ElementsAre(comic.id));
  EXPECT_THAT(aspects_of(unlocked), ElementsAre(kNarrow, kNarrow));
  EXPECT_TRUE(log.contains("comic " + comic.id + " unlocked"));
  EXPECT_EQ(handler->asked().size(), 2U);
  EXPECT_EQ(service.layout_cache()->entry_count(), 1U);
}

TEST_F(LayoutTest, WalksEndOnLinkLoopsAndDeepNesting) {
  const std::filesystem::path loop = dir_.path() / "loop";
  std::filesystem::create_directories(loop);
  std::filesystem::copy_file(kComics + "/images/001.jpg", loop / "001.jpg");
  std::filesystem::create_directory_symlink(".", loop / "again");
  const Source disk = add_source(dir_.path().string(), SourceType::Local, std::nullopt);
  EXPECT_THAT(uris_of(layout(add_comic(disk, "loop"), "")),
              ElementsAre("local:" + (loop / "001.jpg").string()));

  LogCapture log("debug");
  const BookLayout chain = layout(add_comic(library_, "chain/z01.zip"), "");
  std::vector<std::string> pages;
  std::string archive = "local:" + kComics + "/chain/z01.zip";
  for (int level = 1; level <= 8; ++level) {
    pages.push_back(fmt::format("zip:{}!/p{:02}.jpg", archive, level));
    archive = fmt::format("zip:{}!/z{:02}.zip", archive, level + 1);
  }
  std::sort(pages.begin(), pages.end());
  EXPECT_EQ(uris_of(chain), pages);
  EXPECT_EQ(log.count("containers nested more than 8 deep are not entered"), 1U);
  EXPECT_TRUE(
      log.contains(" WARN tolvane_core::services::reader_service: containers nested more "
                   "than 8 deep are not entered: zip:" +
                   archive + "!/"));
}

struct FillCase {
  const char* chapter;
  LayoutSwitches switches;
  std::vector<std::uint32_t> spreads;
  // The fill's score line; empty: nothing sampled.
  const char* scores;
};

TEST_F(LayoutTest, AutomaticPageFillOnRealMargins) {
  const std::vector<FillCase> cases = {
      // Pages 1 and 2 face each other: the blank is added.
      {"facing", {.auto_page_fill = true}, {0, 1, 1, 2}, "with_blank=1, without_blank=0"},
      // Pages 0 and 1 and pages 3 and 4 face each other: a tie leaves it off.
      {"tie", {.auto_page_fill = true}, {0, 0, 1, 1, 2, 2}, "with_blank=1, without_blank=1"},
      // No margins: off, and add_blank is not consulted.
      {"plain",
       {.add_blank_first_page = true, .auto_page_fill = true},
       {0, 0},
       "with_blank=0, without_blank=0"},
      {"plain", {.add_blank_first_page = true}, {0, 1}, ""},
      {"plain", {}, {0, 0}, ""},
  };
  const Comic comic = add_comic(library_, "fill");
  for (const FillCase& row : cases) {
    SCOPED_TRACE(layout_cache_key("fill", row.chapter, row.switches));
    LogCapture log("debug");
    EXPECT_EQ(spreads_of(layout(comic, row.chapter, row.switches)), row.spreads);
    if (*row.scores != '\0') {
      EXPECT_TRUE(log.contains(std::string("auto_page_fill: ") + row.scores))
          << ::testing::PrintToString(log.lines());
    } else {
      EXPECT_FALSE(log.contains("auto_page_fill: "));
    }
  }
  // The samples went through the decoded-image cache.
  EXPECT_TRUE(service_.image_cache()->get(local_page("fill/facing/002.jpg")));

  // One page: off, nothing read.
  LogCapture log("debug");
  const BookLayout single =
      layout(add_comic(library_, "wrapped-images"), "Series", {.auto_page_fill = true});
  EXPECT_THAT(spreads_of(single), ElementsAre(0));
  EXPECT_FALSE(log.contains("auto_page_fill: "));
  EXPECT_TRUE(log.contains("get_layout effective_add_blank=false"));
}

TEST_F(LayoutTest, TheFillReadsTenPagesAtMost) {
  const Source share = add_source("fake:/share", SourceType::Smb, std::nullopt);
  for (int page = 0; page < 40; ++page) {
    fake_.add_file(fmt::format("/share/ch/{:03}.jpg", page), page_bytes_);
  }
  const BookLayout got = layout(add_comic(share, "ch"), "", {.auto_page_fill = true});
  EXPECT_EQ(got.pages.size(), 40U);
  EXPECT_EQ(fake_.hints().size(), kPageFillSamplePages);
  for (int page = 0; page < 40; ++page) {
    // Each page's header once; the first ten also opened once.
    EXPECT_EQ(fake_.calls(fmt::format("/share/ch/{:03}.jpg", page)), page < 10 ? 2U : 1U);
  }
}

TEST(FindEntryByNameTest, ExactLastComponentFirstMatch) {
  const std::vector<VfsUri> listing = {
      VfsUri{"local", "/c/Vol 1"},  VfsUri{"zip", "local:/a.cbz!/ch/Vol 1"},
      VfsUri{"local", "/c/vol 2"},  VfsUri{"local", "/"},
      VfsUri{"local", "/c/Vol 1/"},
  };
  EXPECT_EQ(find_entry_by_name(listing, "Vol 1"), listing[0]);
  EXPECT_EQ(find_entry_by_name(listing, "Vol 2"), std::nullopt);
  EXPECT_EQ(find_entry_by_name(listing, "vol 2"), listing[2]);
  EXPECT_EQ(find_entry_by_name(listing, ""), std::nullopt);
  EXPECT_EQ(find_entry_by_name({}, "Vol 1"), std::nullopt);
}

TEST(MapToContainerRootsTest, ContainersBecomeRootsInPlace) {
  const std::vector<VfsUri> mapped = map_to_container_roots({
      VfsUri{"local", "/c/a"},
      VfsUri{"local", "/c/b.CBZ"},
      VfsUri{"zip", "local:/c/x.zip!/inner.epub"},
      VfsUri{"local", "/c/d.pdf"},
      VfsUri{"local", "/c/e.mobi"},
      VfsUri{"local", "/c/f.txt"},
  });
  EXPECT_THAT(mapped,
              ElementsAre(VfsUri{"local", "/c/a"}, VfsUri{"zip", "local:/c/b.CBZ!/"},
                          VfsUri{"epub", "zip:local:/c/x.zip!/inner.epub!/"},
                          VfsUri{"pdf", "local:/c/d.pdf!/"}, VfsUri{"mobi", "local:/c/e.mobi!/"},
                          VfsUri{"local", "/c/f.txt"}));
}

}  // namespace
}  // namespace tolvane::core::services
