#include "infrastructure/vfs/epub_provider.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "domain/testing/fake_provider.hpp"
#include "domain/vfs/random_access_source.hpp"
#include "domain/vfs/shared_bytes.hpp"
#include "infrastructure/vfs/local_provider.hpp"
#include "infrastructure/vfs/zip_provider.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/testing/test_runtime.hpp"

namespace tolvane::infrastructure::vfs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using domain::vfs::RandomAccessSource;
using domain::vfs::SharedBytes;
using domain::vfs::Task;
using domain::vfs::VfsError;
using domain::vfs::VfsErrorKind;
using domain::vfs::VfsFile;
using domain::vfs::VfsMetadata;
using domain::vfs::VfsRegistry;
using domain::vfs::VfsResult;
using domain::vfs::VfsUri;
using platform::logging::LogCapture;
using platform::runtime::Runtime;
using Bytes = std::vector<std::uint8_t>;

using platform::testing::run;
using platform::testing::test_runtime;

fs::path fixture(std::string_view name) { return fs::path(TOLVANE_EPUB_FIXTURES_DIR) / name; }

Bytes file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing " << path;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A page image's bytes as the fixture generator writes them.
Bytes image(std::string_view name) {
  const std::string text = "\xFF\xD8\xFF\xE0" + std::string(name);
  return Bytes(text.begin(), text.end());
}

// Serves files as random-access sources that count the bytes asked for.
class RemoteProvider final : public domain::vfs::VfsProvider {
 public:
  explicit RemoteProvider(std::map<std::string, SharedBytes> files) : files_(std::move(files)) {}

  std::uint64_t bytes_asked() const { return bytes_asked_->load(); }

  std::string_view scheme() const override { return "remote"; }
  bool preserves_order() const override { return false; }
  bool can_handle(const VfsUri& uri) const override { return uri.scheme == "remote"; }
  Task<VfsResult<std::vector<VfsUri>>> list(VfsUri) const override {
    co_return std::vector<VfsUri>{};
  }
  Task<VfsResult<VfsMetadata>> metadata(VfsUri uri) const override {
    auto it = files_.find(uri.path);
    if (it == files_.end()) co_return std::unexpected(VfsError::not_found(uri.redacted()));
    co_return VfsMetadata{.size = it->second->size(), .modified = std::nullopt, .is_dir = false};
  }
  Task<VfsResult<VfsFile>> open(VfsUri uri) const override {
    auto it = files_.find(uri.path);
    if (it == files_.end()) co_return std::unexpected(VfsError::not_found(uri.redacted()));
    co_return VfsFile(VfsFile::RandomAccess{std::make_shared<Source>(it->second, bytes_asked_)});
  }

 private:
  class Source final : public RandomAccessSource {
   public:
    Source(SharedBytes bytes, std::shared_ptr<std::atomic<std::uint64_t>> asked)
        : bytes_(std::move(bytes)), asked_(std::move(asked)) {}
    Task<std::expected<std::uint64_t, VfsError>> size() const override {
      co_return bytes_->size();
    }
    Task<std::expected<Bytes, VfsError>> read_range(std::uint64_t start,
                                                    std::uint64_t end) const override {
      *asked_ += end - start;
      auto range = domain::vfs::read_shared_bytes_range(bytes_, start, end);
      if (!range) co_return std::unexpected(VfsError::io(range.error()));
      co_return std::move(*range);
    }

   private:
    SharedBytes bytes_;
    std::shared_ptr<std::atomic<std::uint64_t>> asked_;
  };

  std::map<std::string, SharedBytes> files_;
  std::shared_ptr<std::atomic<std::uint64_t>> bytes_asked_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
};

class CountingResolver final : public domain::vfs::ArchivePasswordResolver {
 public:
  std::vector<std::string> candidate_passwords(std::string_view) override {
    ++asked;
    return {"open sesame"};
  }
  void remember_password(std::string_view, std::string_view) override { ++asked; }
  std::atomic<int> asked{0};
};

class EpubProviderTest : public ::testing::Test {
 protected:
  EpubProviderTest() {
    registry_.register_provider(std::make_unique<LocalProvider>());
    registry_.register_provider(std::make_unique<ZipProvider>(make_zip_cache(), registry_));
    auto provider = std::make_unique<EpubProvider>(cache_, registry_);
    epub_ = provider.get();
    registry_.register_provider(std::move(provider));
  }

  static std::string local_book(std::string_view name) {
    return VfsUri::local(fixture(name)).to_string();
  }
  static VfsUri member(const std::string& container, std::string_view inner) {
    return VfsUri{"epub", container + "!/" + std::string(inner)};
  }

  VfsResult<Bytes> open_bytes(VfsUri uri) {
    VfsResult<VfsFile> file = run(registry_.open(std::move(uri)));
    if (!file) return std::unexpected(file.error());
    auto bytes = run(VfsFile::read_all(std::move(*file)));
    if (!bytes) return std::unexpected(VfsError::io(bytes.error()));
    return std::move(*bytes);
  }

  std::shared_ptr<EpubCache> cache_ = make_epub_cache();
  VfsRegistry registry_;
  EpubProvider* epub_ = nullptr;
};

// The same book as a local file and as a member of a ZIP archive.
class EpubBookTest : public EpubProviderTest, public ::testing::WithParamInterface<bool> {
 protected:
  std::string container() const {
    const std::string local = local_book(GetParam() ? "books.zip" : "book.epub");
    return GetParam() ? VfsUri::zip_entry(local, "book.epub").to_string() : local;
  }
};

const std::vector<std::string> kBookPages = {"OEBPS/Images/cover.jpg", "OEBPS/Images/p1.jpg",
                                             "OEBPS/Images/p2.jpg", "OEBPS/Images/p3.jpg",
                                             "OEBPS/Images/p10.jpg"};

TEST_P(EpubBookTest, ListsItsPagesInReadingOrderAndOpensThemByNumberOrName) {
  LogCapture capture("warn");
  const std::string book = container();
  auto listed = run(registry_.list(member(book, "")));
  ASSERT_TRUE(listed) << listed.error().to_string();
  std::vector<std::string> paths;
  for (const VfsUri& page : *listed) {
    EXPECT_EQ(page.scheme, "epub");
    paths.push_back(page.path);
  }
  std::vector<std::string> expected;
  for (const std::string& page : kBookPages) expected.push_back(book + "!/" + page);
  EXPECT_EQ(paths, expected);
  EXPECT_TRUE(epub_->preserves_order());

  // Listed pages open; numbers count from 1 ("+2" too); a file name alone finds its entry.
  EXPECT_EQ(*open_bytes((*listed)[1]), image("OEBPS/Images/p1.jpg"));
  EXPECT_EQ(*open_bytes(member(book, "3")), image("OEBPS/Images/p2.jpg"));
  EXPECT_EQ(*open_bytes(member(book, "+2")), image("OEBPS/Images/p1.jpg"));
  EXPECT_EQ(*open_bytes(member(book, "cover.jpg")), image("OEBPS/Images/cover.jpg"));
  for (std::string_view number : {"0", "6", "18446744073709551615"}) {
    auto missing = open_bytes(member(book, number));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), VfsErrorKind::NotFound);
    EXPECT_EQ(missing.error().text(), fmt::format("Image at index {} not found in EPUB", number));
  }
  EXPECT_TRUE(capture.lines().empty());

  // A name no entry has: open warns, read_header does not; both NotFound.
  auto unknown = open_bytes(member(book, "nothing.jpg"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "URI not found: Entry not found in EPUB: nothing.jpg");
  EXPECT_EQ(capture.count("open: entry not found in EPUB: nothing.jpg"), 1U);
  auto header = run(epub_->read_header(member(book, "nothing.jpg"), 8192));
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error(), unknown.error());
  EXPECT_EQ(capture.lines().size(), 1U);

  // At most the limit; a shorter entry whole.
  auto chapter = run(epub_->read_header(member(book, "OEBPS/Text/c1.xhtml"), 64));
  ASSERT_TRUE(chapter) << chapter.error().to_string();
  EXPECT_EQ(chapter->size(), 64U);
  auto page = run(epub_->read_header(member(book, "1"), 8192));
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, image("OEBPS/Images/cover.jpg"));

  // The root is no file.
  auto root = run(epub_->open(member(book, "")));
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().kind(), VfsErrorKind::NotAFile);
  EXPECT_EQ(root.error().text(), member(book, "").redacted());
}

TEST_P(EpubBookTest, MetadataOfTheRootPagesAndFolders) {
  const std::string book = container();
  // The root answers from the file alone: nothing is indexed.
  for (std::string_view root : {"", "/"}) {
    auto meta = run(epub_->metadata(member(book, root)));
    ASSERT_TRUE(meta) << meta.error().to_string();
    EXPECT_EQ(*meta, (VfsMetadata{.size = 0, .modified = std::nullopt, .is_dir = true}));
  }
  EXPECT_EQ(cache_->entry_count(), 0U);

  const std::uint64_t page_size = image("OEBPS/Images/p2.jpg").size();
  for (std::string_view page : {"3", "OEBPS/Images/p2.jpg"}) {
    auto meta = run(epub_->metadata(member(book, page)));
    ASSERT_TRUE(meta) << meta.error().to_string();
    EXPECT_EQ(*meta, (VfsMetadata{.size = page_size, .modified = std::nullopt, .is_dir = false}));
  }
  EXPECT_EQ(cache_->entry_count(), 1U);
  auto out_of_range = run(epub_->metadata(member(book, "9")));
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().text(), "Image at index 9 not found in EPUB");
  // No match by file name here.
  auto by_file_name = run(epub_->metadata(member(book, "p2.jpg")));
  ASSERT_FALSE(by_file_name);
  EXPECT_EQ(by_file_name.error().text(), "Entry not found in archive: p2.jpg");

  auto folder = run(epub_->metadata(member(book, "OEBPS/Images")));
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_dir);
  auto children = run(epub_->list(member(book, "OEBPS/Images")));
  ASSERT_TRUE(children);
  std::vector<std::string> paths;
  for (const VfsUri& child : *children) {
    EXPECT_EQ(child.scheme, "epub");
    paths.push_back(child.path);
  }
  std::vector<std::string> expected;
  for (const char* name : {"cover.jpg", "p1.jpg", "p2.jpg", "p3.jpg", "p10.jpg"}) {
    expected.push_back(book + "!/OEBPS/Images/" + name);
  }
  EXPECT_EQ(paths, expected);
  auto top = run(epub_->list(member(book, "OEBPS")));
  ASSERT_TRUE(top);
  EXPECT_EQ(top->size(), 3U);  // content.opf, Text, Images
}

INSTANTIATE_TEST_SUITE_P(LocalAndInsideAZip, EpubBookTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "InZip" : "Local"; });

TEST_F(EpubProviderTest, MissingBookAndBadUris) {
  const std::string gone = local_book("gone.epub");
  auto root = run(epub_->metadata(member(gone, "")));
  auto file = run(registry_.metadata(VfsUri::local(fixture("gone.epub"))));
  ASSERT_FALSE(root);
  ASSERT_FALSE(file);
  EXPECT_EQ(root.error(), file.error());

  auto zip = run(epub_->list(VfsUri{"zip", local_book("book.epub") + "!/"}));
  ASSERT_FALSE(zip);
  EXPECT_EQ(zip.error().text(), "Invalid EPUB URI: zip:" + local_book("book.epub") + "!/");
  auto no_separator = run(epub_->open(VfsUri{"epub", local_book("book.epub")}));
  ASSERT_FALSE(no_separator);
  EXPECT_EQ(no_separator.error().kind(), VfsErrorKind::InvalidUri);
  auto bad_container = run(epub_->list(VfsUri{"epub", "nocolon!/1"}));
  ASSERT_FALSE(bad_container);
  EXPECT_EQ(bad_container.error().text(), "Invalid source URI: nocolon");
  EXPECT_FALSE(epub_->can_handle(VfsUri{"EPUB", "x!/"}));
  EXPECT_TRUE(epub_->can_handle(VfsUri{"epub", "x!/"}));
}

TEST_F(EpubProviderTest, EncryptedPagesNeedAPasswordThatIsNeverAskedFor) {
  auto resolver = std::make_shared<CountingResolver>();
  registry_.set_password_resolver(resolver);
  LogCapture capture("warn");
  const std::string book = local_book("encrypted.epub");
  auto page = open_bytes(member(book, "1"));
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().kind(), VfsErrorKind::PasswordRequired);
  EXPECT_EQ(page.error().text(), "");
  EXPECT_EQ(resolver->asked.load(), 0);
  EXPECT_TRUE(capture.contains("read_entry failed for 'p1.jpg': "));
  // The book stays cached.
  EXPECT_EQ(cache_->entry_count(), 1U);
}

TEST_F(EpubProviderTest, ANonZipBookFailsEveryOperationAndIsNeverCached) {
  const std::string book = local_book("not-a-zip.epub");
  // Any success would show as NotFound, which no operation here may give.
  const auto kind = [](const auto& result) {
    return result ? VfsErrorKind::NotFound : result.error().kind();
  };
  EXPECT_EQ(kind(run(epub_->list(member(book, "")))), VfsErrorKind::Zip);
  EXPECT_EQ(kind(run(epub_->metadata(member(book, "1")))), VfsErrorKind::Zip);
  EXPECT_EQ(kind(run(epub_->open(member(book, "1")))), VfsErrorKind::Zip);
  EXPECT_EQ(kind(run(epub_->read_header(member(book, "a.jpg"), 10))), VfsErrorKind::Zip);
  EXPECT_EQ(cache_->entry_count(), 0U);
}

TEST_F(EpubProviderTest, ABookIsIndexedOnceWithinItsLifetimeAndAgainAfterOrAfterInvalidate) {
  auto now = std::make_shared<std::atomic<std::int64_t>>(0);
  cache_ = make_epub_cache([now] {
    return EpubCache::Clock::time_point(std::chrono::seconds(now->load()));
  });
  auto memory = std::make_unique<domain::testing::FakeProvider>("mem");
  memory->add_file("/book.epub", file_bytes(fixture("book.epub")));
  const domain::testing::FakeProvider* files = memory.get();
  VfsRegistry registry;
  registry.register_provider(std::move(memory));
  EpubProvider provider(cache_, registry);
  const VfsUri root{"epub", "mem:/book.epub!/"};

  const auto list_count = [&] {
    auto listed = run(provider.list(root));
    EXPECT_TRUE(listed) << listed.error().to_string();
    return files->calls("/book.epub");
  };
  EXPECT_EQ(list_count(), 1U);
  *now = 1799;
  EXPECT_EQ(list_count(), 1U);  // used in between: still the first index
  *now = 1800;
  EXPECT_EQ(list_count(), 2U);
  EXPECT_EQ(list_count(), 2U);
  run(provider.invalidate(VfsUri{"mem", "/other.epub"}));
  EXPECT_EQ(list_count(), 2U);
  LogCapture capture;
  run(provider.invalidate(VfsUri{"mem", "/book.epub"}));
  EXPECT_TRUE(capture.contains("Cleared cache for mem:/book.epub"));
  EXPECT_EQ(list_count(), 3U);

  // A book read from a buffer weighs its bytes besides its entries.
  const std::optional<EpubBook> book = cache_->get(VfsUri{"mem", "/book.epub"});
  ASSERT_TRUE(book);
  EXPECT_EQ(book->memory_bytes, book->size);
  EXPECT_EQ(epub_book_weight(*book), 64 * book->entries->all().size() + book->size);
}

TEST_F(EpubProviderTest, AFifthReadWaitsForAPlaceAndACancelledWaiterGivesItsTurnBack) {
  const VfsUri page = member(local_book("book.epub"), "2");
  ASSERT_TRUE(run(epub_->read_header(page, 16)));  // indexed, so only the read waits below
  // Four reads of the lane's own that hold their places until let go.
  std::atomic<bool> let_go{false};
  std::atomic<int> holding{0};
  auto hold = [](std::atomic<bool>* let_go, std::atomic<int>* holding) -> Task<void> {
    auto job = [let_go, holding] {
      ++*holding;
      while (!*let_go) std::this_thread::sleep_for(1ms);
    };
    (void)co_await epub_read_limiter().run(std::move(job));
  };
  std::vector<platform::runtime::JoinHandle<void>> held;
  for (int i = 0; i < 4; ++i) held.push_back(test_runtime()->spawn(hold(&let_go, &holding)));
  for (int spin = 0; spin < 5000 && holding < 4; ++spin) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(holding.load(), 4);
  EXPECT_EQ(epub_read_limiter().available(), 0U);

  auto fifth = test_runtime()->spawn(epub_->read_header(page, 16));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fifth.is_finished());

  // A waiter given up on leaves the queue.
  auto cancelled = test_runtime()->block_on(
      platform::runtime::with_timeout(epub_->read_header(page, 16), 20ms));
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(cancelled->has_value());

  let_go = true;
  auto result = fifth.wait();
  ASSERT_TRUE(result && *result);
  const Bytes whole = image("OEBPS/Images/p1.jpg");
  EXPECT_EQ(**result, Bytes(whole.begin(), whole.begin() + 16));
  for (auto& reader : held) ASSERT_TRUE(reader.wait());
  EXPECT_EQ(epub_read_limiter().available(), 4U);
}

TEST_F(EpubProviderTest, ATenMegabyteChapterCostsOnlyItsHead) {
  const Bytes book = file_bytes(fixture("big-chapter.epub"));
  ASSERT_GT(book.size(), 10'000'000U);
  auto remote = std::make_unique<RemoteProvider>(std::map<std::string, SharedBytes>{
      {"//host/big.epub", std::make_shared<const Bytes>(book)}});
  const RemoteProvider* served = remote.get();
  registry_.register_provider(std::move(remote));
  auto pages = run(epub_->list(VfsUri{"epub", "remote://host/big.epub!/"}));
  ASSERT_TRUE(pages) << pages.error().to_string();
  ASSERT_EQ(pages->size(), 2U);
  // Only p1.jpg lies in the chapter's first 64 KiB; p2.jpg comes among the rest.
  EXPECT_TRUE((*pages)[0].path.ends_with("!/p1.jpg"));
  EXPECT_LT(served->bytes_asked(), 1'000'000U);
}

TEST_F(EpubProviderTest, OnlyTheArchivesOwnEntriesAreReadOrListed) {
  // Files beside the book that its references point at.
  const fs::path dir = fs::temp_directory_path() / "tolvane-epub-escape";
  fs::create_directories(dir / "etc");
  fs::copy_file(fixture("escaping.epub"), dir / "book.epub", fs::copy_options::overwrite_existing);
  std::ofstream(dir / "outside.jpg") << "outside";
  std::ofstream(dir / "etc" / "passwd") << "outside";
  const std::string book = VfsUri::local(dir / "book.epub").to_string();
  auto listed = run(epub_->list(member(book, "")));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1U);
  EXPECT_EQ((*listed)[0].path, book + "!/OEBPS/Images/p1.jpg");
  for (std::string_view name : {"../../../outside.jpg", "outside.jpg", "/etc/passwd", "passwd",
                                "file:///etc/passwd"}) {
    auto read = open_bytes(member(book, name));
    ASSERT_FALSE(read) << name;
    EXPECT_EQ(read.error().kind(), VfsErrorKind::NotFound) << name;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tolvane::infrastructure::vfs
