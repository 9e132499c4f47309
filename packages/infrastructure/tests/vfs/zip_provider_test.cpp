#include "infrastructure/vfs/zip_provider.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/vfs/init.hpp"
#include "infrastructure/vfs/local_provider.hpp"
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

fs::path fixture(std::string_view name) {
  return fs::path(TOLVANE_CBZ_FIXTURES_DIR) / name;
}

Bytes file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

VfsUri member(std::string_view archive, std::string_view inner) {
  return VfsUri{"zip", VfsUri::local(fixture(archive)).to_string() + "!/" + std::string(inner)};
}

// A remote-like provider serving fixture bytes as a random-access source, with an optional delay
// and a gate per range request; it counts the requests running at once.
class RangeSourceProbe {
 public:
  std::atomic<int> active{0};
  std::atomic<int> most_active{0};
  std::atomic<int> started{0};
  std::atomic<int> requests{0};
  // Requests numbered below this run; the others wait.
  std::atomic<int> allowed{1 << 30};
  std::chrono::milliseconds delay{0};
};

class ProbeSource final : public RandomAccessSource {
 public:
  ProbeSource(SharedBytes bytes, std::shared_ptr<RangeSourceProbe> probe)
      : bytes_(std::move(bytes)), probe_(std::move(probe)) {}

  Task<std::expected<std::uint64_t, VfsError>> size() const override { co_return bytes_->size(); }
  Task<std::expected<Bytes, VfsError>> read_range(std::uint64_t start,
                                                  std::uint64_t end) const override {
    const int ticket = probe_->started.fetch_add(1);
    ++probe_->requests;
    const int now = ++probe_->active;
    int seen = probe_->most_active.load();
    while (now > seen && !probe_->most_active.compare_exchange_weak(seen, now)) {
    }
    while (ticket >= probe_->allowed.load()) co_await platform::runtime::sleep_for(1ms);
    if (probe_->delay.count() > 0) co_await platform::runtime::sleep_for(probe_->delay);
    --probe_->active;
    auto range = domain::vfs::read_shared_bytes_range(bytes_, start, std::min(end, bytes_->size()));
    if (!range) co_return std::unexpected(VfsError::io(range.error()));
    co_return std::move(*range);
  }

 private:
  SharedBytes bytes_;
  std::shared_ptr<RangeSourceProbe> probe_;
};

// Serves `files` (path -> fixture bytes) under `scheme`; paths are the URI's path verbatim.
class RemoteProvider final : public domain::vfs::VfsProvider {
 public:
  RemoteProvider(std::string scheme, std::map<std::string, SharedBytes> files,
                 std::shared_ptr<RangeSourceProbe> probe)
      : scheme_(std::move(scheme)), files_(std::move(files)), probe_(std::move(probe)) {}

  std::string_view scheme() const override { return scheme_; }
  bool preserves_order() const override { return false; }
  bool can_handle(const VfsUri& uri) const override { return uri.scheme == scheme_; }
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
    co_return VfsFile(VfsFile::RandomAccess{std::make_shared<ProbeSource>(it->second, probe_)});
  }

 private:
  std::string scheme_;
  std::map<std::string, SharedBytes> files_;
  std::shared_ptr<RangeSourceProbe> probe_;
};

// True when `task` was cancelled by the timeout.
Task<bool> times_out(Task<VfsResult<Bytes>> task, std::chrono::microseconds timeout) {
  auto outcome = co_await platform::runtime::with_timeout(std::move(task), timeout);
  co_return !outcome.has_value();
}

SharedBytes shared_fixture(std::string_view name) {
  return std::make_shared<const Bytes>(file_bytes(fixture(name)));
}

class ZipProviderTest : public ::testing::Test {
 protected:
  ZipProviderTest() : cache_(make_zip_cache()) {
    registry_.register_provider(std::make_unique<LocalProvider>());
    auto provider = std::make_unique<ZipProvider>(cache_, registry_);
    zip_ = provider.get();
    registry_.register_provider(std::move(provider));
  }

  VfsResult<Bytes> open_bytes(VfsUri uri) {
    VfsResult<VfsFile> file = run(registry_.open(std::move(uri)));
    if (!file) return std::unexpected(file.error());
    auto bytes = run(VfsFile::read_all(std::move(*file)));
    if (!bytes) return std::unexpected(VfsError::io(bytes.error()));
    return std::move(*bytes);
  }

  std::shared_ptr<ZipCache> cache_;
  VfsRegistry registry_;
  ZipProvider* zip_ = nullptr;
};

TEST_F(ZipProviderTest, RootListsTopLevelIsAFolderAndCannotBeRead) {
  LogCapture capture;
  const VfsUri root = member("comic.cbz", "");
  auto children = run(zip_->list(root));
  ASSERT_TRUE(children) << children.error().to_string();
  std::vector<std::string> names;
  for (const VfsUri& child : *children) names.push_back(child.path);
  const std::string container = VfsUri::local(fixture("comic.cbz")).to_string();
  EXPECT_EQ(names, (std::vector<std::string>{container + "!/001.jpg", container + "!/002.jpg",
                                             container + "!/003.jpg", container + "!/extras"}));
  EXPECT_TRUE(capture.contains(fmt::format("list done {} result=Ok(4)", root.redacted())));

  auto extras = run(zip_->list(member("comic.cbz", "extras")));
  ASSERT_TRUE(extras);
  ASSERT_EQ(extras->size(), 1U);
  EXPECT_EQ((*extras)[0].path, container + "!/extras/credits.txt");
  auto nowhere = run(zip_->list(member("comic.cbz", "no/such/folder")));
  ASSERT_TRUE(nowhere);
  EXPECT_TRUE(nowhere->empty());
  EXPECT_TRUE(capture.contains("result=Ok(0)"));

  for (std::string_view inner : {"", "/"}) {
    const VfsUri at = member("comic.cbz", inner);
    auto meta = run(zip_->metadata(at));
    ASSERT_TRUE(meta) << meta.error().to_string();
    EXPECT_EQ(*meta, (VfsMetadata{.size = 0, .modified = std::nullopt, .is_dir = true}));
    auto opened = run(zip_->open(at));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), VfsErrorKind::NotAFile);
    EXPECT_EQ(opened.error().to_string(), "Not a file: " + at.redacted());
    auto header = run(zip_->read_header(at, 8192));
    ASSERT_FALSE(header);
    EXPECT_EQ(header.error().kind(), VfsErrorKind::NotAFile);
  }

  // The root of a missing archive answers with the local provider's error.
  auto missing_local = run(registry_.metadata(VfsUri::local(fixture("missing.cbz"))));
  auto missing = run(zip_->metadata(member("missing.cbz", "")));
  ASSERT_FALSE(missing);
  ASSERT_FALSE(missing_local);
  EXPECT_EQ(missing.error(), missing_local.error());
}

// "ch!/001.jpg" would give a URI that splits at the wrong "!/": it is never listed.
TEST_F(ZipProviderTest, MembersWhoseNamesHoldTheSeparatorAreLeftOutWithOneWarning) {
  LogCapture capture("warn");
  const std::string container = VfsUri::local(fixture("bang-names.cbz")).to_string();
  for (int listing = 0; listing < 2; ++listing) {
    auto children = run(zip_->list(member("bang-names.cbz", "")));
    ASSERT_TRUE(children) << children.error().to_string();
    std::vector<std::string> names;
    for (const VfsUri& child : *children) names.push_back(child.path);
    EXPECT_EQ(names, (std::vector<std::string>{container + "!/001.jpg", container + "!/x!.jpg"}));
  }
  EXPECT_EQ(capture.count("2 entries of " + VfsUri::local(fixture("bang-names.cbz")).redacted() +
                          " are left out: their names hold \"!/\""),
            1U);
  EXPECT_EQ(capture.lines().size(), 1U);

  // What is listed opens; a name ending in "!" is no separator.
  auto page = run(zip_->open(member("bang-names.cbz", "x!.jpg")));
  ASSERT_TRUE(page) << page.error().to_string();
  EXPECT_EQ(run(zip_->metadata(member("bang-names.cbz", "ch!"))).error().kind(),
            VfsErrorKind::NotFound);
}

TEST_F(ZipProviderTest, IndexIsParsedOnceUntilInvalidated) {
  LogCapture capture;
  ASSERT_TRUE(open_bytes(member("comic.cbz", "001.jpg")));
  ASSERT_TRUE(open_bytes(member("comic.cbz", "002.jpg")));
  const std::string source = VfsUri::local(fixture("comic.cbz")).redacted();
  EXPECT_EQ(capture.count("ensure_cache parsing central directory for " + source), 1U);
  EXPECT_EQ(capture.count("ensure_cache hit " + source), 1U);
  EXPECT_TRUE(capture.contains("ensure_cache parsed 9 entries for " + source));
  EXPECT_TRUE(capture.contains("read_entry start index=0 max_bytes=None"));
  EXPECT_TRUE(capture.contains("read_entry done index=1"));
  EXPECT_EQ(cache_->entry_count(), 1U);
  EXPECT_EQ(cache_->weighted_size(), 9U * 64);

  run(zip_->invalidate(VfsUri::local(fixture("comic.cbz"))));
  EXPECT_EQ(cache_->entry_count(), 0U);
  ASSERT_TRUE(open_bytes(member("comic.cbz", "003.jpg")));
  EXPECT_EQ(capture.count("ensure_cache parsing central directory for " + source), 2U);

  // Never cached: the line is written all the same and nothing changes.
  const VfsUri unknown = VfsUri::local(fixture("never-seen.cbz"));
  run(zip_->invalidate(unknown));
  EXPECT_TRUE(capture.contains("Cleared cache for " + unknown.redacted()));
  EXPECT_EQ(cache_->entry_count(), 1U);
}

TEST_F(ZipProviderTest, ConcurrentMissesShareOneParse) {
  LogCapture capture;
  std::vector<platform::runtime::JoinHandle<VfsResult<Bytes>>> reads;
  for (int i = 0; i < 16; ++i) {
    reads.push_back(test_runtime()->spawn(
        zip_->read_header(member("comic.cbz", i % 2 ? "001.jpg" : "003.jpg"), 1000)));
  }
  for (auto& read : reads) {
    auto result = read.wait();
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->size(), 1000U);
  }
  EXPECT_EQ(capture.count("ensure_cache parsing central directory"), 1U);
  EXPECT_EQ(capture.count("ensure_cache start"), 16U);
}

// Archives of the ZIP reader's fixtures that other readers open: what is listed opens, and bytes
// after the end record cost one warning naming the archive.
TEST_F(ZipProviderTest, ListedMembersOfUnusualArchivesOpen) {
  LogCapture capture("warn");
  auto zip_fixture = [](std::string_view archive, std::string_view inner) {
    return VfsUri{"zip", VfsUri::local(fs::path(TOLVANE_ZIP_FIXTURES_DIR) / archive).to_string() +
                             "!/" + std::string(inner)};
  };
  for (const char* archive : {"empty-components.zip", "stray-byte.zip", "backslash-names.zip"}) {
    SCOPED_TRACE(archive);
    std::vector<VfsUri> folders{zip_fixture(archive, "")};
    std::size_t files = 0;
    while (!folders.empty()) {
      const VfsUri folder = std::move(folders.back());
      folders.pop_back();
      auto children = run(zip_->list(folder));
      ASSERT_TRUE(children) << children.error().to_string();
      for (VfsUri& child : *children) {
        auto metadata = run(zip_->metadata(child));
        ASSERT_TRUE(metadata) << child.path << ": " << metadata.error().to_string();
        if (metadata->is_dir) {
          folders.push_back(std::move(child));
          continue;
        }
        auto bytes = open_bytes(child);
        ASSERT_TRUE(bytes) << child.path << ": " << bytes.error().to_string();
        EXPECT_EQ(bytes->size(), metadata->size) << child.path;
        ++files;
      }
    }
    EXPECT_GT(files, 0u);
  }
  const std::string stray =
      VfsUri::local(fs::path(TOLVANE_ZIP_FIXTURES_DIR) / "stray-byte.zip").redacted();
  EXPECT_EQ(capture.count(stray + " has 1 bytes after its end of central directory record"), 1u);
  EXPECT_EQ(capture.lines().size(), 1u);
}

// Names match byte for byte, but '\' and '/' are one separator.
TEST_F(ZipProviderTest, MemberNamesMatchExactlyWithEitherSeparator) {
  const Bytes whole = file_bytes(fixture("comic.cbz"));
  struct Case {
    std::string inner;
    bool found;
  };
  const std::vector<Case> cases = {
      {"001.jpg", true},
      {"001.JPG", false},
      {"/001.jpg", false},
      {"001.jpg/", false},
      {"extras\\credits.txt", true},
      {"extras/credits.txt", true},
      {"extras/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inner);
    auto read = open_bytes(member("comic.cbz", c.inner));
    ASSERT_EQ(read.has_value(), c.found);
    if (c.found) continue;
    EXPECT_EQ(read.error().kind(), VfsErrorKind::NotFound);
    EXPECT_EQ(read.error().to_string(), "URI not found: Entry not found in ZIP: " + c.inner);
  }
  auto meta = run(zip_->metadata(member("comic.cbz", "001.JPG")));
  ASSERT_FALSE(meta);
  EXPECT_EQ(meta.error().to_string(), "URI not found: Entry not found in archive: 001.JPG");
  auto size = run(zip_->metadata(member("comic.cbz", "001.jpg")));
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (VfsMetadata{.size = 30000, .modified = std::nullopt, .is_dir = false}));
}

TEST_F(ZipProviderTest, CappedReadsGiveThePrefixOrTheWholeMember) {
  for (std::string_view archive : {"comic.cbz", "comic-stored.cbz"}) {
    SCOPED_TRACE(archive);
    auto whole_small = open_bytes(member(archive, "002.jpg"));
    auto whole_large = open_bytes(member(archive, "001.jpg"));
    ASSERT_TRUE(whole_small && whole_large);
    ASSERT_EQ(whole_small->size(), 5000U);
    auto small = run(zip_->read_header(member(archive, "002.jpg"), 1 << 20));
    ASSERT_TRUE(small);
    EXPECT_EQ(*small, *whole_small);
    auto head = run(zip_->read_header(member(archive, "001.jpg"), 8192));
    ASSERT_TRUE(head);
    EXPECT_EQ(*head, Bytes(whole_large->begin(), whole_large->begin() + 8192));
  }
}

TEST_F(ZipProviderTest, ArchiveThatIsNoZipFailsEveryTimeAndIsNeverCached) {
  LogCapture capture;
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto read = open_bytes(member("not-a-zip.cbz", "001.jpg"));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), VfsErrorKind::Zip);
    auto listed = run(zip_->list(member("not-a-zip.cbz", "")));
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), read.error());
  }
  EXPECT_EQ(capture.count("ensure_cache parsing central directory"), 6U);
  EXPECT_EQ(capture.count("list done"), 0U);
  EXPECT_EQ(cache_->entry_count(), 0U);
}

TEST_F(ZipProviderTest, NestedArchiveIsReadThroughTheOuterIndexAndWeighsItsBytes) {
  LogCapture capture;
  const VfsUri outer = VfsUri::local(fixture("outer.zip"));
  const VfsUri inner{"zip", outer.to_string() + "!/b.cbz"};
  const VfsUri page{"zip", inner.to_string() + "!/001.jpg"};
  auto nested = open_bytes(page);
  ASSERT_TRUE(nested) << nested.error().to_string();
  EXPECT_EQ(*nested, *open_bytes(member("comic.cbz", "001.jpg")));

  const std::uint64_t inner_len = file_bytes(fixture("comic.cbz")).size();
  EXPECT_TRUE(capture.contains(
      fmt::format("ensure_cache opened source {} len=Some({})", inner.redacted(), inner_len)));
  const std::optional<ZipIndex> outer_index = cache_->get(outer);
  const std::optional<ZipIndex> inner_index = cache_->get(inner);
  ASSERT_TRUE(outer_index && inner_index);
  EXPECT_EQ(outer_index->memory_bytes, 0U);
  EXPECT_EQ(inner_index->memory_bytes, inner_len);
  EXPECT_EQ(zip_index_weight(*inner_index), 9 * 64 + inner_len);
  // The comic's own index (cached by the comparison read) weighs its entries only.
  EXPECT_EQ(cache_->weighted_size(), 2 * 64 + 9 * 64 + inner_len + 9 * 64);
}

TEST(ZipIndexWeight, CountsEntriesAndMemoryUpToTheLimit) {
  ZipIndex index;
  index.names = std::make_shared<const ZipNameIndex>(std::vector<ArchiveEntry>(3));
  index.memory_bytes = 100;
  EXPECT_EQ(zip_index_weight(index), 3 * 64 + 100U);
  index.memory_bytes = std::uint64_t{1} << 40;
  EXPECT_EQ(zip_index_weight(index), 4'294'967'295U);

  // Heavier than the whole limit: kept, as the only entry.
  auto cache = make_zip_cache();
  ZipIndex small = index;
  small.memory_bytes = 10;
  cache->insert(VfsUri::local_from_str("/small.cbz"), small);
  index.memory_bytes = 100ULL << 20;
  cache->insert(VfsUri::local_from_str("/huge.cbz"), index);
  EXPECT_EQ(cache->entry_count(), 1U);
  EXPECT_TRUE(cache->get(VfsUri::local_from_str("/huge.cbz")));
}

class RemoteZipTest : public ::testing::Test {
 protected:
  RemoteZipTest() : probe_(std::make_shared<RangeSourceProbe>()), cache_(make_zip_cache()) {
    registry_.register_provider(std::make_unique<RemoteProvider>(
        "webdav",
        std::map<std::string, SharedBytes>{
            {"//user:s3cr3t@host/a.cbz", shared_fixture("comic-stored.cbz")},
            {"//user:s3cr3t@host/b.cbz", shared_fixture("comic.cbz")},
            {"//user:s3cr3t@host/enc.cbz", shared_fixture("encrypted.cbz")},
            {"//user:s3cr3t@host/enc-large.cbz", shared_fixture("encrypted-large.cbz")}},
        probe_));
    auto provider = std::make_unique<ZipProvider>(cache_, registry_);
    zip_ = provider.get();
    registry_.register_provider(std::move(provider));
  }

  static VfsUri remote_member(std::string_view archive, std::string_view inner) {
    return VfsUri{"zip", fmt::format("webdav://user:s3cr3t@host/{}!/{}", archive, inner)};
  }

  std::shared_ptr<RangeSourceProbe> probe_;
  std::shared_ptr<ZipCache> cache_;
  VfsRegistry registry_;
  ZipProvider* zip_ = nullptr;
};

TEST_F(RemoteZipTest, LogsAndErrorsShowRedactedUris) {
  LogCapture capture;
  ASSERT_TRUE(run(zip_->list(remote_member("a.cbz", ""))));
  ASSERT_TRUE(run(zip_->read_header(remote_member("a.cbz", "001.jpg"), 100)));
  auto root = run(zip_->open(remote_member("a.cbz", "")));
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().to_string(), "Not a file: zip:webdav://host/a.cbz!/");
  auto missing_archive = run(zip_->open(remote_member("gone.cbz", "001.jpg")));
  ASSERT_FALSE(missing_archive);
  EXPECT_EQ(missing_archive.error().to_string().find("s3cr3t"), std::string::npos);
  run(zip_->invalidate(VfsUri{"webdav", "//user:s3cr3t@host/a.cbz"}));

  EXPECT_TRUE(capture.contains("ensure_cache done webdav://host/a.cbz"));
  EXPECT_TRUE(capture.contains("Cleared cache for webdav://host/a.cbz"));
  ASSERT_FALSE(capture.lines().empty());
  for (const std::string& line : capture.lines()) {
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
  }
}

// Hands out one password and records the archive keys it is asked about.
class RecordingResolver final : public domain::vfs::ArchivePasswordResolver {
 public:
  std::vector<std::string> candidate_passwords(std::string_view archive_key) override {
    std::lock_guard lock(mutex);
    asked.emplace_back(archive_key);
    return passwords;
  }
  void remember_password(std::string_view archive_key, std::string_view password) override {
    std::lock_guard lock(mutex);
    remembered.emplace_back(std::string(archive_key) + " = " + std::string(password));
  }
  std::mutex mutex;
  std::vector<std::string> passwords;
  std::vector<std::string> asked;
  std::vector<std::string> remembered;
};

TEST_F(RemoteZipTest, ResolverGetsTheFullArchiveKeyWhileLogsAndErrorsAreRedacted) {
  LogCapture capture;
  const std::string key = "webdav://user:s3cr3t@host/enc.cbz";
  auto none = run(zip_->open(remote_member("enc.cbz", "001.jpg")));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), VfsErrorKind::PasswordRequired);
  EXPECT_EQ(none.error().text(), key);
  EXPECT_EQ(none.error().to_string().find("s3cr3t"), std::string::npos);

  auto resolver = std::make_shared<RecordingResolver>();
  resolver->passwords = {"wrong", "open sesame"};
  registry_.set_password_resolver(resolver);
  auto opened = run(zip_->read_header(remote_member("enc.cbz", "002.jpg"), 1 << 20));
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(opened->size(), 5000U);
  ASSERT_FALSE(resolver->asked.empty());
  for (const std::string& asked : resolver->asked) EXPECT_EQ(asked, key);
  EXPECT_EQ(resolver->remembered, std::vector<std::string>{key + " = open sesame"});
  for (const std::string& line : capture.lines()) {
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    EXPECT_EQ(line.find("sesame"), std::string::npos) << line;
  }
}

TEST_F(RemoteZipTest, WarmEncryptedPageCostsOneRequestAndNoCandidateList) {
  auto resolver = std::make_shared<RecordingResolver>();
  resolver->passwords = {"wrong", "open sesame"};
  registry_.set_password_resolver(resolver);
  const std::string key = "webdav://user:s3cr3t@host/enc-large.cbz";
  // The first read builds the index and finds the password among the candidates.
  ASSERT_TRUE(run(zip_->open(remote_member("enc-large.cbz", "001.jpg"))));
  const std::size_t asked = [&] {
    std::lock_guard lock(resolver->mutex);
    return resolver->asked.size();
  }();
  EXPECT_EQ(asked, 1U);

  probe_->requests = 0;
  auto page = run(zip_->open(remote_member("enc-large.cbz", "006.jpg")));
  ASSERT_TRUE(page) << page.error().to_string();
  EXPECT_LE(probe_->requests.load(), 1);
  // The password that worked for this archive is tried first; the resolver is not asked again.
  std::vector<std::string> remembered;
  for (int spin = 0; spin < 5000; ++spin) {
    {
      std::lock_guard lock(resolver->mutex);
      EXPECT_EQ(resolver->asked.size(), asked);
      remembered = resolver->remembered;
    }
    if (remembered.size() == 2) break;
    std::this_thread::sleep_for(1ms);
  }
  // Every page read still counts as one use of the password.
  EXPECT_EQ(remembered, (std::vector<std::string>{key + " = open sesame", key + " = open sesame"}));
}

TEST_F(RemoteZipTest, AtMostFourReadsRunAndTheFifthStartsWhenOneEnds) {
  // Build both indexes and read every page once, so that each read below is one request.
  const char* pages[] = {"001.jpg", "002.jpg", "003.jpg", "002.jpg", "001.jpg"};
  for (std::string_view archive : {"a.cbz", "b.cbz"}) {
    for (const char* page : pages)
      ASSERT_TRUE(run(zip_->read_header(remote_member(archive, page), 16)));
  }
  probe_->started = 0;
  probe_->most_active = 0;
  probe_->allowed = 0;

  std::vector<platform::runtime::JoinHandle<VfsResult<Bytes>>> reads;
  for (int i = 0; i < 5; ++i) {
    reads.push_back(test_runtime()->spawn(
        zip_->read_header(remote_member(i % 2 ? "b.cbz" : "a.cbz", pages[i]), 4096)));
  }
  auto wait_for = [](auto condition) {
    for (int spin = 0; spin < 5000 && !condition(); ++spin) std::this_thread::sleep_for(1ms);
    return condition();
  };
  ASSERT_TRUE(wait_for([&] { return probe_->started.load() == 4; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(probe_->started.load(), 4);
  EXPECT_EQ(probe_->active.load(), 4);
  EXPECT_EQ(zip_read_semaphore().available(), 0U);

  probe_->allowed = 1;  // One read ends; the fifth takes its permit.
  ASSERT_TRUE(wait_for([&] { return probe_->started.load() == 5; }));
  EXPECT_EQ(probe_->active.load(), 4);
  probe_->allowed = 1 << 30;
  for (auto& read : reads) {
    auto result = read.wait();
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->size(), 4096U);
  }
  EXPECT_EQ(probe_->most_active.load(), 4);
  EXPECT_EQ(zip_read_semaphore().available(), 4U);
}

TEST_F(RemoteZipTest, CancelledReadsGiveTheirPermitsBack) {
  ASSERT_TRUE(run(zip_->metadata(remote_member("a.cbz", "001.jpg"))));
  probe_->delay = 20ms;
  std::mt19937 random(7);
  int cancelled = 0;
  for (int batch = 0; batch < 125; ++batch) {
    std::vector<platform::runtime::JoinHandle<bool>> reads;
    for (int i = 0; i < 8; ++i) {
      const auto timeout = std::chrono::microseconds(random() % 5000);
      reads.push_back(test_runtime()->spawn(
          times_out(zip_->read_header(remote_member("a.cbz", "003.jpg"), 4096), timeout)));
    }
    for (auto& read : reads) cancelled += read.wait().value_or(false) ? 1 : 0;
  }
  // A loaded machine can fire a timer late enough for a 20 ms read to beat it; nearly all must
  // still have been cancelled for the permits below to mean anything.
  EXPECT_GE(cancelled, 950);
  EXPECT_EQ(zip_read_semaphore().available(), 4U);
  // The blocking reads of cancelled callers run to their end; afterwards reads go on as before.
  auto after = run(zip_->read_header(remote_member("a.cbz", "003.jpg"), 4096));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->size(), 4096U);
}

}  // namespace
}  // namespace tolvane::infrastructure::vfs
