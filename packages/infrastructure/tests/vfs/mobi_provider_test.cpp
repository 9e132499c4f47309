/*
 * Loads MOBI books from an in-memory container provider and checks which byte ranges are
 * requested, which records become pages, which errors come back and what stays cached.
 * ensure_cache has two routes: a random-access source gets growing header prefixes and then a
 * short sniff per candidate record, while a stream or a book of minimum version 6 is read whole
 * and fully parsed. The provider tests go on from there through list, open, read_header and
 * metadata on mobi: URIs. Expected offsets come from parsing the same bytes with
 * parse_mobi_headers and counting back from the end of the record list. The sniff limiter is
 * shared by all loads, so the tests that strain it also check that its eight permits return.
 */
#include "infrastructure/vfs/mobi_provider.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "domain/testing/async_test_sources.hpp"
#include "infrastructure/testing/mobi_test_support.hpp"
#include "infrastructure/vfs/mobi_parser.hpp"
#include "platform/logging/log_capture.hpp"

namespace tolvane::infrastructure::vfs {
namespace {

using domain::vfs::VfsErrorKind;
using domain::vfs::VfsUri;
using domain::vfs::testing::run;
using domain::vfs::testing::test_runtime;
using platform::logging::LogCapture;
using testing::calibre_fixture;
using testing::file_bytes;
using testing::mobi_fixture;
using testing::MobiRegistry;
using testing::with_min_version;
using Requests = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
using Form = testing::MemoryBookProvider::Form;

// A failed parse is recorded as a test failure and gives an empty list, not an exception. Callers
// subtract from the list's size to find an image, so pass only books whose headers parse.
std::vector<std::uint32_t> offsets_of(const std::vector<std::uint8_t>& book) {
  auto headers = parse_mobi_headers(book);
  EXPECT_TRUE(headers.has_value());
  return headers ? headers->record_offsets : std::vector<std::uint32_t>{};
}

// The extensions stand in page order, so one comparison checks both which records were taken as
// images and their sequence.
std::vector<std::string> extensions(const MobiBook& book) {
  std::vector<std::string> names;
  for (const MobiImage& image : *book.images) names.emplace_back(image.extension);
  return names;
}

// The requests that were not sniffs (16 bytes or fewer).
Requests whole_reads(const Requests& requests) {
  Requests out;
  for (const auto& request : requests) {
    // A request is a start and an exclusive end, so {0, 8192} counts as 8192 bytes and is kept.
    // The order of the requests is kept too, which lets a test compare the sequence of prefixes.
    if (request.second - request.first > 16) out.push_back(request);
  }
  return out;
}

// At 5000 bytes the book is shorter than the first 8192-byte prefix, so the header read is cut to
// the file size and already covers everything. The images are still sniffed by separate short
// requests, which whole_reads drops.
TEST(MobiLoad, ASmallBookIsReadWholeOnceAndSniffed) {
  MobiRegistry mobi;
  const std::vector<std::uint8_t> bytes = file_bytes(mobi_fixture("small.mobi"));
  ASSERT_EQ(bytes.size(), 5000u);
  const VfsUri uri = mobi.add("small.mobi", bytes);
  auto book = run(mobi.mobi().ensure_cache(uri));
  ASSERT_TRUE(book.has_value()) << book.error().to_string();
  EXPECT_EQ(whole_reads(mobi.memory->sources("small.mobi").at(0)->requests()),
            (Requests{{0, 5000}}));
  // Two JPEGs before the end-of-file marker: each runs to the next record.
  const std::vector<std::uint32_t> offsets = offsets_of(bytes);
  // Counting back works because the two images and the three closing records are the last five:
  // with n records the images are n - 5 and n - 4, and the second one ends where record n - 3
  // starts.
  const std::size_t first = offsets.size() - 5;  // images, FLIS, FCIS, marker
  ASSERT_EQ(extensions(**book), (std::vector<std::string>{"jpg", "jpg"}));
  EXPECT_EQ((*book)->images->at(0).start, offsets[first]);
  EXPECT_EQ((*book)->images->at(0).end, (*book)->images->at(1).start);
  EXPECT_EQ((*book)->images->at(1).end, offsets[first + 2]);
  // Zero held bytes means the book keeps only the positions of its images, not the file's content,
  // after a random-access load.
  EXPECT_EQ((*book)->held_bytes, 0u);
}

// An early end while parsing a prefix is no failure of the load but the signal to ask for a longer
// one. Each attempt starts again at byte 0, so the requests overlap instead of continuing where
// the last one stopped.
TEST(MobiLoad, HeadersPastTheFirstPrefixTakeTheNext) {
  MobiRegistry mobi;
  const std::vector<std::uint8_t> bytes = file_bytes(mobi_fixture("deep_headers.mobi"));
  const VfsUri uri = mobi.add("deep.mobi", bytes);
  auto book = run(mobi.mobi().ensure_cache(uri));
  ASSERT_TRUE(book.has_value()) << book.error().to_string();
  // The file is 20 KiB: the 64 KiB prefix is past its end, so the whole file comes next.
  EXPECT_EQ(whole_reads(mobi.memory->sources("deep.mobi").at(0)->requests()),
            (Requests{{0, 8192}, {0, bytes.size()}}));
  EXPECT_EQ(extensions(**book), (std::vector<std::string>{"jpg", "png", "jpg"}));

  // Padded past 64 KiB, the 64 KiB prefix holds them.
  std::vector<std::uint8_t> padded = bytes;
  // 70000 bytes is just above 65536, so the second prefix now fits inside the file and the read of
  // the whole file must not happen. The zeros come after the last record's start and leave the
  // record list as it was.
  padded.resize(70000, 0);
  const VfsUri big = mobi.add("deep-big.mobi", padded);
  auto padded_book = run(mobi.mobi().ensure_cache(big));
  ASSERT_TRUE(padded_book.has_value()) << padded_book.error().to_string();
  EXPECT_EQ(whole_reads(mobi.memory->sources("deep-big.mobi").at(0)->requests()),
            (Requests{{0, 8192}, {0, 65536}}));
}

// The same bytes are loaded twice with only the minimum version changed, so every difference
// between the two rows comes from the choice of route. Version 5 stays on random access, version 6
// switches to the full parse.
TEST(MobiLoad, MinimumVersionSixIsReadWholeAndFullyParsed) {
  const std::vector<std::uint8_t> bytes = file_bytes(mobi_fixture("tiff.mobi"));
  struct Case {
    std::uint32_t version;
    std::vector<std::string> pages;
    bool kf8_line;
  };
  // TIFF is no page on the random-access path, a "bin" page on the full parse.
  const Case cases[] = {{5, {"jpg", "png"}, false}, {6, {"jpg", "bin", "png"}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    MobiRegistry mobi;
    LogCapture log("tolvane_infrastructure::vfs::mobi_provider=debug");
    const VfsUri uri = mobi.add("//reader:pw@nas/tiff.mobi", with_min_version(bytes, c.version));
    auto book = run(mobi.mobi().ensure_cache(uri));
    ASSERT_TRUE(book.has_value()) << book.error().to_string();
    EXPECT_EQ(extensions(**book), c.pages);
    EXPECT_EQ(log.contains("KF8 detected, falling back to full parse for mem://nas/tiff.mobi"),
              c.kf8_line);
    EXPECT_FALSE(log.contains("pw@"));
    EXPECT_EQ((*book)->held_bytes, c.kf8_line ? bytes.size() : 0u);
    // The whole file is read once either way (it is under 8 KiB); the full parse sniffs nothing.
    const Requests requests = mobi.memory->sources("//reader:pw@nas/tiff.mobi").at(0)->requests();
    EXPECT_EQ(whole_reads(requests), (Requests{{0, bytes.size()}}));
    // One request in total means that no sniff followed the whole read. On the version 5 route the
    // sniffs add further requests, so the count is above one.
    EXPECT_EQ(requests.size() == 1, c.kf8_line);
  }
}

// Each book puts an unusual record layout before the sniffing route, and a record that is no image
// must be left out without failing the load. A fresh registry per row keeps the caches apart.
TEST(MobiLoad, RecordCasesOnTheRandomAccessPath) {
  struct Case {
    const char* file;
    std::vector<std::string> pages;
  };
  const Case cases[] = {
      // A 6-byte record at the very end is no image.
      {"short_tail.mobi", {"jpg"}},
      // First image index 0xFFFFFFFF: no candidates, no failure.
      {"no_first_image.mobi", {}},
      {"huffman.mobi", {"jpg", "png", "jpg"}},
      {"image_last.mobi", {"jpg", "png", "jpg"}},
      {"calibre_mobi6_v5.mobi", {"jpg", "jpg", "jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    MobiRegistry mobi;
    const VfsUri uri = mobi.add(c.file, file_bytes(mobi_fixture(c.file)));
    auto book = run(mobi.mobi().ensure_cache(uri));
    ASSERT_TRUE(book.has_value()) << book.error().to_string();
    EXPECT_EQ(extensions(**book), c.pages);
  }
  // The last image of a book whose last record it is ends at the file size.
  MobiRegistry mobi;
  const std::vector<std::uint8_t> bytes = file_bytes(mobi_fixture("image_last.mobi"));
  auto book = run(mobi.mobi().ensure_cache(mobi.add("last.mobi", bytes)));
  ASSERT_TRUE(book.has_value());
  // An image normally ends where the next record starts. With no next record, the file size has to
  // close the range.
  EXPECT_EQ((*book)->images->back().end, bytes.size());
}

// The expected text is matched from its start, so its prefix also tells which route failed: "MOBI
// metadata parse failed" comes from the header parse, "Failed to parse MOBI" from the full parse.
// past_end.mobi appears twice for that reason: its headers parse, so version 5 fails only at the
// sniff, while version 6 is refused by the parser.
TEST(MobiLoad, FailuresAreTheirErrorsAndCacheNothing) {
  struct Case {
    const char* file;
    std::uint32_t version;
    VfsErrorKind kind;
    const char* text;
  };
  const Case cases[] = {
      // The candidate past the end: its sniff is refused by the source.
      {"past_end.mobi", 5, VfsErrorKind::Io, "invalid byte range 9058..8958"},
      {"past_end.mobi", 6, VfsErrorKind::InvalidUri, "Failed to parse MOBI: record 8 starts at"},
      {"topaz.mobi", 5, VfsErrorKind::InvalidUri,
       "MOBI metadata parse failed: this book is an Amazon Topaz book"},
      {"bad_creator.mobi", 5, VfsErrorKind::InvalidUri,
       "MOBI metadata parse failed: expected creator header identifier MOBI or READ"},
      {"decreasing.mobi", 5, VfsErrorKind::InvalidUri, "MOBI metadata parse failed: record 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " v" + std::to_string(c.version));
    MobiRegistry mobi;
    std::vector<std::uint8_t> bytes = file_bytes(mobi_fixture(c.file));
    // The Topaz book goes in unchanged, and its version in the table serves only the trace text.
    if (c.file != std::string("topaz.mobi")) bytes = with_min_version(std::move(bytes), c.version);
    const VfsUri uri = mobi.add("bad.mobi", std::move(bytes));
    auto book = run(mobi.mobi().ensure_cache(uri));
    ASSERT_FALSE(book.has_value());
    EXPECT_EQ(book.error().kind(), c.kind);
    EXPECT_THAT(book.error().text(), ::testing::StartsWith(c.text));
    // A failed load must leave no entry behind, otherwise a later call could be answered from the
    // cache instead of trying the container again.
    EXPECT_EQ(mobi.cache->entry_count(), 0u);
  }
  MobiRegistry mobi;
  auto missing = run(mobi.mobi().ensure_cache(VfsUri{"mem", "missing.mobi"}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), VfsErrorKind::NotFound);
  auto unknown = run(mobi.mobi().ensure_cache(VfsUri{"ftp", "//nas/a.mobi"}));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind(), VfsErrorKind::UnknownScheme);
}

// Every read takes 20 ms and the sixth image cannot be read, so the failure falls among the first
// sniffs while most of the 300 candidates still wait. The load must return that error and let the
// waiting sniffs end unread.
TEST(MobiLoad, OneUnreadableRecordFailsTheLoadAndStopsTheOtherSniffs) {
  MobiRegistry mobi;
  const std::vector<std::uint8_t> bytes = file_bytes(mobi_fixture("many.mobi"));
  const std::vector<std::uint32_t> offsets = offsets_of(bytes);
  // The last 303 records are the 300 images and the three closing ones, so this is the index of
  // the first image.
  const std::size_t first_image = offsets.size() - 303;
  const VfsUri uri = mobi.add("many.mobi", bytes, Form::kRandomAccess,
                              std::chrono::milliseconds(20), offsets[first_image + 5]);
  auto book = run(mobi.mobi().ensure_cache(uri));
  ASSERT_FALSE(book.has_value());
  EXPECT_EQ(book.error().text(), "record unreadable");
  EXPECT_EQ(mobi.cache->entry_count(), 0u);
  const auto source = mobi.memory->sources("many.mobi").at(0);
  const std::size_t reads_at_failure = source->read_count();
  // 300 ms is room for about 15 rounds of 20 ms reads, or some 120 reads with eight at a time.
  // Sniffs that had survived the failure would therefore show up in the second count.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(source->read_count(), reads_at_failure);
  // Far fewer than the 300 candidates: the sniffs still waiting for a permit never read.
  EXPECT_LT(reads_at_failure, 100u);
  // Sniffs that were cut short must give their permits back too. A lost permit would slow down
  // every later load, since all books draw on the same limiter.
  EXPECT_EQ(sniff_limiter().available(), 8u);
}

// Three loads of 300 images each compete for the one limiter. If each book had its own, up to 24
// sniffs could run at once.
TEST(MobiLoad, ThreeBooksAtOnceKeepEightSniffsInFlight) {
  MobiRegistry mobi;
  const std::vector<std::uint8_t> bytes = file_bytes(mobi_fixture("many.mobi"));
  std::vector<platform::runtime::JoinHandle<domain::vfs::VfsResult<std::shared_ptr<const MobiBook>>>>
      loads;
  for (int i = 0; i < 3; ++i) {
    const VfsUri uri =
        mobi.add("many" + std::to_string(i), bytes, Form::kRandomAccess,
                 std::chrono::milliseconds(2));
    // Spawning all the loads before waiting for the first is what makes them overlap; waiting
    // inside this loop would run them one after another.
    loads.push_back(test_runtime()->spawn(mobi.mobi().ensure_cache(uri)));
  }
  for (const auto& load : loads) {
    auto book = load.wait();
    // Two layers are checked: the outer one says whether the task finished, the inner one whether
    // the load succeeded.
    ASSERT_TRUE(book.has_value() && book->has_value());
    EXPECT_EQ((**book)->images->size(), 300u);
  }
  // Equality checks both sides: the limit is never exceeded, and the loads do reach it instead of
  // running with less parallelism.
  EXPECT_EQ(mobi.memory->gauge->most.load(), 8);
  EXPECT_EQ(sniff_limiter().available(), 8u);
  EXPECT_EQ(mobi.cache->entry_count(), 3u);
}

// A stream offers no reads at chosen positions, so the book is brought in whole and parsed like
// one of version 6. The "bin" page for the TIFF record shows that the full parse was used.
TEST(MobiLoad, AStreamIsMaterializedAndFullyParsed) {
  MobiRegistry mobi;
  LogCapture log("tolvane_infrastructure::vfs::mobi_provider=debug");
  const std::vector<std::uint8_t> bytes = file_bytes(mobi_fixture("tiff.mobi"));
  const VfsUri uri = mobi.add("stream.mobi", bytes, Form::kStream);
  auto book = run(mobi.mobi().ensure_cache(uri));
  ASSERT_TRUE(book.has_value()) << book.error().to_string();
  EXPECT_TRUE(log.contains("Stream source, materializing mem:stream.mobi"));
  EXPECT_EQ(extensions(**book), (std::vector<std::string>{"jpg", "bin", "png"}));
  EXPECT_EQ((*book)->held_bytes, bytes.size());
  // The three images add 3 * 32 = 96 to the base of 256, giving 352, and the held file adds an
  // eighth of its size. A book loaded by random access holds no bytes and so weighs only the first
  // two parts.
  EXPECT_EQ(mobi_book_weight(**book), 256 + 3 * 32 + bytes.size() / 8);
}

TEST(MobiLoad, ACachedBookIsNotOpenedAgainUntilInvalidated) {
  MobiRegistry mobi;
  LogCapture log("tolvane_infrastructure::vfs::mobi_provider=debug");
  const VfsUri uri = mobi.add("three.mobi", file_bytes(mobi_fixture("three.mobi")));
  auto first = run(mobi.mobi().ensure_cache(uri));
  auto second = run(mobi.mobi().ensure_cache(uri));
  ASSERT_TRUE(first.has_value() && second.has_value());
  // Equal pointers show that the second call returned the very same book object, not an equal one
  // built again.
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(mobi.memory->opens(), 1);
  run(mobi.mobi().invalidate(uri));
  EXPECT_TRUE(log.contains("Cleared cache for mem:three.mobi"));
  ASSERT_TRUE(run(mobi.mobi().ensure_cache(uri)).has_value());
  EXPECT_EQ(mobi.memory->opens(), 2);
  // Invalidating what is not cached is no failure and is logged all the same.
  run(mobi.mobi().invalidate(VfsUri{"mem", "never.mobi"}));
  EXPECT_TRUE(log.contains("Cleared cache for mem:never.mobi"));
}

// The provider through the registry over calibre's and our own books.
class MobiProviderTest : public ::testing::Test {
 protected:
  MobiProviderTest() {
    three = file_bytes(mobi_fixture("three.mobi"));
    container = mobi.add("//reader:pw@nas/three.mobi", three);
  }

  // The page URI embeds the container's full text, credentials included, because the provider has
  // to open the container from that text alone.
  [[nodiscard]] VfsUri page(const std::string& name) const {
    return VfsUri::mobi_entry(container.to_string(), name);
  }
  [[nodiscard]] std::shared_ptr<domain::vfs::VfsProvider> provider() const {
    return *mobi.registry.get_provider("mobi");
  }
  // Gives the bytes a page is expected to have, from the record's own offset to the next one. The
  // index must not be that of the last record, which has no following offset.
  [[nodiscard]] std::vector<std::uint8_t> record(std::size_t index) const {
    const std::vector<std::uint32_t> offsets = offsets_of(three);
    return {three.begin() + offsets[index], three.begin() + offsets[index + 1]};
  }

  MobiRegistry mobi;
  std::vector<std::uint8_t> three;
  VfsUri container;
};

// Page numbers start at 1 and follow the record order, and the extension comes from the sniffed
// type. The URIs keep the credentials, the log line drops them.
TEST_F(MobiProviderTest, ListsPagesInRecordOrderUnderTheFullContainerText) {
  LogCapture log("tolvane_infrastructure::vfs::mobi_provider=debug");
  auto pages = run(provider()->list(VfsUri::mobi_root(container)));
  ASSERT_TRUE(pages.has_value()) << pages.error().to_string();
  std::vector<std::string> texts;
  for (const VfsUri& uri : *pages) texts.push_back(uri.to_string());
  EXPECT_EQ(texts, (std::vector<std::string>{"mobi:mem://reader:pw@nas/three.mobi!/1.jpg",
                                             "mobi:mem://reader:pw@nas/three.mobi!/2.png",
                                             "mobi:mem://reader:pw@nas/three.mobi!/3.jpg"}));
  EXPECT_TRUE(log.contains("Listed 3 images from mem://nas/three.mobi"));
  EXPECT_TRUE(provider()->preserves_order());

  // A book without images is a valid, empty listing and not an error.
  const VfsUri empty = mobi.add("empty.mobi", file_bytes(calibre_fixture("text.mobi")));
  auto none = run(provider()->list(VfsUri::mobi_root(empty)));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(log.contains("Listed 0 images from mem:empty.mobi"));
}

// Only the number in a name selects the page, so "2", "2.png" and "+2.bin" all open the second
// image. Numbers outside 1 to 3 and names that are no number get different messages, though both
// are NotFound.
TEST_F(MobiProviderTest, PageNamesAndTheirErrors) {
  struct Case {
    std::string uri;
    VfsErrorKind kind;
    std::string text;  // empty: the operation succeeds
  };
  const std::string root = "mobi:" + container.to_string() + "!/";
  const Case opens[] = {
      {root + "2.png", VfsErrorKind::NotFound, ""},
      {root + "2", VfsErrorKind::NotFound, ""},
      {root + "+2.bin", VfsErrorKind::NotFound, ""},
      {root + "0.jpg", VfsErrorKind::NotFound, "Image at index 0 not found in MOBI"},
      {root + "4.jpg", VfsErrorKind::NotFound, "Image at index 4 not found in MOBI"},
      {root + "cover.jpg", VfsErrorKind::NotFound, "Invalid MOBI entry: cover.jpg"},
      {root + "3.jpg.bak", VfsErrorKind::NotFound, "Invalid MOBI entry: 3.jpg.bak"},
      {root, VfsErrorKind::NotAFile, "mobi:mem://nas/three.mobi!/"},
      {"mobi:book.mobi", VfsErrorKind::InvalidUri, "Invalid MOBI URI: mobi:book.mobi"},
      {"mobi:nocolon!/1.jpg", VfsErrorKind::InvalidUri, "Invalid source URI: nocolon"},
      {"mobi:mem://u:p@x/missing.mobi!/1.jpg", VfsErrorKind::NotFound,
       "mem://u:p@x/missing.mobi"},
  };
  // three.mobi ends with three images and three closing records, so size - 6 is the first image
  // and size - 5 the second.
  const std::vector<std::uint8_t> second = record(static_cast<std::size_t>(offsets_of(three).size()) - 5);
  for (const Case& c : opens) {
    SCOPED_TRACE(c.uri);
    const VfsUri uri = *VfsUri::parse(c.uri);
    auto file = run(provider()->open(uri));
    auto header = run(provider()->read_header(uri, 8));
    auto metadata = run(provider()->metadata(uri));
    if (c.text.empty()) {
      ASSERT_TRUE(file.has_value()) << file.error().to_string();
      EXPECT_EQ(*run(domain::vfs::VfsFile::read_all(std::move(*file))), second);
      EXPECT_EQ(*header, std::vector<std::uint8_t>(second.begin(), second.begin() + 8));
      EXPECT_EQ(metadata->size, second.size());
      EXPECT_FALSE(metadata->is_dir);
      continue;
    }
    // Open and read_header must fail alike. Metadata is left out of this check because it succeeds
    // for the root, which is a directory.
    for (const auto* error : {file ? nullptr : &file.error(), header ? nullptr : &header.error()}) {
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->kind(), c.kind);
      EXPECT_EQ(error->text(), c.text);
    }
  }
  // Listing below the root: a page number is a leaf, any other name unknown.
  auto leaf = run(provider()->list(page("2.jpg")));
  ASSERT_TRUE(leaf.has_value());
  EXPECT_TRUE(leaf->empty());
  auto unknown = run(provider()->list(page("cover.jpg")));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().text(), "Entry not found in MOBI: cover.jpg");
}

// The requested length is only an upper limit: 0 gives an empty result, and 1 MiB gives the page
// alone without running on into the next record.
TEST_F(MobiProviderTest, HeadersOfNoBytesAndOfMoreThanThePage) {
  const std::vector<std::uint8_t> first = record(offsets_of(three).size() - 6);
  auto none = run(provider()->read_header(page("1.jpg"), 0));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  auto all = run(provider()->read_header(page("1.jpg"), 1 << 20));
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(*all, first);
}

// Whether the root exists is decided by asking the container's provider, so a missing file or
// unknown scheme is reported without a book being opened or parsed.
TEST_F(MobiProviderTest, RootMetadataAsksTheContainerAndLoadsNothing) {
  auto root = run(provider()->metadata(VfsUri::mobi_root(container)));
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->size, 0u);
  EXPECT_TRUE(root->is_dir);
  EXPECT_FALSE(root->modified.has_value());
  EXPECT_EQ(mobi.memory->opens(), 0);
  auto missing = run(provider()->metadata(*VfsUri::parse("mobi:mem:gone.mobi!/")));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), VfsErrorKind::NotFound);
  auto unknown = run(provider()->metadata(*VfsUri::parse("mobi:nope:/a.mobi!/")));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind(), VfsErrorKind::UnknownScheme);
  EXPECT_TRUE(provider()->can_handle(VfsUri::mobi_root(container)));
  EXPECT_FALSE(provider()->can_handle(VfsUri{"mobix", "a!/"}));
}

// The URI nests two containers and holds "!/" twice. The page name follows the last one, and what
// stands before it, zip:...!/b.mobi, is itself the container to open.
TEST(MobiProvider, ABookInsideAZip) {
  MobiRegistry mobi;
  const std::string archive = "zip:local:" + mobi_fixture("book.zip").string() + "!/b.mobi";
  const std::string root = "mobi:" + archive + "!/";
  auto pages = run(mobi.registry.get_provider("mobi").value()->list(*VfsUri::parse(root)));
  ASSERT_TRUE(pages.has_value()) << pages.error().to_string();
  ASSERT_EQ(pages->size(), 3u);
  EXPECT_EQ((*pages)[0].to_string(), root + "1.jpg");
  auto file = run(mobi.registry.open(*VfsUri::parse(root + "2.png")));
  ASSERT_TRUE(file.has_value()) << file.error().to_string();
  const auto bytes = *run(domain::vfs::VfsFile::read_all(std::move(*file)));
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4),
            (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));
}

TEST(MobiProvider, CalibrePagesAreLibmobisInTheirOrder) {
  // Same books as the parser's cross-check, through the registry: page bytes and extensions.
  struct Case {
    const char* file;
    std::vector<std::string> pages;
  };
  const Case cases[] = {
      {"joint.mobi", {"jpg", "jpg", "jpg"}},
      {"book.azw3", {"png", "jpg", "jpg"}},
      {"font.azw3", {"jpg", "jpg", "png"}},
      {"cover.mobi", {"jpg", "jpg", "jpg", "jpg", "jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    MobiRegistry mobi;
    const std::vector<std::uint8_t> bytes = file_bytes(calibre_fixture(c.file));
    const VfsUri uri = mobi.add(c.file, bytes);
    auto pages = run(mobi.registry.get_provider("mobi").value()->list(VfsUri::mobi_root(uri)));
    ASSERT_TRUE(pages.has_value()) << pages.error().to_string();
    std::vector<std::string> names;
    for (const VfsUri& page : *pages) names.push_back(std::string(*page.file_name()));
    std::vector<std::string> expected;
    // Names are built from position and extension, so for book.azw3 the list must be 1.png, 2.jpg,
    // 3.jpg. A skipped or swapped image changes the numbers as well as the extensions.
    for (std::size_t i = 0; i < c.pages.size(); ++i) {
      expected.push_back(std::to_string(i + 1) + "." + c.pages[i]);
    }
    EXPECT_EQ(names, expected);
  }
}

}  // namespace
}  // namespace tolvane::infrastructure::vfs
