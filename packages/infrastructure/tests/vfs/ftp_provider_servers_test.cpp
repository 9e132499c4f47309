// FtpProvider against the pyftpdlib server of scripts/test-servers/pyftpdlib, on the files of
// tests/fixtures/ftp/make_ftp_root.py: listings, metadata, opening, errors, and the CBZ books read
// page by page through the registry.

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "infrastructure/testing/counting_provider.hpp"
#include "infrastructure/testing/ftp_test_support.hpp"
#include "infrastructure/vfs/ftp_provider.hpp"
#include "infrastructure/vfs/local_provider.hpp"
#include "infrastructure/vfs/zip_provider.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/text/percent_coding.hpp"

namespace tolvane::infrastructure::vfs {
namespace {

namespace fs = std::filesystem;
using domain::vfs::VfsErrorKind;
using domain::vfs::VfsRegistry;
using domain::vfs::VfsResult;
using domain::vfs::VfsUri;
using platform::logging::LogCapture;
using testing::FtpTestServer;
using testing::run;
using Bytes = std::vector<std::uint8_t>;

std::string name_of(const VfsUri& uri) {
  return std::string(uri.file_name().value_or(""));
}

class FtpProviderOnPyftpdlib : public ::testing::Test {
 protected:
  void SetUp() override { TOLVANE_REQUIRE_SERVER(server_.server()); }

  std::string label(std::string_view path) const {
    return "ftp://" + server_.address() + std::string(path);
  }

  FtpTestServer server_{"pyftpdlib"};
  FtpProvider provider_;
};

TEST_F(FtpProviderOnPyftpdlib, ListsAFolderOf5000EntriesCompleteAndInServerOrder) {
  // The server's own order: NLST as curl asks for it.
  std::vector<std::string> expected;
  std::istringstream lines(testing::command_output(
      "curl -s --list-only " + testing::shell_quote("ftp://" + server_.address() + "/many/")));
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with('\r')) line.pop_back();
    if (!line.empty()) expected.push_back(line);
  }
  ASSERT_EQ(expected.size(), 5000u);

  auto listed = run(provider_.list(server_.uri("/many/")));
  ASSERT_TRUE(listed) << listed.error().to_string();
  std::vector<std::string> names;
  for (const VfsUri& child : *listed) names.push_back(name_of(child));
  EXPECT_EQ(names, expected);
  // Children carry the port and the parent's credentials, encoded.
  EXPECT_EQ(listed->front().to_string(), server_.uri("/many/" + expected.front()).to_string());
  auto again = run(provider_.metadata(listed->front()));
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_FALSE(again->is_dir);

  auto with_meta = run(provider_.list_with_metadata(server_.uri("/many")));
  ASSERT_TRUE(with_meta) << with_meta.error().to_string();
  ASSERT_EQ(with_meta->size(), 5000u);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(name_of((*with_meta)[i].first), expected[i]);
    EXPECT_FALSE((*with_meta)[i].second.is_dir);
  }
}

TEST_F(FtpProviderOnPyftpdlib, AnswersMetadataOfRootFilesFoldersAndMissingNames) {
  auto root = run(provider_.metadata(server_.uri("/")));
  ASSERT_TRUE(root) << root.error().to_string();
  EXPECT_TRUE(root->is_dir);
  auto file = run(provider_.metadata(server_.uri("/big/random-8m.bin")));
  ASSERT_TRUE(file) << file.error().to_string();
  EXPECT_EQ(file->size, 8u * 1024 * 1024);
  EXPECT_FALSE(file->is_dir);
  auto named = run(provider_.metadata(server_.uri("/names/第1卷 Vol 1.txt")));
  ASSERT_TRUE(named) << named.error().to_string();
  EXPECT_EQ(named->size, server_.local_bytes("/names/第1卷 Vol 1.txt").size());
  auto folder = run(provider_.metadata(server_.uri("/books/")));
  ASSERT_TRUE(folder) << folder.error().to_string();
  EXPECT_TRUE(folder->is_dir);
  auto missing = run(provider_.metadata(server_.uri("/books/missing.cbz")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), VfsErrorKind::NotFound);
  EXPECT_EQ(missing.error().to_string(), "URI not found: " + label("/books/missing.cbz"));
}

TEST_F(FtpProviderOnPyftpdlib, OpensFilesAndFailsMissingOnesAtTheFirstRead) {
  auto root = run(provider_.open(server_.uri("/")));
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().kind(), VfsErrorKind::NotAFile);
  auto missing = run(provider_.open(server_.uri("/missing.cbz")));
  ASSERT_TRUE(missing) << missing.error().to_string();
  auto source = std::move(*missing).into_random_access();
  ASSERT_TRUE(source);
  auto read = run((*source)->read_range(0, 10));
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().to_string().starts_with("IO error: FTP SIZE failed: 550 "));

  auto header = run(provider_.read_header(server_.uri("/hello.txt"), 5));
  ASSERT_TRUE(header) << header.error().to_string();
  EXPECT_EQ(std::string(header->begin(), header->end()), "hello");
}

TEST_F(FtpProviderOnPyftpdlib, WrongPasswordIsPermissionDeniedAndLeaksNoPassword) {
  LogCapture log;
  const std::string wrong = server_.password() + "x";
  std::vector<std::string> texts;
  for (auto result : {run(provider_.metadata(server_.with_password("/", wrong))).error(),
                      run(provider_.list(server_.with_password("/many", wrong))).error()}) {
    EXPECT_EQ(result.kind(), VfsErrorKind::PermissionDenied);
    EXPECT_TRUE(result.to_string().starts_with("Permission denied: 530 ")) << result.to_string();
    texts.push_back(result.to_string());
    texts.push_back(result.debug_string());
  }
  ASSERT_TRUE(run(provider_.list(server_.uri("/books"))));
  ASSERT_TRUE(run(provider_.metadata(server_.uri("/books/comic.cbz"))));
  for (const std::string& line : log.lines()) texts.push_back(line);
  using platform::text::percent_encode_all_but_alnum;
  for (const std::string& secret :
       {server_.password(), wrong, percent_encode_all_but_alnum(server_.password()),
        percent_encode_all_but_alnum(wrong)}) {
    for (const std::string& text : texts) EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
}

TEST_F(FtpProviderOnPyftpdlib, ARefusedPortIsNotFoundNamingTheAddress) {
  std::uint16_t port = 0;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    port = probe.local_endpoint().port();
  }
  auto listed = run(provider_.list(VfsUri{"ftp", fmt::format("//127.0.0.1:{}/comics", port)}));
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind(), VfsErrorKind::NotFound);
  EXPECT_EQ(listed.error().to_string(), fmt::format("URI not found: 127.0.0.1:{}", port));
}

// ---- through the registry: the books on the server, counted ----

class FtpArchivesOnPyftpdlib : public FtpProviderOnPyftpdlib {
 protected:
  void SetUp() override {
    FtpProviderOnPyftpdlib::SetUp();
    registry_.register_provider(std::make_unique<LocalProvider>());
    registry_.register_provider(std::make_unique<ZipProvider>(make_zip_cache(), registry_));
    registry_.register_provider(std::make_unique<testing::CountingProvider<FtpProvider>>(counts_));
  }

  VfsResult<Bytes> page(const VfsUri& member) {
    return run(testing::read_through(registry_, member));
  }
  VfsUri on_server(std::string_view book, std::string_view member) const {
    return VfsUri::zip_entry(server_.uri("/books/" + std::string(book)).to_string(), member);
  }
  VfsUri local(std::string_view book, std::string_view member) const {
    const fs::path root = server_.server()["ROOT_DIR"];
    return VfsUri::zip_entry(VfsUri::local(root / "books" / book).to_string(), member);
  }
  std::vector<std::string> pages(std::string_view book) {
    return run(testing::page_names(registry_, server_.uri("/books/" + std::string(book))));
  }

  testing::RequestCounts counts_;
  VfsRegistry registry_;
};

TEST_F(FtpArchivesOnPyftpdlib, ReadsPagesByRangesOnOneLoginPerBook) {
  for (const char* book :
       {"comic.cbz", "comic-stored.cbz", "bench-200-deflate.cbz", "第1卷 Vol 1.cbz"}) {
    SCOPED_TRACE(book);
    counts_.reset();
    const std::size_t logins = server_.logged_commands("USER");
    const std::vector<std::string> names = pages(book);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(counts_.sizes, 1);  // the index: one size, at most two ranges
    EXPECT_LE(counts_.ranges, 2);
    const auto remote = [&](const std::string& name) { return page(on_server(book, name)); };
    ASSERT_NO_FATAL_FAILURE(testing::expect_cold_pages_match(
        names, counts_, remote, [&](const std::string& name) { return page(local(book, name)); }));
    ASSERT_NO_FATAL_FAILURE(testing::expect_warm_pages_cost_one_range(names, counts_, remote));
    EXPECT_EQ(counts_.sizes, 1);
    EXPECT_EQ(server_.logged_commands("USER"), logins + 1) << "one login per opened book";
  }
}

TEST_F(FtpArchivesOnPyftpdlib, ReadsAnArchiveInAnArchiveOnceThenItsPagesFromMemory) {
  const VfsUri inner = on_server("outer.zip", "b.cbz");
  const VfsUri local_inner = local("outer.zip", "b.cbz");
  testing::expect_inner_archive_read_once(
      counts_, [&](const char* name) { return page(VfsUri::zip_entry(inner.to_string(), name)); },
      [&](const char* name) { return page(VfsUri::zip_entry(local_inner.to_string(), name)); });
}

}  // namespace
}  // namespace tolvane::infrastructure::vfs
