// WebdavProvider against Apache (mod_dav) and lighttpd (mod_webdav) of scripts/test-servers, over
// HTTP and HTTPS, on the files of tests/fixtures/webdav/make_webdav_root.py: listings, metadata,
// errors, ranges, odd names; and on Apache the CBZ books read page by page through the registry,
// their requests and connections counted from its access log.

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/testing/counting_provider.hpp"
#include "infrastructure/testing/webdav_test_support.hpp"
#include "infrastructure/vfs/local_provider.hpp"
#include "infrastructure/vfs/webdav_provider.hpp"
#include "infrastructure/vfs/zip_provider.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/text/base64.hpp"

namespace tolvane::infrastructure::vfs {
namespace {

namespace fs = std::filesystem;
using domain::vfs::VfsErrorKind;
using domain::vfs::VfsRegistry;
using domain::vfs::VfsResult;
using domain::vfs::VfsUri;
using platform::logging::LogCapture;
using testing::run;
using testing::Transport;
using testing::WebdavTestServer;
using Bytes = std::vector<std::uint8_t>;

std::string name_of(const VfsUri& uri) { return std::string(uri.file_name().value_or("")); }

class WebdavServerTest : public ::testing::TestWithParam<Transport> {
 protected:
  explicit WebdavServerTest(std::string name) : server_(std::move(name), GetParam()) {}
  void SetUp() override { TOLVANE_REQUIRE_SERVER(server_.server()); }

  WebdavScheme provider_scheme() const {
    return GetParam() == Transport::Https ? WebdavScheme::Webdavs : WebdavScheme::Webdav;
  }

  WebdavTestServer server_;
  WebdavProvider provider_{provider_scheme(), server_.options()};

 public:
  void lists_a_folder_of_5000_entries() {
    auto listed = run(provider_.list(server_.uri("/many/")));
    ASSERT_TRUE(listed) << listed.error().to_string();
    std::set<std::string> names;
    for (const VfsUri& child : *listed) names.insert(name_of(child));
    std::set<std::string> expected;
    for (const auto& entry : fs::directory_iterator(server_.root() / "many")) {
      expected.insert(entry.path().filename().string());
    }
    ASSERT_EQ(expected.size(), 5000u);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(listed->size(), 5000u);
    EXPECT_EQ(listed->front().to_string(),
              server_.uri("/many/" + name_of(listed->front())).to_string())
        << "children carry the folder's credentials";

    auto with_meta = run(provider_.list_with_metadata(server_.uri("/")));
    ASSERT_TRUE(with_meta) << with_meta.error().to_string();
    std::set<std::string> folders;
    for (const auto& [child, meta] : *with_meta) {
      if (meta.is_dir) folders.insert(name_of(child));
    }
    EXPECT_EQ(folders,
              (std::set<std::string>{"big", "books", "empty", "many", "names", "percent"}));
    auto empty = run(provider_.list(server_.uri("/empty/")));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
  }

  void describes_folders_files_and_missing_names() {
    for (const char* folder : {"/", "/books/", "/books", "/empty/"}) {
      auto meta = run(provider_.metadata(server_.uri(folder)));
      ASSERT_TRUE(meta) << folder << ": " << meta.error().to_string();
      EXPECT_TRUE(meta->is_dir) << folder;
    }
    auto file = run(provider_.metadata(server_.uri("/big/random-8m.bin")));
    ASSERT_TRUE(file) << file.error().to_string();
    EXPECT_FALSE(file->is_dir);
    EXPECT_EQ(file->size, 8u * 1024 * 1024);
    auto missing = run(provider_.metadata(server_.uri("/books/missing.cbz")));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), VfsErrorKind::NotFound);
    auto missing_file = run(provider_.open(server_.uri("/books/missing.cbz")));
    ASSERT_FALSE(missing_file);
    EXPECT_EQ(missing_file.error().kind(), VfsErrorKind::NotFound);
  }

  void reads_ranges_at_the_start_middle_and_end() {
    auto file = run(provider_.open(server_.uri("/big/random-8m.bin")));
    ASSERT_TRUE(file) << file.error().to_string();
    auto source = std::move(*file).into_random_access();
    ASSERT_TRUE(source);
    const Bytes local = server_.local_bytes("/big/random-8m.bin");
    EXPECT_EQ(run((*source)->size()), local.size());
    const std::uint64_t n = local.size();
    for (auto [start, end] : {std::pair<std::uint64_t, std::uint64_t>{0, 1}, {0, 65536},
                              {n / 2 - 1000, n / 2 + 300 * 1024}, {n - 10, n}, {n - 1, n}}) {
      auto bytes = run((*source)->read_range(start, end));
      ASSERT_TRUE(bytes) << start << ".." << end << ": " << bytes.error().to_string();
      EXPECT_TRUE(std::equal(bytes->begin(), bytes->end(),
                             local.begin() + static_cast<std::ptrdiff_t>(start),
                             local.begin() + static_cast<std::ptrdiff_t>(end)) &&
                  bytes->size() == end - start)
          << start << ".." << end;
    }
  }

  void lists_and_reads_names_with_spaces_non_ascii_hash_and_percent() {
    auto listed = run(provider_.list(server_.uri("/names/")));
    ASSERT_TRUE(listed) << listed.error().to_string();
    std::set<std::string> names;
    for (const VfsUri& child : *listed) {
      names.insert(name_of(child));
      auto bytes = run(testing::read_through(provider_, child));
      ASSERT_TRUE(bytes) << child.redacted() << ": " << bytes.error().to_string();
      EXPECT_EQ(*bytes, server_.local_bytes("/names/" + name_of(child))) << child.redacted();
      auto meta = run(provider_.metadata(child));
      ASSERT_TRUE(meta) << child.redacted() << ": " << meta.error().to_string();
      EXPECT_EQ(meta->size, bytes->size());
    }
    EXPECT_EQ(names, (std::set<std::string>{"第1卷 Vol 1.txt", "Vol #1.txt", "100%.txt"}));
  }

  // Each listed name opens its own bytes; nothing outside the folder listed is listed or read.
  void keeps_percent_signs_in_names_as_names() {
    struct Folder {
      std::string path;
      std::set<std::string> names;
    };
    const Folder folders[] = {
        {"/percent/", {"a%41.cbz", "aA.cbz", "secret.cbz", "%2e%2e", "child"}},
        {"/percent/%2e%2e/", {"inside.txt"}},
        {"/percent/child/", {"%2e%2e%2fsecret.cbz"}},
    };
    for (const Folder& folder : folders) {
      auto listed = run(provider_.list_with_metadata(server_.uri(folder.path)));
      ASSERT_TRUE(listed) << folder.path << ": " << listed.error().to_string();
      std::set<std::string> names;
      for (const auto& [child, meta] : *listed) {
        const std::string name = name_of(child);
        names.insert(name);
        if (meta.is_dir) continue;
        auto bytes = run(testing::read_through(provider_, child));
        ASSERT_TRUE(bytes) << child.redacted() << ": " << bytes.error().to_string();
        EXPECT_EQ(*bytes, server_.local_bytes(folder.path + name)) << child.redacted();
      }
      EXPECT_EQ(names, folder.names) << folder.path;
    }
  }

  void refuses_a_wrong_password_and_leaks_none() {
    LogCapture log;
    const std::string wrong = server_.password() + "x";
    std::vector<std::string> texts;
    for (const auto& error : {run(provider_.metadata(server_.with_password("/", wrong))).error(),
                              run(provider_.list(server_.with_password("/many/", wrong))).error(),
                              run(provider_.open(server_.with_password("/hello.txt", wrong))).error()}) {
      EXPECT_EQ(error.kind(), VfsErrorKind::PermissionDenied) << error.to_string();
      texts.push_back(error.to_string());
      texts.push_back(error.debug_string());
    }
    ASSERT_TRUE(run(provider_.list(server_.uri("/books/"))));
    for (const std::string& line : log.lines()) texts.push_back(line);
    using platform::text::percent_encode_all_but_alnum;
    for (const std::string& secret : {server_.password(), wrong,
                                      percent_encode_all_but_alnum(server_.password()),
                                      percent_encode_all_but_alnum(wrong)}) {
      const std::string pair = "reader:" + secret;
      const std::string basic = platform::text::base64_encode(
          std::span(reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size()));
      for (const std::string& text : texts) {
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
        EXPECT_EQ(text.find(basic), std::string::npos) << text;
      }
    }
  }
};

class WebdavProviderOnApache : public WebdavServerTest {
 protected:
  WebdavProviderOnApache() : WebdavServerTest("apache") {}
};
class WebdavProviderOnLighttpd : public WebdavServerTest {
 protected:
  WebdavProviderOnLighttpd() : WebdavServerTest("lighttpd") {}
};

// Each check on both servers.
#define WEBDAV_SERVER_TEST(Name, check)                    \
  TEST_P(WebdavProviderOnApache, Name) { check(); }        \
  TEST_P(WebdavProviderOnLighttpd, Name) { check(); }

WEBDAV_SERVER_TEST(ListsAFolderOf5000Entries, lists_a_folder_of_5000_entries)
WEBDAV_SERVER_TEST(DescribesFoldersFilesAndMissingNames, describes_folders_files_and_missing_names)
WEBDAV_SERVER_TEST(ReadsRangesAtTheStartMiddleAndEnd, reads_ranges_at_the_start_middle_and_end)
WEBDAV_SERVER_TEST(ListsAndReadsOddNames, lists_and_reads_names_with_spaces_non_ascii_hash_and_percent)
WEBDAV_SERVER_TEST(RefusesAWrongPasswordAndLeaksNone, refuses_a_wrong_password_and_leaks_none)
WEBDAV_SERVER_TEST(KeepsPercentSignsInNamesAsNames, keeps_percent_signs_in_names_as_names)

INSTANTIATE_TEST_SUITE_P(, WebdavProviderOnApache,
                         ::testing::Values(Transport::Http, Transport::Https),
                         testing::transport_name);
INSTANTIATE_TEST_SUITE_P(, WebdavProviderOnLighttpd,
                         ::testing::Values(Transport::Http, Transport::Https),
                         testing::transport_name);

TEST(WebdavTlsOnApache, RefusesACertificateOfAnUntrustedAuthority) {
  WebdavTestServer server("apache", Transport::Https);
  TOLVANE_REQUIRE_SERVER(server.server());
  const WebdavProvider system_trust(WebdavScheme::Webdavs);
  auto meta = run(system_trust.metadata(server.uri("/hello.txt")));
  ASSERT_FALSE(meta);
  EXPECT_EQ(meta.error().kind(), VfsErrorKind::Io);
  EXPECT_NE(meta.error().to_string().find("certificate"), std::string::npos)
      << meta.error().to_string();
}

// ---- through the registry: the books on Apache, counted ----

class WebdavArchivesOnApache : public WebdavProviderOnApache {
 protected:
  void SetUp() override {
    WebdavProviderOnApache::SetUp();
    registry_.register_provider(std::make_unique<LocalProvider>());
    registry_.register_provider(std::make_unique<ZipProvider>(make_zip_cache(), registry_));
    registry_.register_provider(std::make_unique<testing::CountingProvider<WebdavProvider>>(
        counts_, provider_scheme(), server_.options()));
  }

  VfsResult<Bytes> page(const VfsUri& member) {
    return run(testing::read_through(registry_, member));
  }
  VfsUri on_server(std::string_view book, std::string_view member) const {
    return VfsUri::zip_entry(server_.uri("/books/" + std::string(book)).to_string(), member);
  }
  VfsUri local(std::string_view book, std::string_view member) const {
    return VfsUri::zip_entry(VfsUri::local(server_.root() / "books" / book).to_string(), member);
  }
  // Apache's log lines from `from` on.
  std::vector<testing::AccessLogLine> logged_since(std::size_t from) const {
    std::vector<testing::AccessLogLine> lines = server_.access_log();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())));
    return lines;
  }

  testing::RequestCounts counts_;
  VfsRegistry registry_;
};

TEST_P(WebdavArchivesOnApache, ReadsPagesByRangesOnAtMostTwoConnections) {
  for (const char* book :
       {"comic.cbz", "comic-stored.cbz", "bench-200-deflate.cbz", "第1卷 Vol 1.cbz"}) {
    SCOPED_TRACE(book);
    counts_.reset();
    const std::size_t mark = server_.access_log().size();
    const std::vector<std::string> names =
        run(testing::page_names(registry_, server_.uri("/books/" + std::string(book))));
    ASSERT_FALSE(names.empty());
    EXPECT_LE(logged_since(mark).size(), 4u) << "the index: open, size, tail, directory";
    EXPECT_EQ(counts_.sizes, 1);
    const auto remote = [&](const std::string& name) { return page(on_server(book, name)); };
    ASSERT_NO_FATAL_FAILURE(testing::expect_cold_pages_match(
        names, counts_, remote, [&](const std::string& name) { return page(local(book, name)); }));
    ASSERT_NO_FATAL_FAILURE(testing::expect_warm_pages_cost_one_range(names, counts_, remote));
    // Every read is one request of the log: nothing is read that the counter did not see.
    const std::vector<testing::AccessLogLine> logged = logged_since(mark);
    EXPECT_EQ(logged.size(), static_cast<std::size_t>(1 + counts_.sizes + counts_.ranges));
    std::uint64_t range_bytes = 0;
    for (const auto& line : logged) {
      EXPECT_LT(line.status, 300) << line.request;
      if (line.status == 206) range_bytes += line.bytes;
    }
    EXPECT_EQ(range_bytes, counts_.bytes) << "the server sent what the ranges took, no more";
  }
}

TEST_P(WebdavArchivesOnApache, HundredReadsUseAtMostTwoConnections) {
  const std::size_t mark = server_.access_log().size();
  const std::vector<std::string> names =
      run(testing::page_names(registry_, server_.uri("/books/bench-200-deflate.cbz")));
  ASSERT_GE(names.size(), 100u);
  for (std::size_t i = 0; i < 100; ++i) {
    ASSERT_TRUE(page(on_server("bench-200-deflate.cbz", names[i]))) << names[i];
  }
  const std::vector<testing::AccessLogLine> logged = logged_since(mark);
  ASSERT_GE(logged.size(), 100u);
  const auto connections = std::count_if(logged.begin(), logged.end(),
                                         [](const auto& line) { return line.keepalive == 0; });
  EXPECT_LE(connections, 2);
}

TEST_P(WebdavArchivesOnApache, ReadsAnArchiveInAnArchiveOnceThenItsPagesFromMemory) {
  const VfsUri inner = on_server("outer.zip", "b.cbz");
  const VfsUri local_inner = local("outer.zip", "b.cbz");
  testing::expect_inner_archive_read_once(
      counts_, [&](const char* name) { return page(VfsUri::zip_entry(inner.to_string(), name)); },
      [&](const char* name) { return page(VfsUri::zip_entry(local_inner.to_string(), name)); });
}

INSTANTIATE_TEST_SUITE_P(, WebdavArchivesOnApache,
                         ::testing::Values(Transport::Http, Transport::Https),
                         testing::transport_name);

}  // namespace
}  // namespace tolvane::infrastructure::vfs
