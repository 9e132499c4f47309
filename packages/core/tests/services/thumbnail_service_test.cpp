// The thumbnail service over the real local and ZIP providers (folders written here, archives and
// covers from the comic generator) and the fake provider where a test counts requests or needs a
// failure the real file system cannot give.

#include "core/services/thumbnail_service.hpp"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <webp/decode.h>

#include "core/testing/test_library.hpp"
#include "domain/entities/uuid.hpp"
#include "domain/testing/fake_provider.hpp"
#include "infrastructure/image/thumbnail.hpp"
#include "infrastructure/vfs/init.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/testing/temp_dir.hpp"
#include "platform/testing/test_runtime.hpp"

namespace tolvane::core::services {
namespace {

using domain::testing::FakeOperation;
using domain::testing::FakeProvider;
using domain::vfs::VfsError;
using domain::vfs::VfsRegistry;
using domain::vfs::VfsUri;
using infrastructure::image::ImageSize;
using platform::logging::LogCapture;
using platform::runtime::Task;
using testing::bytes_of;
using ::testing::ElementsAre;
using testing::file_bytes;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Runs the thumbnail service from cover search to written file and checks results, log lines and
// request counts. A fixture gives each test a runtime, a registry holding the real and fake
// providers, an image cache and a service that shares them; coroutine results come back to the
// test thread through run(). The search tests work on raw bytes, so plain text can stand in for
// images, while the writing tests decode real covers and inspect the WebP. The crash test stands
// apart from the fixture because it must fork before any runtime thread exists. The last test
// changes process-wide environment state and restores it through a scoped helper.
const fs::path kComics = TOLVANE_COMIC_FIXTURES_DIR;
const fs::path kDiscovery = kComics / "discovery";
const fs::path kCovers = kComics / "covers";
// The level is part of the prefix and is padded to five characters, because some tests compare
// whole captured lines.
constexpr std::string_view kWarnTarget = " WARN tolvane_core::services::thumbnail_service: ";
constexpr std::string_view kDebugTarget = "DEBUG tolvane_core::services::thumbnail_service: ";

// Missing parent folders are created, so callers can name a nested path directly. An existing file
// is truncated, and the stream closes on return, so the bytes can be read back straight
// afterwards.
void write_file(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The placeholder is the same one the search test substitutes for a missing expected cover, so a
// found and an unfound cover compare as readable text.
std::string text_of(const std::optional<Bytes>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(none)");
}

// Reads the dimensions from the header without decoding pixels. A failed parse marks the test as
// failed but does not end it.
ImageSize webp_size(const Bytes& webp) {
  int width = 0;
  int height = 0;
  EXPECT_TRUE(WebPGetInfo(webp.data(), webp.size(), &width, &height));
  return {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

// Gives four bytes per pixel in R, G, B, A order, or an empty vector when decoding fails; callers
// check the size before indexing.
Bytes decode_webp_rgba(const Bytes& webp) {
  int width = 0;
  int height = 0;
  std::uint8_t* pixels = WebPDecodeRGBA(webp.data(), webp.size(), &width, &height);
  if (pixels == nullptr) return {};
  // The first factor is widened so that the whole product is computed in std::size_t. A 200 x 300
  // image gives 240000 bytes.
  Bytes out(pixels, pixels + std::size_t(width) * height * 4);
  // libwebp allocated the buffer, so it has to be released with libwebp's own function, after the
  // copy is made.
  WebPFree(pixels);
  return out;
}

class ThumbnailServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto runtime = platform::runtime::Runtime::create({.worker_threads = 4});
    ASSERT_TRUE(runtime.has_value()) << runtime.error();
    runtime_ = std::move(*runtime);
    infrastructure::vfs::init_vfs(*registry_);
    // Ownership passes to the registry here. The references fake_ and ordered_ still name the same
    // objects, so tests can add files and read counters after the move.
    registry_->register_provider(std::move(fake_owned_));
    registry_->register_provider(std::move(ordered_owned_));
  }

  // The worker threads are stopped before the fixture's members, such as the registry and the
  // cache, are destroyed.
  void TearDown() override { runtime_->shutdown(); }

  template <class T>
  T run(Task<T> task) {
    // Blocks the test thread until the task has finished, so files, counters and captured logs can
    // be checked on the next line.
    return platform::testing::block_on_value(*runtime_, std::move(task));
  }

  // Every service made here shares the fixture's cache and registry, so two services of one test
  // differ only in their folder.
  ThumbnailService make_service(std::string folder) {
    return ThumbnailService(std::move(folder), image_cache_, registry_);
  }

  platform::testing::TempDir dir_;
  std::unique_ptr<FakeProvider> fake_owned_ = std::make_unique<FakeProvider>("fake");
  // Bound while the pointer still owns the provider, so this member must stay declared after it;
  // after SetUp the pointer is empty.
  FakeProvider& fake_ = *fake_owned_;
  // A provider that keeps its entries in reading order, as the book providers do.
  std::unique_ptr<FakeProvider> ordered_owned_ = std::make_unique<FakeProvider>("ordered", true);
  FakeProvider& ordered_ = *ordered_owned_;
  std::shared_ptr<VfsRegistry> registry_ = std::make_shared<VfsRegistry>();
  std::shared_ptr<ImageCacheService> image_cache_ = std::make_shared<ImageCacheService>();
  std::shared_ptr<platform::runtime::Runtime> runtime_;
  fs::path thumbnails_ = dir_.path() / "thumbnails";
  // Members are initialised in declaration order, so this must follow the folder, cache and
  // registry it uses. The registry is still empty at this point; SetUp fills it through the same
  // shared pointer.
  ThumbnailService service_ = make_service(thumbnails_.string());
};

// One comic tree. Paths are relative to the comic root; a trailing "/" makes an empty folder.
// A file named like a fixture of discovery/ holds that archive; any other holds its own path.
// `cover` is the content of the file found (an archive member holds "{archive}!/{name}").
struct DiscoveryCase {
  // Also used as the folder name of the tree on disk and in the fake provider, so it has to be
  // unique in the table; otherwise two trees would mix and the request counts would add up.
  std::string name;
  std::vector<std::string> files;
  std::optional<std::string> cover;
  // Folders whose own metadata is asked for ("" is the root), and the files read.
  std::vector<std::string> entered;
  // For a cover inside an archive this names the archive, not the member, since the archive is the
  // file opened at the provider.
  std::vector<std::string> opened;
};

// Most trees pit two rules against each other. Vol 2 comes before Vol 10 because numbers are
// compared by value, and when Vol 2 holds only notes.txt the result is no cover, as Vol 10 is not
// tried instead. A folder at depth 3 is still listed; one at depth 4 is entered but not listed.
const DiscoveryCase kDiscoveryCases[] = {
    {"cover-before-later-fragments",
     {"001.jpg", "Cover.JPG", "front.png"},
     "Cover.JPG",
     {""},
     {"Cover.JPG"}},
    {"same-fragment-natural-order",
     {"cover.jpg", "back_cover.jpg"},
     "back_cover.jpg",
     {""},
     {"back_cover.jpg"}},
    {"fragment-anywhere", {"a.jpg", "discover.png"}, "discover.png", {""}, {"discover.png"}},
    {"fragment-in-a-number", {"b.jpg", "page10012.jpg"}, "page10012.jpg", {""}, {"page10012.jpg"}},
    {"folder-before-thumbnail",
     {"thumbnail.jpg", "folder.jpg"},
     "folder.jpg",
     {""},
     {"folder.jpg"}},
    {"chinese-fragment", {"1.jpg", "第1卷封面.png"}, "第1卷封面.png", {""}, {"第1卷封面.png"}},
    {"unicode-name-lowered",
     {"1.jpg", "COVER ÉDITION.JPG"},
     "COVER ÉDITION.JPG",
     {""},
     {"COVER ÉDITION.JPG"}},
    {"hidden-not-skipped", {"a.jpg", ".cover.jpg"}, ".cover.jpg", {""}, {".cover.jpg"}},
    {"first-image-natural-order", {"10.jpg", "2.jpg", "notes.txt"}, "2.jpg", {""}, {"2.jpg"}},
    {"first-sub-folder-only",
     {"Vol 10/a.jpg", "Vol 2/b.jpg"},
     "Vol 2/b.jpg",
     {"", "Vol 2"},
     {"Vol 2/b.jpg"}},
    {"first-sub-folder-empty",
     {"Vol 10/a.jpg", "Vol 2/notes.txt"},
     std::nullopt,
     {"", "Vol 2"},
     {}},
    {"sub-folder-before-archives",
     {"a.zip", "sub/a.jpg", "b.cbz"},
     "sub/a.jpg",
     {"", "sub"},
     {"sub/a.jpg"}},
    {"first-archive", {"b.cbz", "a.zip"}, "a.zip!/001.jpg", {""}, {"a.zip"}},
    {"archive-sub-folders", {"chapters.cbz"}, "chapters.cbz!/ch 2/001.jpg", {""}, {"chapters.cbz"}},
    {"depth-three-found",
     {"1/2/3/deep.jpg"},
     "1/2/3/deep.jpg",
     {"", "1", "1/2", "1/2/3"},
     {"1/2/3/deep.jpg"}},
    {"depth-four-not-listed",
     {"1/2/3/4/deep.jpg"},
     std::nullopt,
     {"", "1", "1/2", "1/2/3", "1/2/3/4"},
     {}},
    {"nothing-usable", {"notes.txt", "empty/"}, std::nullopt, {"", "empty"}, {}},
};

// Every path of the case's tree with whether it is a folder, parents included.
std::map<std::string, bool> tree_of(const DiscoveryCase& c) {
  // The map sorts a folder before everything inside it, such as "sub" before "sub/a.jpg", so loops
  // over the result create parents first.
  std::map<std::string, bool> tree;
  for (const std::string& file : c.files) {
    const bool dir = file.ends_with('/');
    const std::string path = dir ? file.substr(0, file.size() - 1) : file;
    tree[path] = dir;
    // Each slash ends one parent: "1/2/3/deep.jpg" adds "1", "1/2" and "1/2/3" as folders.
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      tree[path.substr(0, slash)] = true;
    }
  }
  return tree;
}

// A file that holds its own path identifies itself when the search returns its bytes. Archives
// need real content, because the ZIP provider has to open them.
Bytes content_of(const std::string& relative) {
  if (fs::exists(kDiscovery / relative)) return file_bytes(kDiscovery / relative);
  return bytes_of(relative);
}

// Counts levels below the comic root: "" is 0, "Vol 2" is 1 and "1/2/3" is 3, which matches the
// depth the search reaches when it is started at 0.
std::size_t depth_of(const std::string& folder) {
  if (folder.empty()) return 0;
  return 1 + static_cast<std::size_t>(std::count(folder.begin(), folder.end(), '/'));
}

// A top-level path has the root, written "", as its parent, which is the form the entered lists
// use.
std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Each tree is built twice with the same content. The real folders prove the result on a file
// system; the fake provider must give the same result and also shows which requests were made for
// it.
TEST_F(ThumbnailServiceTest, FindsTheCoverOfEachTreeOnRealFoldersAndCountsItsRequests) {
  for (const DiscoveryCase& c : kDiscoveryCases) {
    SCOPED_TRACE(c.name);
    const std::map<std::string, bool> tree = tree_of(c);

    const fs::path real_root = dir_.path() / "real" / c.name;
    fs::create_directories(real_root);
    for (const auto& [path, is_dir] : tree) {
      if (is_dir) {
        fs::create_directories(real_root / path);
      } else {
        write_file(real_root / path, content_of(path));
      }
    }
    const auto real = run(service_.find_cover_recursive(VfsUri::local(real_root), 0));
    EXPECT_EQ(text_of(real), c.cover.value_or("(none)")) << "real folders";

    const std::string fake_root = "/" + c.name;
    fake_.add_dir(fake_root);
    for (const auto& [path, is_dir] : tree) {
      if (is_dir) {
        fake_.add_dir(fake_root + "/" + path);
      } else {
        fake_.add_file(fake_root + "/" + path, content_of(path));
      }
    }
    const auto faked = run(service_.find_cover_recursive(VfsUri{"fake", fake_root}, 0));
    EXPECT_EQ(text_of(faked), c.cover.value_or("(none)")) << "fake provider";

    const std::set<std::string> entered(c.entered.begin(), c.entered.end());
    const std::set<std::string> opened(c.opened.begin(), c.opened.end());
    // Entering a folder and listing it are separate steps. "1/2/3/4" is entered, so its metadata
    // is asked for, but its depth stops it from being listed.
    const auto listed = [&](const std::string& folder) {
      return entered.contains(folder) && depth_of(folder) < kMaxCoverDepth;
    };
    const auto fake_path = [&](const std::string& path) {
      return path.empty() ? fake_root : fake_root + "/" + path;
    };
    // The root is not in the tree map, so its counts are checked on their own: it has no listed
    // parent and gets only the one metadata request for being entered.
    EXPECT_EQ(fake_.calls(fake_root, FakeOperation::kMetadata), 1U);
    EXPECT_EQ(fake_.calls(fake_root, FakeOperation::kList), 1U);
    // In first-sub-folder-only, "Vol 2" gets two metadata requests, as a child of the root and as
    // a folder entered. "Vol 10" gets one, and "Vol 10/a.jpg" gets none because its parent is
    // never listed.
    for (const auto& [path, is_dir] : tree) {
      SCOPED_TRACE(path);
      // One metadata request as a listed folder's child, one more as a folder entered.
      const std::size_t metadata =
          (listed(parent_of(path)) ? 1 : 0) + (entered.contains(path) ? 1 : 0);
      if (opened.contains(path) && VfsUri::local_from_str(path).is_container()) {
        // The ZIP provider asks for an archive's metadata itself when it opens it.
        EXPECT_GE(fake_.calls(fake_path(path), FakeOperation::kMetadata), metadata);
      } else {
        EXPECT_EQ(fake_.calls(fake_path(path), FakeOperation::kMetadata), metadata);
      }
      EXPECT_EQ(fake_.calls(fake_path(path), FakeOperation::kList), listed(path) ? 1U : 0U);
      // An archive is read by the ZIP provider in ranges; only whether it was opened counts.
      const std::size_t opens = fake_.calls(fake_path(path), FakeOperation::kOpen) +
                                fake_.calls(fake_path(path), FakeOperation::kReadHeader);
      if (VfsUri::local_from_str(path).is_container()) {
        EXPECT_EQ(opens > 0, opened.contains(path));
      } else {
        // The sum covers both ways of reading a file, so the check holds whichever is used: the
        // chosen cover is read once and every other plain file not at all.
        EXPECT_EQ(opens, opened.contains(path) ? 1U : 0U);
      }
    }
  }
}

// With two cover candidates in the archive, a failed read of cover.jpg moves the search on to
// cover2.jpg. The second archive shows where that ends: after the candidates only the first image
// is tried.
TEST_F(ThumbnailServiceTest, SkipsUnreadableCandidatesOfACbzAndLogsEachFailedRead) {
  // Has to exist before the search runs. Trace level lets the read_uri_data lines through along
  // with the warnings.
  LogCapture capture("tolvane_core::services::thumbnail_service=trace");
  const VfsUri locked_cover =
      domain::vfs::container_root_uri(VfsUri::local(kDiscovery / "locked-cover.cbz"));
  EXPECT_EQ(text_of(run(service_.find_cover_recursive(locked_cover, 0))),
            "locked-cover.cbz!/cover2.jpg");
  // The log shows URIs in redacted form, so the expected text is built from the same form.
  const std::string cover =
      VfsUri::zip_entry(VfsUri::local(kDiscovery / "locked-cover.cbz").to_string(), "cover.jpg")
          .redacted();
  EXPECT_EQ(capture.count(
                fmt::format("find_cover_recursive[0]: failed to read cover candidate {}", cover)),
            1U);
  EXPECT_EQ(capture.count(fmt::format("read_uri_data: open failed for {}: ", cover)), 1U);

  // The only candidate is also the first image: read again and logged a second time, and the
  // readable image after it is never tried.
  capture.clear();
  const VfsUri locked_only =
      domain::vfs::container_root_uri(VfsUri::local(kDiscovery / "locked-only.cbz"));
  EXPECT_EQ(run(service_.find_cover_recursive(locked_only, 0)), std::nullopt);
  const std::string only =
      VfsUri::zip_entry(VfsUri::local(kDiscovery / "locked-only.cbz").to_string(), "cover.jpg")
          .redacted();
  std::vector<std::string> lines;
  // The read_uri_data lines end in the provider's own error text, so they are left out here and
  // counted by prefix below. What remains can be compared exactly and in order.
  for (const std::string& line : capture.lines()) {
    if (line.find("read_uri_data") == std::string::npos) lines.push_back(line);
  }
  EXPECT_THAT(
      lines, ElementsAre(fmt::format("{}find_cover_recursive[0]: failed to read cover candidate {}",
                                     kWarnTarget, only),
                         fmt::format("{}find_cover_recursive[0]: failed to read first image {}",
                                     kWarnTarget, only),
                         fmt::format("{}find_cover_recursive[0]: no images found in {}",
                                     kDebugTarget, locked_only.redacted())));
  // One read is made as cover candidate and one as first image, which gives two failures for the
  // same member.
  EXPECT_EQ(capture.count(fmt::format("read_uri_data: open failed for {}: ", only)), 2U);
}

TEST_F(ThumbnailServiceTest, LogsEachVfsFailureAndGoesOnWithoutTheFailedPart) {
  LogCapture capture("tolvane_core::services::thumbnail_service=trace");
  // Counts lines by level, target and the start of the message, so a message logged at another
  // level does not match.
  const auto warned = [&](const std::string& text) {
    return capture.count(fmt::format("{}{}", kWarnTarget, text));
  };
  // A child whose metadata fails is left out; the next image is taken.
  fake_.add_file("/c/cover.jpg", bytes_of("cover"));
  fake_.add_file("/c/page.jpg", bytes_of("page"));
  // Only the metadata request fails; opening the file would still work. The zero opens checked
  // below therefore show that the child was dropped before reading.
  fake_.fail_only("/c/cover.jpg", FakeOperation::kMetadata,
                  VfsError::not_found("fake:/c/cover.jpg"));
  EXPECT_EQ(text_of(run(service_.find_cover_recursive(VfsUri{"fake", "/c"}, 0))), "page");
  EXPECT_EQ(warned("find_cover_recursive[0]: meta failed for child fake:/c/cover.jpg: URI not "
                   "found: fake:/c/cover.jpg"),
            1U);
  EXPECT_EQ(fake_.calls("/c/cover.jpg", FakeOperation::kOpen), 0U);

  // A candidate that cannot be opened (a locked member, say) is logged twice when it is also the
  // first image.
  fake_.add_file("/p/cover.jpg", bytes_of("cover"));
  fake_.add_file("/p/zz.jpg", bytes_of("zz"));
  fake_.fail_only("/p/cover.jpg", FakeOperation::kOpen, VfsError::password_required("fake:/p.cbz"));
  EXPECT_EQ(run(service_.find_cover_recursive(VfsUri{"fake", "/p"}, 0)), std::nullopt);
  EXPECT_EQ(warned("find_cover_recursive[0]: failed to read cover candidate fake:/p/cover.jpg"),
            1U);
  EXPECT_EQ(warned("find_cover_recursive[0]: failed to read first image fake:/p/cover.jpg"), 1U);
  EXPECT_EQ(capture.count("read_uri_data: open failed for fake:/p/cover.jpg: "), 2U);
  // The search ends after the first image fails, although zz.jpg could have been read.
  EXPECT_EQ(fake_.calls("/p/zz.jpg", FakeOperation::kOpen), 0U);

  // A folder that cannot be listed, or whose metadata fails, or that is a file: none.
  fake_.add_file("/l/cover.jpg", bytes_of("cover"));
  fake_.fail_only("/l", FakeOperation::kList, VfsError::not_found("fake:/l"));
  EXPECT_EQ(run(service_.find_cover_recursive(VfsUri{"fake", "/l"}, 0)), std::nullopt);
  EXPECT_EQ(warned("find_cover_recursive[0]: list failed for fake:/l: URI not found: fake:/l"), 1U);
  // The start depth of 2 appears in the brackets of the message, which shows that the number comes
  // from the argument.
  EXPECT_EQ(run(service_.find_cover_recursive(VfsUri{"fake", "/missing"}, 2)), std::nullopt);
  EXPECT_EQ(warned("find_cover_recursive[2]: meta failed for fake:/missing: URI not found: "
                   "fake:/missing"),
            1U);
  // Metadata succeeds here, but the entry is a file, so the search stops before asking for a
  // listing.
  EXPECT_EQ(run(service_.find_cover_recursive(VfsUri{"fake", "/c/page.jpg"}, 0)), std::nullopt);
  EXPECT_EQ(fake_.calls("/c/page.jpg", FakeOperation::kList), 0U);
}

TEST_F(ThumbnailServiceTest, KeepsABooksOwnPageOrderAndShowsUrisWithoutCredentials) {
  // p10 is added before p2 on purpose. Natural order would put p2 first, so getting p10 shows that
  // the provider's own order was kept.
  ordered_.add_file("/book/p10.jpg", bytes_of("p10"));
  ordered_.add_file("/book/p2.jpg", bytes_of("p2"));
  EXPECT_EQ(text_of(run(service_.find_cover_recursive(VfsUri{"ordered", "/book"}, 0))), "p10");

  LogCapture capture("tolvane_core::services::thumbnail_service=trace");
  // The credentials are part of the stored path, so the search needs them to find the folder,
  // while the log must show only the host.
  fake_.add_file("//reader:secret@host/c/notes.txt", bytes_of("notes"));
  EXPECT_EQ(run(service_.find_cover_recursive(VfsUri{"fake", "//reader:secret@host/c"}, 0)),
            std::nullopt);
  EXPECT_TRUE(capture.contains("find_cover_recursive[0]: no images found in fake://host/c"));
  // Checks every captured line, not just the expected one, so a credential in any other message
  // also fails the test.
  for (const std::string& line : capture.lines())
    EXPECT_THAT(line, ::testing::Not(HasSubstr("secret")));
}

// The comic's thumbnail as the service wrote it, checked to be a lossless WebP of `size`.
Bytes expect_thumbnail(const std::expected<std::string, std::string>& written, ImageSize size) {
  // The function returns a value, so the fatal ASSERT macros cannot be used here; the early return
  // below keeps a failed result from being dereferenced.
  EXPECT_TRUE(written.has_value()) << written.error();
  if (!written) return {};
  const Bytes webp = file_bytes(*written);
  WebPBitstreamFeatures features;
  EXPECT_EQ(WebPGetFeatures(webp.data(), webp.size(), &features), VP8_STATUS_OK);
  // In libwebp's feature struct, format 1 is lossy and 2 is lossless.
  EXPECT_EQ(features.format, 2) << "not lossless";
  // The RIFF header takes bytes 0 to 11, so bytes 12 to 15 name the first chunk. VP8L there means
  // a plain lossless file without the extended VP8X header.
  EXPECT_EQ(std::string(webp.begin() + 12, webp.begin() + 16), "VP8L");
  EXPECT_EQ(webp_size(webp), size);
  return webp;
}

TEST_F(ThumbnailServiceTest, WritesTheCoverOfAFolderAndOfACbzFittedIntoTheBox) {
  LogCapture capture("tolvane_core::services::thumbnail_service=debug");
  const std::string id = domain::entities::new_uuid_v4();
  const VfsUri folder = VfsUri::local(kCovers / "jpeg");
  const auto written = run(service_.generate_thumbnail(id, folder, 300));
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(*written, (thumbnails_ / (id + ".webp")).string());
  EXPECT_EQ(*written, service_.thumbnail_path(id));
  // 1001 x 1500 fits as 200 x 300; its 1/4 decode (251 x 375) alone would give 201 x 300.
  expect_thumbnail(written, {200, 300});
  // The cache is keyed by the URI the caller passed, not by the cover file found in it, and holds
  // the decoded cover rather than the thumbnail.
  const auto cached = image_cache_->get(folder.to_string());
  ASSERT_TRUE(cached.has_value());
  // A quarter of 1001 is 250.25, rounded up to 251, and a quarter of 1500 is 375. The thumbnail
  // size must come from the full size: 1001 x 300 / 1500 is 200.2, but 251 x 300 / 375 is 200.8
  // and would round to 201.
  EXPECT_EQ(ImageSize((*cached)->width, (*cached)->height), (ImageSize{251, 375}));
  EXPECT_TRUE(
      capture.contains(fmt::format("Generated thumbnail for {} from {}", id, folder.redacted())));

  // A CBZ is searched from the archive's root and cached under the container file's URI.
  const std::string cbz_id = domain::entities::new_uuid_v4();
  const VfsUri cbz = VfsUri::local(kCovers / "cover.cbz");
  expect_thumbnail(run(service_.generate_thumbnail(cbz_id, cbz, 300)), {200, 300});
  EXPECT_TRUE(image_cache_->get(cbz.to_string()).has_value());
}

TEST_F(ThumbnailServiceTest, WritesWideSamplesAsEightBitAndKeepsAlpha) {
  // The 16-bit PNG: its thumbnail is the 8-bit decode, resampled, lossless.
  const Bytes png16 = file_bytes(kCovers / "rgb16" / "cover.png");
  // A PNG has an 8-byte signature, then 4 bytes of length, 4 of type, 4 of width and 4 of height,
  // so byte 24 is the bit depth.
  ASSERT_EQ(png16.at(24), 16) << "the fixture is no 16-bit PNG";
  const auto decoded16 = infrastructure::image::decode_image(png16);
  ASSERT_TRUE(decoded16.has_value());
  const ImageSize size16 = infrastructure::image::thumbnail_size({90, 140}, 300, 300);
  const Bytes webp16 =
      expect_thumbnail(run(service_.generate_thumbnail(domain::entities::new_uuid_v4(),
                                                       VfsUri::local(kCovers / "rgb16"), 300)),
                       size16);
  // Repeats the decode and resampling outside the service. As the WebP is lossless, the colours
  // must match exactly, not just closely.
  const auto expected16 = infrastructure::image::resample_area_average(*decoded16, size16);
  ASSERT_EQ(expected16.format, infrastructure::image::PixelFormat::kRgb);
  const Bytes back16 = decode_webp_rgba(webp16);
  ASSERT_EQ(back16.size(), std::size_t{size16.width} * size16.height * 4);
  // The decoded WebP has four bytes per pixel and the expected image three, so the indices differ:
  // green of pixel 2 is byte 9 in one and byte 7 in the other.
  for (std::size_t i = 0; i < back16.size() / 4; ++i) {
    for (std::size_t c = 0; c < 3; ++c) ASSERT_EQ(back16[4 * i + c], expected16.pixels[3 * i + c]);
  }

  // The RGBA PNG: alpha decoded back equals the resampled alpha.
  const Bytes png = file_bytes(kCovers / "rgba" / "cover.png");
  const auto decoded = infrastructure::image::decode_image(png);
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->format, infrastructure::image::PixelFormat::kRgba);
  const Bytes webp =
      expect_thumbnail(run(service_.generate_thumbnail(domain::entities::new_uuid_v4(),
                                                       VfsUri::local(kCovers / "rgba"), 300)),
                       size16);
  WebPBitstreamFeatures features;
  ASSERT_EQ(WebPGetFeatures(webp.data(), webp.size(), &features), VP8_STATUS_OK);
  EXPECT_TRUE(features.has_alpha);
  const auto expected = infrastructure::image::resample_area_average(*decoded, size16);
  const Bytes back = decode_webp_rgba(webp);
  ASSERT_EQ(back.size(), expected.bytes().size());
  // Collects the distinct alpha values; a fixture with constant alpha would let the comparison
  // pass without proving much.
  std::set<int> alphas;
  // Starts at the fourth byte and steps by four, so only alpha is compared. A lossless WebP
  // encoder may change the colour beneath fully transparent pixels.
  for (std::size_t i = 3; i < back.size(); i += 4) {
    ASSERT_EQ(back[i], expected.pixels[i]) << "alpha of pixel " << i / 4;
    alphas.insert(back[i]);
  }
  EXPECT_GT(alphas.size(), 100U) << "the fixture's alpha should vary";
}

TEST_F(ThumbnailServiceTest, UsesTheCachedCoverWithoutDecodingAgain) {
  const Bytes jpeg = file_bytes(kCovers / "jpeg" / "cover.jpg");
  fake_.add_file("/cached/cover.jpg", jpeg);
  const std::string id = domain::entities::new_uuid_v4();
  const auto first = expect_thumbnail(
      run(service_.generate_thumbnail(id, VfsUri{"fake", "/cached"}, 300)), {200, 300});
  // Bytes that no decoder takes: the second generation must not look at them.
  fake_.add_file("/cached/cover.jpg", bytes_of("not an image any more"));
  const auto second = expect_thumbnail(
      run(service_.generate_thumbnail(id, VfsUri{"fake", "/cached"}, 300)), {200, 300});
  // Identical bytes from a source that can no longer be decoded mean that the second run used the
  // cached image.
  EXPECT_EQ(first, second);

  // Without a cached image the same bytes fail to decode, and nothing is written.
  const std::string other = domain::entities::new_uuid_v4();
  // The trailing slash names the same folder but gives a different cache key, so the cover is read
  // and decoded again.
  const auto failed = run(service_.generate_thumbnail(other, VfsUri{"fake", "/cached/"}, 300));
  ASSERT_FALSE(failed.has_value());
  // Only the start is compared, because the rest of the text comes from the decoder.
  EXPECT_THAT(failed.error(), StartsWith("Failed to decode cover image: Failed to decode image: "));
  EXPECT_FALSE(fs::exists(thumbnails_ / (other + ".webp")));
}

TEST_F(ThumbnailServiceTest, LeavesTheOlderThumbnailWhenNoCoverIsFound) {
  const std::string id = domain::entities::new_uuid_v4();
  const fs::path older = thumbnails_ / (id + ".webp");
  // Stands for an earlier result. It is no valid WebP, so a rewrite of any kind would show in the
  // comparison at the end.
  write_file(older, bytes_of("older thumbnail"));
  fake_.add_file("/textonly/notes.txt", bytes_of("notes"));
  const auto result = run(service_.generate_thumbnail(id, VfsUri{"fake", "/textonly"}, 300));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Failed to get cover image");
  EXPECT_EQ(file_bytes(older), bytes_of("older thumbnail"));
}

TEST_F(ThumbnailServiceTest, FailsEveryWriteWhenTheFolderIsAFile) {
  const fs::path blocker = dir_.path() / "not-a-folder";
  write_file(blocker, bytes_of("a file"));
  // Construction goes through even though the folder cannot be created; the error appears only
  // when a thumbnail is written.
  const ThumbnailService service = make_service(blocker.string());
  // The second attempt, with a new id, shows that every write reports the error and not just the
  // first.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto result = run(service.generate_thumbnail(domain::entities::new_uuid_v4(),
                                                       VfsUri::local(kCovers / "jpeg"), 300));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Failed to write thumbnail: Not a directory");
  }
  EXPECT_EQ(file_bytes(blocker), bytes_of("a file"));
}

TEST_F(ThumbnailServiceTest, DeletesFilesOnlyAndTakesOnlyUuidsForNames) {
  const std::string id = domain::entities::new_uuid_v4();
  EXPECT_TRUE(service_.delete_thumbnail(id).has_value()) << "nothing there is success";
  write_file(thumbnails_ / (id + ".webp"), bytes_of("webp"));
  EXPECT_TRUE(service_.delete_thumbnail(id).has_value());
  EXPECT_FALSE(fs::exists(thumbnails_ / (id + ".webp")));

  const std::string folder_id = domain::entities::new_uuid_v4();
  // Creates a folder whose name is exactly that of a thumbnail, with a file inside to show that
  // nothing was removed.
  write_file(thumbnails_ / (folder_id + ".webp") / "inside", bytes_of("kept"));
  const auto refused = service_.delete_thumbnail(folder_id);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Failed to delete thumbnail: Is a directory");
  EXPECT_TRUE(fs::exists(thumbnails_ / (folder_id + ".webp") / "inside"));

  // Ids that would name another file are refused before anything is touched.
  const fs::path outside = dir_.path() / "outside.webp";
  write_file(outside, bytes_of("someone else's"));
  // "../outside" would resolve to the file written above. The last id has the length and dashes of
  // a UUID and differs only in its final slash, so a length check alone would accept it.
  for (const std::string bad :
       {"../outside", "", "not-a-uuid", "00000000-0000-0000-0000-00000000000/"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(service_.thumbnail_path(bad), std::nullopt);
    const auto deleted = service_.delete_thumbnail(bad);
    ASSERT_FALSE(deleted.has_value());
    EXPECT_EQ(deleted.error(), "Failed to delete thumbnail: invalid comic id");
    const auto generated =
        run(service_.generate_thumbnail(bad, VfsUri::local(kCovers / "jpeg"), 300));
    ASSERT_FALSE(generated.has_value());
    EXPECT_EQ(generated.error(), "Failed to write thumbnail: invalid comic id");
  }
  EXPECT_EQ(file_bytes(outside), bytes_of("someone else's"));
  // The cache is still empty for this cover, so the id was refused before the cover was decoded,
  // not only when writing.
  EXPECT_FALSE(image_cache_->get(VfsUri::local(kCovers / "jpeg").to_string()).has_value());
}

TEST_F(ThumbnailServiceTest, TwoGenerationsForOneIdLeaveOneCompleteFile) {
  const VfsUri comics[] = {VfsUri::local(kCovers / "jpeg"), VfsUri::local(kCovers / "rgba")};
  // Reference files from undisturbed runs. Each round below must end with one of them, byte for
  // byte.
  std::vector<Bytes> alone;
  for (const VfsUri& comic : comics) {
    const auto written =
        run(service_.generate_thumbnail(domain::entities::new_uuid_v4(), comic, 300));
    ASSERT_TRUE(written.has_value()) << written.error();
    alone.push_back(file_bytes(*written));
  }
  // If both comics gave the same bytes, the rounds could not tell which writer won.
  ASSERT_NE(alone[0], alone[1]);
  const std::string id = domain::entities::new_uuid_v4();
  for (int round = 0; round < 6; ++round) {
    // Everything is passed by value and nothing is captured, so the coroutine frame owns what both
    // tasks use until they have been joined.
    auto both = [](ThumbnailService service, std::string id, VfsUri a,
                   VfsUri b) -> Task<std::vector<std::expected<std::string, std::string>>> {
      auto* runtime = platform::runtime::Runtime::current();
      // Both tasks are started before either is joined, so they can overlap on the worker threads.
      auto first = runtime->spawn(service.generate_thumbnail(id, std::move(a), 300));
      auto second = runtime->spawn(service.generate_thumbnail(id, std::move(b), 300));
      std::vector<std::expected<std::string, std::string>> results;
      for (auto* handle : {&first, &second}) {
        auto joined = co_await handle->join();
        // A task that failed to complete becomes an error result with its message, so the loop
        // below reports it like a failed write.
        results.push_back(joined ? std::move(*joined) : std::unexpected(joined.error().message));
      }
      co_return results;
    };
    for (const auto& result : run(both(service_, id, comics[0], comics[1]))) {
      ASSERT_TRUE(result.has_value()) << result.error();
    }
    const Bytes written = file_bytes(thumbnails_ / (id + ".webp"));
    // Which writer finishes last is open, so either file is accepted; a mixture of the two would
    // equal neither.
    EXPECT_TRUE(written == alone[0] || written == alone[1]) << "round " << round;
  }
  // Only the thumbnails remain: no temporary file was left behind.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(thumbnails_)) ++files;
  // Two files come from the reference runs and one from the id shared by all six rounds.
  EXPECT_EQ(files, 3U);
}

#if defined(__x86_64__)
// In the calling process from now on, any rename kills the process with SIGKILL: a writer that
// dies exactly between writing its file and renaming it into place.
void kill_at_rename() {
  struct sigaction action {};
  // SIGSYS is raised in the thread that tried to rename; the handler kills the whole process, so
  // no other thread can go on. Both calls are allowed inside a signal handler.
  action.sa_handler = [](int) { ::kill(::getpid(), SIGKILL); };
  ::sigaction(SIGSYS, &action, nullptr);
  // The architecture is checked first, because system call numbers only have meaning for one. Jump
  // offsets count from the next instruction: the three rename checks at indices 4, 5 and 6 skip 3,
  // 2 and 1 instructions, and all land on the trap at index 8. An instruction added between them
  // changes these offsets.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rename, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  // Without extra privileges the kernel accepts a filter only after no_new_privs is set, so the
  // order matters. Exit code 3 tells the parent that the setup failed, not the write.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    ::_exit(3);
  }
}

// Forked before any runtime of the test exists, so the child starts with one thread; the filter
// is installed before the child's runtime starts its threads, which inherit it.
TEST(ThumbnailServiceCrash, AWriterKilledBeforeItsRenameLeavesTheOldFile) {
  platform::testing::TempDir dir;
  const std::string id = domain::entities::new_uuid_v4();
  const fs::path file = dir.path() / (id + ".webp");
  const Bytes older = bytes_of("the older thumbnail, byte for byte");
  write_file(file, older);

  // The child gets a copy of dir and file, so both processes work in the same folder on disk.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // This branch leaves only through _exit or the kill. A normal return would run the copied
  // TempDir destructor and the rest of the test in the child.
  if (child == 0) {
    kill_at_rename();
    auto runtime = platform::runtime::Runtime::create({.worker_threads = 2});
    if (!runtime) ::_exit(4);
    auto registry = std::make_shared<VfsRegistry>();
    infrastructure::vfs::init_vfs(*registry);
    const ThumbnailService service(dir.path().string(), std::make_shared<ImageCacheService>(),
                                   registry);
    (void)(*runtime)->block_on(
        service.generate_thumbnail(id, VfsUri::local(kCovers / "jpeg"), 300));
    ::_exit(0);  // not reached when the rename was attempted
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // If the child ended normally, the code shows where: 3 for the filter, 4 for the runtime, 0 when
  // no rename was attempted.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child exited with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(file_bytes(file), older);
  // The complete new file was written under its temporary name before the rename was reached.
  std::vector<fs::path> temporary;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path() != file) temporary.push_back(entry.path());
  }
  // Exactly one extra file proves that the child got as far as writing and was stopped at the
  // rename, not earlier.
  ASSERT_EQ(temporary.size(), 1U);
  // The size shows that this is the new thumbnail and not a copy of the older text.
  EXPECT_EQ(webp_size(file_bytes(temporary.front())), (ImageSize{200, 300}));

  // The next start removes it, whatever its age, and only it.
  const std::vector<fs::path> kept = {dir.path() / ".notes.tmp", dir.path() / ".a.webp.0123abcz.tmp",
                                      dir.path() / "b.webp.01234567.tmp"};
  for (const fs::path& path : kept) write_file(path, bytes_of("not a write's"));
  // The name has the right shape but belongs to a symbolic link. Both the link and the thumbnail
  // it points to have to remain.
  fs::create_symlink(file, dir.path() / ".c.webp.01234567.tmp");
  {
    // Constructing the service is enough to trigger the removal. No search is made, so the
    // registry can stay empty.
    const ThumbnailService next(dir.path().string(), std::make_shared<ImageCacheService>(),
                                std::make_shared<VfsRegistry>());
  }
  EXPECT_FALSE(fs::exists(temporary.front()));
  EXPECT_EQ(file_bytes(file), older);
  for (const fs::path& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::is_symlink(dir.path() / ".c.webp.01234567.tmp"));
}
#endif

// Sets or clears environment variables and the working folder until destroyed.
class ScopedEnvironment {
 public:
  ScopedEnvironment() : cwd_(fs::current_path()) {}
  // Environment and working folder belong to the whole process, so later tests would see the
  // changes without this. Variables that were unset before are removed again, not set to an empty
  // string.
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    fs::current_path(cwd_);
  }
  void set(const std::string& name, const char* value) {
    // Only the first change of a name saves its value. The test below sets XDG_DATA_HOME three
    // times, and the value from before the first call is the one restored.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      // The value is copied, because the pointer from getenv may no longer be valid after the next
      // setenv.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value, 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  fs::path cwd_;
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(ThumbnailServiceTest, WritesIntoTheLocalDataFolderOrTheRelativeThumbnailsFolder) {
  // A local of the test body, so it is destroyed before the fixture's temporary folder; the
  // process has left that folder by the time it is deleted.
  ScopedEnvironment environment;
  const fs::path data = dir_.path() / "data";
  environment.set("XDG_DATA_HOME", data.c_str());
  EXPECT_EQ(default_thumbnail_dir(), (data / "tolvane" / "thumbnails").string());
  // The XDG rules accept only absolute paths, so this value is passed over and the folder is
  // derived from HOME.
  environment.set("XDG_DATA_HOME", "relative/is/ignored");
  environment.set("HOME", dir_.path().c_str());
  EXPECT_EQ(default_thumbnail_dir(), (dir_.path() / ".local/share/tolvane/thumbnails").string());

  environment.set("XDG_DATA_HOME", nullptr);
  environment.set("HOME", nullptr);
  const fs::path work = dir_.path() / "work";
  fs::create_directories(work);
  fs::current_path(work);
  // Stops the test on a mismatch, since the service below would otherwise write into some other
  // folder.
  ASSERT_EQ(default_thumbnail_dir(), "thumbnails");
  const ThumbnailService service = make_service(default_thumbnail_dir());
  // The constructor creates the folder, so it exists before the first thumbnail is generated.
  EXPECT_TRUE(fs::is_directory(work / "thumbnails"));
  const std::string id = domain::entities::new_uuid_v4();
  const auto written = run(service.generate_thumbnail(id, VfsUri::local(kCovers / "jpeg"), 300));
  ASSERT_TRUE(written.has_value()) << written.error();
  // The result keeps the relative form of the folder, so it names the file only while the working
  // folder stays the same.
  EXPECT_EQ(*written, "thumbnails/" + id + ".webp");
  EXPECT_TRUE(fs::is_regular_file(work / "thumbnails" / (id + ".webp")));
}

}  // namespace
}  // namespace tolvane::core::services
