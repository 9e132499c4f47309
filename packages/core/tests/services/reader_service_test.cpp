// The reader service over a real library database, the real local and ZIP providers reading the
// comic generator's folders and CBZ files, and the fake provider where a test needs latency,
// failures, credentials or counts.

#include "core/services/reader_service.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/testing/reader_service_fixture.hpp"
#include "domain/vfs/natural_order.hpp"
#include "platform/logging/log_capture.hpp"

namespace tolvane::core::services {
namespace {

using domain::entities::Comic;
using domain::entities::Source;
using domain::entities::SourceType;
using domain::testing::FakeProvider;
using domain::vfs::SharedBytes;
using domain::vfs::SizeHint;
using domain::vfs::VfsError;
using domain::vfs::VfsRegistry;
using platform::logging::LogCapture;
using platform::runtime::Task;
using testing::bytes_of;
using ::testing::ElementsAre;
using testing::file_bytes;
using testing::kComics;
using testing::ReaderServiceTest;

using namespace std::chrono_literals;

// The password holds "/", "@" and ":", which separate the parts of a URI, so the connection URI
// carries it percent-encoded: "/" as %2F, "@" as %40 and ":" as %3A. The log is searched for both
// spellings.
constexpr const char* kPassword = "p/w@x:y";
constexpr const char* kEncodedPassword = "p%2Fw%40x%3Ay";

// One comic of the generated library: its path below the library root and its chapter names in the
// expected order. A single empty name stands for the comic's root, read as one chapter.
struct ChapterCase {
  const char* relative_path;
  std::vector<std::string> chapters;
  // A line the case must log.
  const char* logged;
};

TEST_F(ReaderServiceTest, ChaptersOfTheGeneratorsComics) {
  // The rows differ in what lies at the comic's root. In "mixed" one directory and two containers
  // are counted, yet the list holds the containers alone. In "lookalike" the name "x.cbz" is
  // listed under top-dir chapters, so a folder stays a folder whatever its ending. "Vol 2" before
  // "Vol 10" and "ch 2" before "ch 10" fix the natural order.
  const std::vector<ChapterCase> cases = {
      {"volumes",
       {"Vol 1", "Vol 2", "Vol 10"},
       "returning top-dir chapters: [\"Vol 1\", \"Vol 2\", \"Vol 10\"]"},
      {"chinese", {"第二话", "第十话"}, "returning top-dir chapters"},
      {"mixed", {"a.cbz", "b.cbz"}, "get_chapters top_dirs=1 top_containers=2"},
      {"loose", {"c1.cbz"}, "returning container chapters: [\"c1.cbz\"]"},
      {"wrapped", {"Series/c1.cbz", "Series/c2.cbz"}, "returning sub-container chapters"},
      {"wrapped-images", {"Series"}, "returning single wrapper chapter: Series"},
      {"lookalike", {"x.cbz", "y"}, "returning top-dir chapters"},
      {"images", {""}, "get_chapters: no directories or containers found under local:"},
      {"empty", {""}, "get_chapters: no directories or containers found under local:"},
      {"archives/pages.cbz", {""}, "no directories or containers found under zip:local:"},
      {"archives/chapters.cbz", {"ch 2", "ch 10"}, "returning top-dir chapters"},
      // A ZIP of no page beside the root's pages is no chapter: the root's pages are the one.
      {"boxes/Root Pages.cbz", {""}, "holds no page, not a chapter"},
      {"boxes/Nested Box.zip", {"Vol 1.cbz", "Vol 2.cbz"}, "returning container chapters"},
      {"mixed-empty", {"a", "b"}, "returning top-dir chapters"},
      {"",
       {"archives", "boxes", "mixed-empty", "chinese", "empty", "images", "lookalike", "loose", "mixed", "volumes",
        "wrapped", "wrapped-images", "bench", "layout", "fill", "chain", "locked", "covers",
        "discovery", "batch", "reader"},
       "returning top-dir chapters"},
  };
  for (const ChapterCase& row : cases) {
    SCOPED_TRACE(row.relative_path);
    // A new capture for each row keeps a line logged by an earlier row from satisfying this one,
    // as several rows expect the same text.
    LogCapture log("debug");
    const Comic comic = add_comic(library_, row.relative_path);
    std::vector<std::string> chapters = run(service_.get_chapters(comic));
    if (std::string_view(row.relative_path).empty()) {
      // The whole library: the folders in natural order, "bench" among them.
      std::vector<std::string> expected = row.chapters;
      // The row is written in no particular order and sorted here by the library's own function,
      // so it proves which folders are listed. The order itself is proved by the literal rows
      // above.
      domain::vfs::sort_chapters(expected);
      EXPECT_EQ(chapters, expected);
    } else {
      EXPECT_EQ(chapters, row.chapters);
    }
    EXPECT_TRUE(log.contains(row.logged)) << ::testing::PrintToString(log.lines());
  }
}

TEST_F(ReaderServiceTest, ResolvesTheRootJoiningWithOneSlash) {
  // An archive resolves to its provider's scheme around the whole local URI, with "!/" for the
  // root inside it; a folder keeps the plain local URI.
  const auto archive = service_.resolve_uri(add_comic(library_, "archives/pages.cbz"));
  ASSERT_TRUE(archive.has_value());
  EXPECT_EQ(archive->to_string(), "zip:local:" + kComics + "/archives/pages.cbz!/");
  const auto folder = service_.resolve_uri(add_comic(library_, "volumes"));
  EXPECT_EQ(folder->to_string(), "local:" + kComics + "/volumes");
  // The source itself as the comic keeps its text as stored.
  EXPECT_EQ(service_.resolve_uri(add_comic(library_, ""))->to_string(), "local:" + kComics + "/");
}

TEST_F(ReaderServiceTest, DeletedSourceGivesTheRootOnlyListAndTwoLines) {
  // No source with this id is stored, so there is no base to join "volumes" to. get_chapters
  // answers with the root-only list instead of failing, and the log holds the cause.
  Comic orphan = Comic::create("gone-source", "volumes", "orphan");
  LogCapture log("debug");
  EXPECT_THAT(run(service_.get_chapters(orphan)), ElementsAre(""));
  const auto lines = log.lines();
  const std::string error =
      "ERROR tolvane_core::services::reader_service: resolve_uri: source "
      "not found for comic " +
      orphan.id + " (source_id=gone-source)";
  const std::string warning =
      " WARN tolvane_core::services::reader_service: get_chapters: "
      "resolve_uri returned None for comic " +
      orphan.id;
  EXPECT_THAT(lines, ::testing::IsSupersetOf({error, warning}));
  // The cause must come before its consequence. A missing warning would give end() and still
  // compare as later, so the superset check above is what proves that both lines are there.
  EXPECT_LT(std::find(lines.begin(), lines.end(), error),
            std::find(lines.begin(), lines.end(), warning));
}

TEST_F(ReaderServiceTest, RemoteCredentialsNeverReachTheLog) {
  auto smb = std::make_unique<FakeProvider>("smb");
  // The registry takes ownership of the provider on the next line; this reference is how the test
  // goes on adding files and failures to it.
  FakeProvider& server = *smb;
  registry_->register_provider(std::move(smb));
  const Source nas = add_source("smb://127.0.0.1/comics/", SourceType::Smb, kPassword);
  // The fake finds files by the text after the scheme. With the credentials kept in that text, the
  // chapters below are found only if the service opens the share with them.
  const std::string root = nas.connection_uri().substr(std::string("smb:").size());
  // Were the encoded password missing from the URI, the search of the log at the end would pass
  // without proving anything.
  ASSERT_NE(root.find(kEncodedPassword), std::string::npos);
  server.add_file(root + "series/c2/001.jpg", bytes_of("x"));
  server.add_file(root + "series/c1/001.jpg", bytes_of("x"));
  // With no scheme before "://" the URI cannot be parsed, which reaches the failure path that logs
  // the address it was given.
  const Source unparsable = add_source("://127.0.0.1/comics", SourceType::Webdav, kPassword);

  LogCapture log("trace");
  const Comic series = add_comic(nas, "series");
  EXPECT_THAT(run(service_.get_chapters(series)), ElementsAre("c1", "c2"));
  const Comic broken = add_comic(unparsable, "series");
  EXPECT_THAT(run(service_.get_chapters(broken)), ElementsAre(""));
  EXPECT_FALSE(run(service_.load_image_data("smb:" + root + "series/c1/missing.jpg")));
  // Layout pages keep the credentials to be opened by; the log never sees them.
  server.add_file(root + "series/c1/002.jpg", bytes_of("x"));
  server.fail(root + "series/c1/002.jpg",
              VfsError::not_found("smb://127.0.0.1/comics/series/c1/002.jpg"));
  const auto layout = run(service_.get_layout(series, "c1", {.auto_page_fill = true}));
  // The second page stays in the layout although its header could not be read.
  ASSERT_EQ(layout.pages.size(), 2U);
  EXPECT_EQ(layout.pages[0].uri, "smb:" + root + "series/c1/001.jpg");

  EXPECT_TRUE(log.contains("get_chapters resolved uri=smb://127.0.0.1/comics/series"));
  EXPECT_TRUE(
      log.contains("collect_images: read_header failed for "
                   "smb://127.0.0.1/comics/series/c1/002.jpg"));
  EXPECT_TRUE(log.contains("resolve_uri: failed to parse remote URI for comic " + broken.id +
                           ": ://127.0.0.1/comics/series"));
  EXPECT_TRUE(
      log.contains("load_image_data: open failed for "
                   "smb://127.0.0.1/comics/series/c1/missing.jpg: URI not found"));
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    EXPECT_EQ(line.find(kEncodedPassword), std::string::npos) << line;
  }
}

TEST_F(ReaderServiceTest, CopiesShareOneProbeLimit) {
  const Source share = add_source("fake:/share", SourceType::Smb, std::nullopt);
  for (const char* comic : {"a", "b"}) {
    // The number is padded to three digits, so the first chapter expected below is "000". Each
    // child answers after 20 ms, which makes probes overlap long enough to be counted.
    for (int child = 0; child < 200; ++child) {
      const std::string path = fmt::format("/share/{}/{:03}", comic, child);
      fake_.add_dir(path);
      fake_.set_latency(path, 20ms);
    }
  }
  // The limit must belong to the state that copies share. With a limit of its own in each copy,
  // the two runs together could reach 32 probes in flight instead of 16.
  const ReaderService copy = service_;
  const Comic a = add_comic(share, "a");
  const Comic b = add_comic(share, "b");

  const auto started = std::chrono::steady_clock::now();
  // Both runs are spawned before either is waited for; waiting in between would put them one after
  // the other and they would not compete for permits.
  auto first = runtime_->spawn(service_.get_chapters(a));
  auto second = runtime_->spawn(copy.get_chapters(b));
  const auto chapters_a = first.wait();
  const auto chapters_b = second.wait();
  const auto elapsed = std::chrono::steady_clock::now() - started;

  ASSERT_TRUE(chapters_a && chapters_b);
  EXPECT_EQ(chapters_a->size(), 200U);
  EXPECT_EQ(chapters_b->front(), "000");
  EXPECT_EQ(fake_.most_in_flight(), ReaderService::kProbePermits);
  // 400 probes of 20 ms, 16 at a time: 25 rounds at least; one at a time would take 8 s.
  EXPECT_GE(elapsed, 25 * 20ms);
  EXPECT_LT(elapsed, 4s);
}

TEST_F(ReaderServiceTest, PageBytesStayWhileUsedWithin300Seconds) {
  fake_.add_file("/c/001.jpg", bytes_of("page"));
  const std::string uri = "fake:/c/001.jpg";
  const auto first = run(service_.load_image_data(uri));
  ASSERT_TRUE(first);
  // A read restarts the idle period: three steps of 299 s make 897 s, far beyond 300, and still
  // the provider is called once. An idle time of exactly 300 s is enough to expire the entry.
  for (int i = 0; i < 3; ++i) {
    clock_.advance(299s);
    EXPECT_EQ(run(service_.load_image_data(uri)), first);
  }
  EXPECT_EQ(fake_.calls("/c/001.jpg"), 1U);
  clock_.advance(300s);
  const auto reread = run(service_.load_image_data(uri));
  ASSERT_TRUE(reread);
  // One star compares the shared pointers, two compare the bytes: the page was read again into a
  // new buffer with the same content.
  EXPECT_NE(*reread, *first);
  EXPECT_EQ(**reread, **first);
  EXPECT_EQ(fake_.calls("/c/001.jpg"), 2U);
}

TEST_F(ReaderServiceTest, KeysAreTheTextsAsWrittenWithoutTheHint) {
  std::ofstream(dir_.path() / "page.jpg") << "bytes";
  const std::string dir = dir_.path().string();
  const auto plain = run(service_.load_image_data("local:" + dir + "/page.jpg"));
  // Both texts name the same file on disk, but the key is not normalized, so the doubled slash
  // makes a second entry with its own buffer.
  const auto doubled = run(service_.load_image_data("local:" + dir + "//page.jpg"));
  ASSERT_TRUE(plain && doubled);
  EXPECT_NE(*plain, *doubled);
  EXPECT_EQ(service_.page_cache()->entry_count(), 2U);

  fake_.add_file("/book.pdf!/1", bytes_of("rendered"));
  // The first reader's hint decides what is cached. The later reads, one asking for 400 by 600 and
  // one without a hint, get the same buffer, and the provider sees the single hint of 800 by 1200.
  const auto hinted = run(service_.load_image_data("fake:/book.pdf!/1", SizeHint{800, 1200}));
  const auto other = run(service_.load_image_data("fake:/book.pdf!/1", SizeHint{400, 600}));
  const auto none = run(service_.load_image_data("fake:/book.pdf!/1"));
  EXPECT_EQ(other, hinted);
  EXPECT_EQ(none, hinted);
  ASSERT_EQ(fake_.hints().size(), 1U);
  EXPECT_EQ(fake_.hints().front()->width, 800U);
}

TEST_F(ReaderServiceTest, ImagesAreDecodedOnceAndSharedByPointer) {
  const std::string uri = "zip:local:" + kComics + "/archives/pages.cbz!/001.jpg";
  const auto image = run(service_.get_page_image(uri));
  ASSERT_TRUE(image);
  EXPECT_EQ((*image)->width, 60U);
  EXPECT_EQ((*image)->height, 90U);
  // An image weighs four bytes a pixel: 60 x 90 x 4 = 21,600.
  EXPECT_EQ(service_.image_cache()->weighted_size(), 60U * 90U * 4U);
  EXPECT_EQ(run(service_.get_page_image(uri)), image);

  const auto copy = run(service_.read_image_bytes(uri));
  const auto shared = run(service_.load_image_data(uri));
  ASSERT_TRUE(copy && shared);
  EXPECT_EQ(*copy, **shared);
  // read_image_bytes gives the caller a buffer of its own, while load_image_data hands out the
  // cached one.
  EXPECT_NE(copy->data(), (*shared)->data());
}

TEST_F(ReaderServiceTest, FailuresAreNotCached) {
  fake_.add_file("/c/empty.jpg", {});
  fake_.add_file("/c/text.jpg", bytes_of("not an image"));
  fake_.fail("/c/locked.jpg", VfsError::password_required("fake:/c.cbz"));
  LogCapture log("debug");

  // A 0-byte page is cached with weight 1 and decodes to nothing.
  EXPECT_TRUE(run(service_.load_image_data("fake:/c/empty.jpg")));
  EXPECT_EQ(service_.page_cache()->weighted_size(), 1U);
  EXPECT_FALSE(run(service_.get_page_image("fake:/c/empty.jpg")));

  // The second attempt shows what was kept from the first. The locked page is opened again and
  // logged again, hence the counts of 2, and the text page leaves no weight in the image cache.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_FALSE(run(service_.get_page_image("fake:/c/text.jpg")));
    EXPECT_FALSE(run(service_.load_image_data("fake:/c/locked.jpg")));
  }
  EXPECT_EQ(fake_.calls("/c/locked.jpg"), 2U);
  EXPECT_EQ(service_.image_cache()->weighted_size(), 0U);
  // Asking the cache directly shows the error text that get_page_image turns into an empty result.
  auto decoded = run(service_.image_cache()->get_or_decode(
      "fake:/c/text.jpg", std::make_shared<const std::vector<std::uint8_t>>(bytes_of("xyz"))));
  ASSERT_FALSE(decoded);
  EXPECT_THAT(decoded.error(), ::testing::StartsWith("Failed to decode image: "));
  EXPECT_EQ(log.count("load_image_data: open failed for fake:/c/locked.jpg: Password required "
                      "to decrypt archive: fake:/c.cbz"),
            2U);

  // Not a URI: nothing logged; no provider: logged as an open failure.
  log.clear();
  EXPECT_FALSE(run(service_.load_image_data("no colon here")));
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(run(service_.load_image_data("nothere:/x.jpg")));
  EXPECT_TRUE(
      log.contains("load_image_data: open failed for nothere:/x.jpg: Provider not "
                   "registered for scheme: nothere"));
}

TEST_F(ReaderServiceTest, BytesThatNoLongerLoadGiveNoImage) {
  const std::filesystem::path page = std::filesystem::path(kComics) / "images" / "001.jpg";
  fake_.add_file("/c/001.jpg", file_bytes(page));
  ASSERT_TRUE(run(service_.get_page_image("fake:/c/001.jpg")));
  clock_.advance(301s);  // the page's bytes expire, its image does not
  fake_.fail("/c/001.jpg", VfsError::not_found("fake:/c/001.jpg"));
  // get_page_image loads the bytes first even when the decoded image is cached, so a page that has
  // become unreadable gives nothing. The check after this one shows that the image had not been
  // evicted.
  EXPECT_FALSE(run(service_.get_page_image("fake:/c/001.jpg")));
  EXPECT_TRUE(service_.image_cache()->get("fake:/c/001.jpg"));
}

// The highest resident size the process has reached, which Linux reports in KiB. It does not fall
// when memory is freed, so a difference of two readings shows growth beyond the earlier peak and
// nothing below it.
long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST_F(ReaderServiceTest, PageFilesOver1GiBAreRefusedUnread) {
  const std::filesystem::path page = dir_.path() / "page.jpg";
  const int fd = ::open(page.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // The shift is done in off_t because 2 << 30, or 2,147,483,648, does not fit a 32-bit int.
  // Reading such a file whole would raise the peak by about 2 GiB, against the 64 MiB allowed
  // below.
  ASSERT_EQ(::ftruncate(fd, off_t{2} << 30), 0);  // sparse: no blocks written
  ::close(fd);
  LogCapture log("debug");
  const long before = peak_rss_kib();
  EXPECT_FALSE(run(service_.load_image_data("local:" + page.string())));
  EXPECT_LT(peak_rss_kib() - before, 64 * 1024);
  EXPECT_TRUE(log.contains("load_image_data: read_all failed for local:" + page.string() +
                           ": page file larger than 1 GiB"));
}

TEST(QuotedListTest, QuotesAndEscapes) {
  EXPECT_EQ(quoted_list({}), "[]");
  EXPECT_EQ(quoted_list({"a", "Series/c1.cbz"}), R"(["a", "Series/c1.cbz"])");
  // The input ends in a real newline; the expected text is a raw string, so there it is a
  // backslash and an "n".
  EXPECT_EQ(quoted_list({"say \"hi\"\\\n"}), R"(["say \"hi\"\\\n"])");
}

}  // namespace
}  // namespace tolvane::core::services
