// The SMB provider's listings, metadata and ranged reads, against the Samba server of
// scripts/test-servers/samba, on the files that tests/fixtures/smb/make_smb_share.py puts on its
// Comics share.

#include <openssl/evp.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/vfs/local_provider.hpp"
#include "infrastructure/vfs/smb_provider.hpp"
#include "infrastructure/vfs/zip_provider.hpp"
#include "platform/logging/log_capture.hpp"
#include "infrastructure/testing/counting_provider.hpp"
#include "infrastructure/testing/smb_test_support.hpp"

namespace tolvane::infrastructure::vfs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using domain::vfs::IoErrorKind;
using domain::vfs::RandomAccessSource;
using domain::vfs::Task;
using domain::vfs::VfsError;
using domain::vfs::VfsErrorKind;
using domain::vfs::VfsFile;
using domain::vfs::VfsMetadata;
using domain::vfs::VfsRegistry;
using domain::vfs::VfsResult;
using domain::vfs::VfsUri;
using platform::logging::LogCapture;
using testing::run;
using testing::SambaServer;
using Bytes = std::vector<std::uint8_t>;

Bytes file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string sha256(const Bytes& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

std::string text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string name_of(const VfsUri& uri) {
  return std::string(uri.file_name().value_or(""));
}

class SmbProviderOnSamba : public ::testing::Test {
 protected:
  void SetUp() override { TOLVANE_REQUIRE_SERVER(samba_.server()); }

  VfsUri comics(std::string_view path) const { return samba_.uri("Comics/" + std::string(path)); }
  std::shared_ptr<SmbRangeSource> source(std::string_view path) const {
    return std::make_shared<SmbRangeSource>(*SmbUri::parse(comics(path)));
  }
  VfsResult<Bytes> read(std::string_view path, std::uint64_t start, std::uint64_t end) const {
    return run(source(path)->read_range(start, end));
  }
  std::string where(std::string_view path) const {
    return "smb://" + samba_.host() + "/Comics/" + std::string(path);
  }
  // The entry names of a folder as smbclient lists them, in the server's order (names without
  // spaces only).
  std::vector<std::string> smbclient_names(const std::string& folder) const {
    std::vector<std::string> names;
    std::istringstream lines(samba_.smbclient("ls " + folder));
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("  ")) continue;
      std::istringstream fields(line);
      std::string name;
      fields >> name;
      if (name != "." && name != "..") names.push_back(name);
    }
    return names;
  }

  SambaServer samba_;
  SmbProvider provider_;
};

TEST_F(SmbProviderOnSamba, ListsFoldersInServerOrderWithHiddenEntries) {
  auto top = run(provider_.list(comics("")));
  ASSERT_TRUE(top) << top.error().to_string();
  std::vector<std::string> names;
  for (const VfsUri& child : *top) names.push_back(name_of(child));
  EXPECT_EQ(names, smbclient_names("*"));
  EXPECT_NE(std::find(names.begin(), names.end(), ".hidden"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "."), names.end());

  auto sub = run(provider_.list(comics("sub")));
  ASSERT_TRUE(sub);
  std::vector<std::string> children;
  for (const VfsUri& child : *sub) children.push_back(child.to_string());
  std::sort(children.begin(), children.end());
  EXPECT_EQ(children, (std::vector<std::string>{comics("sub/a.txt").to_string(),
                                                comics("sub/inner").to_string()}));

  auto many = run(provider_.list(comics("many/")));
  ASSERT_TRUE(many);
  ASSERT_EQ(many->size(), 5000u);
  names.clear();
  for (const VfsUri& child : *many) names.push_back(name_of(child));
  EXPECT_EQ(names, smbclient_names("many\\*"));

  auto missing = run(provider_.list(comics("no-such-folder/")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "URI not found: " + where("no-such-folder"));
}

TEST_F(SmbProviderOnSamba, ListsWithSizesAndFlagsFromTheListing) {
  LogCapture capture("debug");
  auto listed = run(provider_.list_with_metadata(comics("")));
  ASSERT_TRUE(listed) << listed.error().to_string();
  auto plain = run(provider_.list(comics("")));
  ASSERT_TRUE(plain);
  ASSERT_EQ(listed->size(), plain->size());
  std::map<std::string, VfsMetadata> by_name;
  for (std::size_t i = 0; i < listed->size(); ++i) {
    EXPECT_EQ((*listed)[i].first, (*plain)[i]);
    EXPECT_FALSE((*listed)[i].second.modified);
    by_name[name_of((*listed)[i].first)] = (*listed)[i].second;
  }
  const std::pair<std::string, VfsMetadata> expected[] = {
      {"hello.txt", {.size = 17, .modified = {}, .is_dir = false}},
      {"empty.bin", {.size = 0, .modified = {}, .is_dir = false}},
      {".hidden", {.size = 7, .modified = {}, .is_dir = false}},
      {"sub", {.size = 0, .modified = {}, .is_dir = true}},
      {"big", {.size = 0, .modified = {}, .is_dir = true}},
  };
  for (const auto& [name, metadata] : expected) EXPECT_EQ(by_name[name], metadata) << name;
  EXPECT_TRUE(capture.contains(fmt::format("listed {} children with meta from {}", listed->size(),
                                           comics("").redacted())));

  auto shares = run(provider_.list_with_metadata(samba_.uri("")));
  ASSERT_TRUE(shares);
  ASSERT_FALSE(shares->empty());
  EXPECT_EQ(shares->front().first.to_string(), samba_.uri("Comics/").to_string());
  for (const auto& [uri, metadata] : *shares) {
    EXPECT_EQ(metadata, (VfsMetadata{.size = 0, .modified = {}, .is_dir = true}));
  }
}

TEST_F(SmbProviderOnSamba, GivesMetadataOfFilesFoldersAndRoots) {
  using std::chrono::system_clock;
  const auto dated = system_clock::from_time_t(1614834367);  // 2021-03-04 05:06:07 UTC
  auto hello = run(provider_.metadata(comics("hello.txt")));
  ASSERT_TRUE(hello) << hello.error().to_string();
  EXPECT_EQ(*hello, (VfsMetadata{.size = 17, .modified = dated, .is_dir = false}));

  auto sub = run(provider_.metadata(comics("sub")));
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->size, 0u);
  EXPECT_TRUE(sub->is_dir);
  EXPECT_TRUE(sub->modified);

  auto epoch = run(provider_.metadata(comics("epoch.bin")));
  ASSERT_TRUE(epoch);
  EXPECT_EQ(*epoch, (VfsMetadata{.size = 6, .modified = {}, .is_dir = false}));

  auto missing = run(provider_.metadata(comics("missing.txt")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "URI not found: " + where("missing.txt"));

  // A share root is a folder without a word to the server: here no server listens at all.
  const VfsMetadata folder{.size = 0, .modified = {}, .is_dir = true};
  for (const char* root : {"smb://u:p@127.0.0.1:1/Comics/", "smb://127.0.0.1:1/NoShare"}) {
    auto metadata = run(provider_.metadata(*VfsUri::parse(root)));
    ASSERT_TRUE(metadata) << root;
    EXPECT_EQ(*metadata, folder);
  }
  // A server root logs in first.
  auto server = run(provider_.metadata(samba_.uri("")));
  ASSERT_TRUE(server);
  EXPECT_EQ(*server, folder);
  auto refused = run(provider_.metadata(samba_.uri("", {}, "wrong")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), VfsErrorKind::PermissionDenied);
  auto unreachable = run(provider_.metadata(*VfsUri::parse("smb://127.0.0.1:1/")));
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind(), VfsErrorKind::Io);
  EXPECT_TRUE(unreachable.error().to_string().starts_with("IO error: SMB2 error for smb://127.0.0.1:1/: "))
      << unreachable.error().to_string();
}

TEST_F(SmbProviderOnSamba, OpensWithoutAskingAndFailsAtTheFirstRead) {
  for (const VfsUri& root : {comics(""), samba_.uri("")}) {
    auto opened = run(provider_.open(root));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().to_string(), "Not a file: " + root.redacted());
  }
  auto missing = run(provider_.open(comics("missing.cbz")));
  ASSERT_TRUE(missing);
  auto missing_source = std::move(*missing).into_random_access();
  ASSERT_TRUE(missing_source);
  auto bytes = run((*missing_source)->read_range(0, 1));
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().to_string(), "URI not found: " + where("missing.cbz"));

  auto folder_size = run(source("sub")->size());
  ASSERT_FALSE(folder_size);
  EXPECT_EQ(folder_size.error().to_string(), "Not a file: " + where("sub"));
  auto empty_size = run(source("empty.bin")->size());
  ASSERT_TRUE(empty_size);
  EXPECT_EQ(*empty_size, 0u);
  EXPECT_EQ(*run(source("hello.txt")->size()), 17u);
}

TEST_F(SmbProviderOnSamba, ReadsExactRangesAndRefusesOnesPastTheEnd) {
  const std::string hello = "hello from samba\n";
  struct Case {
    std::uint64_t start, end;
    std::string bytes;  // or the error text
    bool ok;
  };
  const Case cases[] = {
      {0, 17, hello, true},
      {6, 10, "from", true},
      {12, 17, "amba\n", true},  // end = size: the last bytes
      {0, 18, "IO error: SMB range 0..18 exceeds file size 17", false},
      {17, 18, "IO error: SMB range 17..18 exceeds file size 17", false},
  };
  for (const Case& c : cases) {
    auto bytes = read("hello.txt", c.start, c.end);
    ASSERT_EQ(bytes.has_value(), c.ok) << c.start << ".." << c.end;
    if (c.ok) {
      EXPECT_EQ(text(*bytes), c.bytes);
    } else {
      EXPECT_EQ(bytes.error().to_string(), c.bytes);
      EXPECT_EQ(bytes.error().io_error().kind, IoErrorKind::UnexpectedEof);
    }
  }
  // Empty and reversed ranges send nothing: no server listens on port 1.
  SmbRangeSource nowhere(*SmbUri::parse(*VfsUri::parse("smb://127.0.0.1:1/Comics/a")));
  auto empty = run(nowhere.read_range(5, 5));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto reversed = run(nowhere.read_range(6, 5));
  ASSERT_FALSE(reversed);
  EXPECT_EQ(reversed.error().io_error().kind, IoErrorKind::InvalidInput);
}

TEST_F(SmbProviderOnSamba, ReadsLargeRangesAndHardNamesWhole) {
  const Bytes local = file_bytes(fs::path(samba_.share_dir()) / "big/random-8m.bin");
  ASSERT_EQ(local.size(), 8u * 1024 * 1024);
  auto whole = read("big/random-8m.bin", 0, local.size());
  ASSERT_TRUE(whole) << whole.error().to_string();
  EXPECT_EQ(sha256(*whole), sha256(local));
  auto middle = read("big/random-8m.bin", 1000, local.size() - 1000);
  ASSERT_TRUE(middle);
  EXPECT_TRUE(std::equal(middle->begin(), middle->end(), local.begin() + 1000));

  auto names = run(provider_.list(comics("names")));
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), 1u);
  EXPECT_EQ(names->front(), comics("names/100% #1 第1卷.txt"));
  auto odd = read("names/100% #1 第1卷.txt", 0, 13);
  ASSERT_TRUE(odd) << odd.error().to_string();
  EXPECT_EQ(text(*odd), "第1卷 100%\n");
  const Bytes volume = file_bytes(fs::path(samba_.share_dir()) / "books/第1卷 Vol 1.cbz");
  auto book = read("books/第1卷 Vol 1.cbz", 0, volume.size());
  ASSERT_TRUE(book) << book.error().to_string();
  EXPECT_EQ(*book, volume);
}

TEST_F(SmbProviderOnSamba, AConnectionDroppedMidReadIsReadOnceMoreOnANewSession) {
  const std::uint64_t sparse = 256ULL * 1024 * 1024;
  auto warm = read("big/sparse-256m.bin", 0, 1);
  ASSERT_TRUE(warm) << warm.error().to_string();
  const std::vector<pid_t> serving = samba_.serving_pids();
  ASSERT_EQ(serving.size(), 1u);
  auto source = this->source("big/sparse-256m.bin");
  auto reading = testing::test_runtime()->spawn(source->read_range(0, sparse));
  std::this_thread::sleep_for(30ms);
  ASSERT_EQ(::kill(serving[0], SIGKILL), 0);
  auto again = reading.wait();
  ASSERT_TRUE(again);
  // The pooled session that broke left the pool, and the read was made once more on a new one.
  ASSERT_TRUE(*again) << again->error().to_string();
  EXPECT_EQ((*again)->size(), sparse);
  const std::vector<pid_t> now_serving = samba_.serving_pids();
  ASSERT_EQ(now_serving.size(), 1u);
  EXPECT_NE(now_serving, serving);
  auto next = read("big/sparse-256m.bin", sparse - 4096, sparse);
  ASSERT_TRUE(next) << next.error().to_string();
  EXPECT_EQ(*next, Bytes(4096, 0));
}

TEST_F(SmbProviderOnSamba, WrongPasswordIsRefusedAndThePasswordShowsNowhere) {
  const std::string raw = samba_.password();
  const std::string encoded = platform::text::percent_encode_all_but_alnum(raw);
  LogCapture capture("trace");
  std::vector<std::string> texts;
  auto keep = [&](const auto& result) {
    if (!result) texts.push_back(result.error().to_string() + result.error().debug_string());
  };
  SmbRangeSource refused(*SmbUri::parse(samba_.uri("Comics/hello.txt", {}, "wrong")));
  auto denied = run(refused.read_range(0, 5));
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().to_string(), "Permission denied: " + where("hello.txt"));
  keep(denied);
  keep(read("hello.txt", 0, 100));
  keep(read("missing", 0, 1));
  keep(run(source("sub")->size()));
  keep(run(provider_.list_with_metadata(comics(""))));
  keep(run(provider_.list_with_metadata(comics("hello.txt/"))));
  keep(run(provider_.open(comics(""))));
  keep(run(provider_.metadata(comics("sub/inner"))));
  EXPECT_GE(texts.size(), 6u);
  std::vector<std::string> lines = capture.lines();
  lines.insert(lines.end(), texts.begin(), texts.end());
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find(raw), std::string::npos) << line;
    EXPECT_EQ(line.find(encoded), std::string::npos) << line;
  }
}

// ---- through the registry: archives on the share, counted ----

class SmbArchivesOnSamba : public SmbProviderOnSamba {
 protected:
  void SetUp() override {
    SmbProviderOnSamba::SetUp();
    registry_.register_provider(std::make_unique<LocalProvider>());
    registry_.register_provider(std::make_unique<ZipProvider>(make_zip_cache(), registry_));
    registry_.register_provider(
        std::make_unique<testing::CountingProvider<SmbProvider>>(counts_));
  }

  VfsResult<Bytes> page(const VfsUri& member) {
    return run(testing::read_through(registry_, member));
  }
  VfsUri on_share(std::string_view book, std::string_view member) const {
    return VfsUri::zip_entry(comics("books/" + std::string(book)).to_string(), member);
  }
  VfsUri local(std::string_view book, std::string_view member) const {
    return VfsUri::zip_entry(
        VfsUri::local(fs::path(samba_.share_dir()) / "books" / book).to_string(), member);
  }
  std::vector<std::string> pages(std::string_view book) {
    return run(testing::page_names(registry_, comics("books/" + std::string(book))));
  }

  testing::RequestCounts counts_;
  VfsRegistry registry_;
};

TEST_F(SmbArchivesOnSamba, ReadsPagesByRangesNotByCopies) {
  for (const char* book : {"comic.cbz", "comic-stored.cbz", "bench-200-deflate.cbz",
                           "第1卷 Vol 1.cbz"}) {
    SCOPED_TRACE(book);
    const std::uint64_t file_size =
        fs::file_size(fs::path(samba_.share_dir()) / "books" / book);
    counts_.reset();
    const std::vector<std::string> names = pages(book);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(counts_.sizes, 1);  // the index: one size, at most two ranges
    EXPECT_LE(counts_.ranges, 2);
    const auto remote = [&](const std::string& name) { return page(on_share(book, name)); };
    ASSERT_NO_FATAL_FAILURE(testing::expect_cold_pages_match(
        names, counts_, remote, [&](const std::string& name) { return page(local(book, name)); }));
    EXPECT_EQ(counts_.sizes, 1);
    EXPECT_LE(counts_.bytes, file_size + file_size / 10 + 65536);
    ASSERT_NO_FATAL_FAILURE(testing::expect_warm_pages_cost_one_range(names, counts_, remote));
  }
}

TEST_F(SmbArchivesOnSamba, ReadsAnArchiveInAnArchiveOnceThenItsPagesFromMemory) {
  const VfsUri inner = on_share("outer.zip", "b.cbz");
  const VfsUri local_inner = local("outer.zip", "b.cbz");
  ASSERT_NO_FATAL_FAILURE(testing::expect_inner_archive_read_once(
      counts_, [&](const char* name) { return page(VfsUri::zip_entry(inner.to_string(), name)); },
      [&](const char* name) { return page(VfsUri::zip_entry(local_inner.to_string(), name)); }));
  // The inner archive read once, whole, and no more.
  EXPECT_LE(counts_.bytes, fs::file_size(fs::path(samba_.share_dir()) / "books/outer.zip") + 65536);
}

}  // namespace
}  // namespace tolvane::infrastructure::vfs
