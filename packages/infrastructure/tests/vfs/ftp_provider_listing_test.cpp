// FtpProvider's listings and metadata against the scripted server of
// infrastructure/testing/fake_ftp_server.hpp, for the listings real servers do not give.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/testing/fake_ftp_server.hpp"
#include "infrastructure/testing/network_test_support.hpp"
#include "infrastructure/vfs/ftp_provider.hpp"
#include "platform/logging/log_capture.hpp"

namespace tolvane::infrastructure::vfs {
namespace {

using namespace std::chrono_literals;
using domain::vfs::VfsErrorKind;
using domain::vfs::VfsMetadata;
using domain::vfs::VfsUri;
using testing::FakeFtpServer;
using testing::run;
using Commands = std::vector<std::string>;

class FtpProviderOnFakeServer : public ::testing::Test {
 protected:
  VfsUri at(std::string_view path) const {
    return VfsUri{"ftp", "//u:p@" + server_.address() + std::string(path)};
  }
  std::string child(std::string_view path) const {
    return "ftp://u:p@" + server_.address() + std::string(path);
  }
  // Every connection was closed by the provider once its operation ended.
  void expect_nothing_left() const {
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (server_.closed_by_client() < server_.connection_count() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(server_.closed_by_client(), server_.connection_count());
  }

  FakeFtpServer server_;
  FtpProvider provider_{testing::quick_ftp_options()};
};

TEST_F(FtpProviderOnFakeServer, ListsAUnixListingInServerOrderWithoutDotEntries) {
  server_.add_listing("/comics",
                      {"total 12", "drwxr-xr-x 2 ftp ftp 4096 Jan 15 10:30 .",
                       "drwxr-xr-x 2 ftp ftp 4096 Jan 15 10:30 ..",
                       "drwxr-xr-x 2 ftp ftp 4096 Jan 15 10:30 Series B",
                       "-rw-r--r-- 1 ftp ftp 1234 Jan 15  2024 a.cbz"},
                      {});
  auto listed = run(provider_.list(at("/comics/")));
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].to_string(), child("/comics/Series B"));
  EXPECT_EQ((*listed)[1].to_string(), child("/comics/a.cbz"));
  auto with_meta = run(provider_.list_with_metadata(at("/comics")));
  ASSERT_TRUE(with_meta);
  ASSERT_EQ(with_meta->size(), 2u);
  EXPECT_TRUE((*with_meta)[0].second.is_dir);
  EXPECT_FALSE((*with_meta)[1].second.is_dir);
  EXPECT_EQ((*with_meta)[1].second.size, 0u);
  EXPECT_EQ(server_.session(0), (Commands{"USER u", "PASS p", "TYPE I", "PASV", "LIST /comics"}));
  expect_nothing_left();
}

TEST_F(FtpProviderOnFakeServer, NonEnglishMonthsFallBackToNlstWhereEveryNameIsAFolder) {
  server_.add_listing("/d",
                      {"-rw-r--r-- 1 ftp ftp 1234 janv. 15  2024 a.cbz",
                       "drwxr-xr-x 2 ftp ftp 4096 févr. 3 10:30 sub"},
                      {".", "..", "a.cbz", "sub"});
  auto listed = run(provider_.list_with_metadata(at("/d")));
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].first.to_string(), child("/d/a.cbz"));
  EXPECT_EQ((*listed)[1].first.to_string(), child("/d/sub"));
  for (const auto& [uri, meta] : *listed) EXPECT_TRUE(meta.is_dir) << uri.to_string();
  EXPECT_EQ(server_.session(0),
            (Commands{"USER u", "PASS p", "TYPE I", "PASV", "LIST /d", "PASV", "NLST /d"}));
}

TEST_F(FtpProviderOnFakeServer, ReadsDosListings) {
  server_.add_listing("/d",
                      {"01-15-24  10:30AM       <DIR>          Series B",
                       "01-15-24  10:30 PM               1234 a.cbz",
                       "01-15-24  10:30PM              1,234 comma.cbz"},
                      {});
  auto listed = run(provider_.list_with_metadata(at("/d")));
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].first.to_string(), child("/d/Series B"));
  EXPECT_TRUE((*listed)[0].second.is_dir);
  EXPECT_EQ((*listed)[1].first.to_string(), child("/d/a.cbz"));
  EXPECT_FALSE((*listed)[1].second.is_dir);
}

TEST_F(FtpProviderOnFakeServer, MetadataOfAFileAsksSizeAndTakesARefusalForZero) {
  server_.add_listing("/d",
                      {"-rw-r--r-- 1 ftp ftp 1234 Jan 15  2024 a.cbz",
                       "drwxr-xr-x 2 ftp ftp 4096 Jan 15 10:30 sub"},
                      {});
  server_.add_file("/d/a.cbz", std::vector<std::uint8_t>(1234));
  auto sized = run(provider_.metadata(at("/d/a.cbz")));
  ASSERT_TRUE(sized) << sized.error().to_string();
  EXPECT_EQ(sized->size, 1234u);
  EXPECT_FALSE(sized->is_dir);
  EXPECT_EQ(server_.session(0),
            (Commands{"USER u", "PASS p", "TYPE I", "PASV", "LIST /d", "SIZE /d/a.cbz"}));

  auto folder = run(provider_.metadata(at("/d/sub")));
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_dir);

  server_.set_reply("SIZE", "550 SIZE not allowed in ASCII mode\r\n");
  auto refused = run(provider_.metadata(at("/d/a.cbz")));
  ASSERT_TRUE(refused) << refused.error().to_string();
  EXPECT_EQ(refused->size, 0u);
  EXPECT_FALSE(refused->is_dir);

  auto missing = run(provider_.metadata(at("/d/b.cbz")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), VfsErrorKind::NotFound);
  EXPECT_EQ(missing.error().to_string(), "URI not found: ftp://" + server_.address() + "/d/b.cbz");
  expect_nothing_left();
}

TEST_F(FtpProviderOnFakeServer, LinesOfNeitherFormLeaveMetadataNotFoundAndListToNlst) {
  server_.add_listing("/d", {"modify=20240115103000;size=12;type=file; a.cbz"}, {"a.cbz"});
  auto missing = run(provider_.metadata(at("/d/a.cbz")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), VfsErrorKind::NotFound);
  auto listed = run(provider_.list(at("/d")));
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().to_string(), child("/d/a.cbz"));
}

TEST_F(FtpProviderOnFakeServer, AnEmptyFolderCostsListAndNlstAndListsNothing) {
  auto listed = run(provider_.list(at("/empty")));
  ASSERT_TRUE(listed) << listed.error().to_string();
  EXPECT_TRUE(listed->empty());
  EXPECT_EQ(server_.session(0),
            (Commands{"USER u", "PASS p", "TYPE I", "PASV", "LIST /empty", "PASV", "NLST /empty"}));
}

TEST_F(FtpProviderOnFakeServer, MetadataOfTheRootLogsInAndListsNothing) {
  auto root = run(provider_.metadata(at("/")));
  ASSERT_TRUE(root) << root.error().to_string();
  EXPECT_TRUE(root->is_dir);
  EXPECT_EQ(server_.session(0), (Commands{"USER u", "PASS p"}));
  server_.require_password("other");
  auto refused = run(provider_.metadata(at("/")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), VfsErrorKind::PermissionDenied);
  EXPECT_EQ(refused.error().to_string(), "Permission denied: 530 Login incorrect.");
  expect_nothing_left();
}

TEST_F(FtpProviderOnFakeServer, AFailedListCommandFailsTheListing) {
  server_.set_reply("LIST", "550 No such directory\r\n");
  auto listed = run(provider_.list(at("/gone")));
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().to_string(), "IO error: 550 No such directory");
  expect_nothing_left();
}

TEST_F(FtpProviderOnFakeServer, ASilentServerFailsWithinTheLimit) {
  server_.set_reply("greeting", "");
  const auto started = std::chrono::steady_clock::now();
  auto listed = run(provider_.list(at("/d")));
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().to_string(), "IO error: FTP control read timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  expect_nothing_left();
}

TEST(FtpProviderDeadlines, ADrippingGreetingReplyOrListingFailsAtItsWholeDeadline) {
  internal::FtpOptions options = testing::quick_ftp_options();
  options.limits.whole_reply = 1s;
  options.limits.listing = 1500ms;
  const FtpProvider provider(options);
  const std::vector<std::string> listing = {"-rw-r--r-- 1 ftp ftp 1234 Jan 15  2024 a.cbz",
                                            "-rw-r--r-- 1 ftp ftp 1234 Jan 15  2024 b.cbz"};
  const struct {
    const char* dripped;
    const char* error;
    std::chrono::milliseconds deadline;
  } cases[] = {
      {"greeting", "IO error: FTP control read timed out", 1s},
      {"PASS", "IO error: FTP control read timed out", 1s},
      {"data", "IO error: FTP data read timed out", 1500ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dripped);
    FakeFtpServer dripping;
    dripping.add_listing("/d", listing, {});
    // Each byte well within the limit for one byte (400 ms), the whole never within its own.
    dripping.drip(c.dripped, 150ms);
    const auto started = std::chrono::steady_clock::now();
    auto listed = run(provider.list(VfsUri{"ftp", "//u:p@" + dripping.address() + "/d"}));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().to_string(), c.error);
    EXPECT_GE(took, c.deadline - 100ms);
    EXPECT_LT(took, c.deadline + 1s);

    FakeFtpServer sane;
    sane.add_listing("/d", listing, {});
    auto again = run(provider.list(VfsUri{"ftp", "//u:p@" + sane.address() + "/d"}));
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(again->size(), 2u);
  }
}

TEST_F(FtpProviderOnFakeServer, NamesThatCannotStandAsAMemberAreSkippedWithOneWarning) {
  platform::logging::LogCapture capture("warn");
  const std::string file = "-rw-r--r-- 1 ftp ftp 1234 Jan 15  2024 ";
  server_.add_listing("/d",
                      {file + "../..", file + "../../etc/passwd", file + "a/b.cbz",
                       file + std::string("nul\0byte.cbz", 12), file + "cr\rin.cbz",
                       file + "tab\tin.cbz", file + std::string(70'000, 'n'), file + "sane one.cbz",
                       "drwxr-xr-x 2 ftp ftp 4096 Jan 15 10:30 sane folder"},
                      {});
  server_.add_file("/d/sane one.cbz", {'P', 'K'});
  auto listed = run(provider_.list_with_metadata(at("/d")));
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].first.to_string(), child("/d/sane one.cbz"));
  EXPECT_EQ((*listed)[1].first.to_string(), child("/d/sane folder"));
  EXPECT_EQ(capture.count("skipped 7 members with unusable names in ftp://" + server_.address() +
                          "/d"),
            1u);
  EXPECT_FALSE(capture.contains("u:p@"));
  auto opened = run(provider_.open((*listed)[0].first));
  ASSERT_TRUE(opened) << opened.error().to_string();
  auto bytes = run(domain::vfs::VfsFile::read_all(std::move(*opened)));
  ASSERT_TRUE(bytes) << bytes.error().to_string();
  EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{'P', 'K'}));
}

TEST(FtpProvider, AHostThatDoesNotResolveIsIoWithTheResolversTextAndNoConnection) {
  internal::FtpOptions options = testing::quick_ftp_options();
  bool asked = false;
  options.resolve = [&asked](std::string host, std::uint16_t)
      -> platform::runtime::Task<std::expected<std::vector<asio::ip::tcp::endpoint>, std::string>> {
    asked = host == "nas.invalid";
    co_return std::unexpected(std::string("Host not found (authoritative)"));
  };
  const FtpProvider provider(options);
  auto listed = run(provider.list(*VfsUri::parse("ftp://nas.invalid/comics")));
  ASSERT_FALSE(listed);
  EXPECT_TRUE(asked);
  EXPECT_EQ(listed.error().kind(), VfsErrorKind::Io);
  EXPECT_EQ(listed.error().to_string(), "IO error: Host not found (authoritative)");
}

TEST(FtpProvider, OpensFilesWithoutAskingTheServer) {
  const FtpProvider provider(testing::quick_ftp_options());
  auto root = run(provider.open(*VfsUri::parse("ftp://u:secret@127.0.0.1:9/")));
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().kind(), VfsErrorKind::NotAFile);
  EXPECT_EQ(root.error().to_string(), "Not a file: ftp://127.0.0.1:9/");
  auto file = run(provider.open(*VfsUri::parse("ftp://127.0.0.1:9/a.cbz")));
  ASSERT_TRUE(file) << file.error().to_string();
  EXPECT_TRUE(provider.can_handle(*VfsUri::parse("ftp://nas/")));
  EXPECT_FALSE(provider.can_handle(*VfsUri::parse("ftps://nas/")));
  EXPECT_FALSE(provider.preserves_order());
}

}  // namespace
}  // namespace tolvane::infrastructure::vfs
