// FtpRangeSource against real servers: pyftpdlib (an account and anonymous) and vsftpd
// (anonymous), started by scripts/test-servers, on the files of
// tests/fixtures/ftp/make_ftp_root.py.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/testing/ftp_test_support.hpp"
#include "infrastructure/vfs/ftp_provider.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/text/percent_coding.hpp"

namespace tolvane::infrastructure::vfs {
namespace {

using domain::vfs::IoErrorKind;
using domain::vfs::VfsErrorKind;
using domain::vfs::VfsUri;
using platform::logging::LogCapture;
using testing::FtpTestServer;
using testing::run;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kRandom = "/big/random-8m.bin";

Bytes slice(const Bytes& bytes, std::size_t start, std::size_t end) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(start),
               bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

std::shared_ptr<FtpRangeSource> source_for(const VfsUri& uri) {
  return std::make_shared<FtpRangeSource>(*FtpUri::parse(uri));
}

// The checks both servers pass: ranges at the start, in the middle and at the very end (no
// ABOR), one login for all of them, a range past the end failing before a new login, and names
// with spaces and non-ASCII letters.
void reads_ranges_on_one_login(const FtpTestServer& server, const VfsUri& random_uri,
                               const VfsUri& named_uri) {
  const Bytes local = server.local_bytes(kRandom);
  ASSERT_EQ(local.size(), 8u * 1024 * 1024);
  const std::size_t logins = server.logged_commands("USER");
  const std::size_t aborts = server.logged_commands("ABOR");
  auto file = source_for(random_uri);
  auto size = run(file->size());
  ASSERT_TRUE(size) << size.error().to_string();
  EXPECT_EQ(*size, local.size());
  const std::pair<std::size_t, std::size_t> ranges[] = {
      {0, 1000}, {3'000'000, 3'300'000}, {local.size() - 4096, local.size()}};
  for (const auto& [start, end] : ranges) {
    auto read = run(file->read_range(start, end));
    ASSERT_TRUE(read) << start << ": " << read.error().to_string();
    EXPECT_EQ(*read, slice(local, start, end)) << start;
  }
  EXPECT_EQ(server.logged_commands("USER"), logins + 1);
  EXPECT_EQ(server.logged_commands("ABOR"), aborts + 2) << "no ABOR for the range at the end";

  auto past = run(file->read_range(local.size() - 100, local.size() + 50));
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().io_error().kind, IoErrorKind::UnexpectedEof);
  EXPECT_EQ(past.error().to_string(), "IO error: FTP read_range got 100 bytes, expected 150");
  auto after = run(file->read_range(16, 32));
  ASSERT_TRUE(after) << after.error().to_string();
  EXPECT_EQ(*after, slice(local, 16, 32));
  EXPECT_EQ(server.logged_commands("USER"), logins + 2);

  const Bytes named = server.local_bytes("/names/第1卷 Vol 1.txt");
  ASSERT_FALSE(named.empty());
  auto whole = run(source_for(named_uri)->read_range(0, named.size()));
  ASSERT_TRUE(whole) << whole.error().to_string();
  EXPECT_EQ(*whole, named);
}

class FtpRangeSourceOnPyftpdlib : public ::testing::Test {
 protected:
  void SetUp() override { TOLVANE_REQUIRE_SERVER(server_.server()); }
  FtpTestServer server_{"pyftpdlib"};
};

TEST_F(FtpRangeSourceOnPyftpdlib, ReadsRangesOnOneLoginWithTheAccount) {
  reads_ranges_on_one_login(server_, server_.uri(kRandom), server_.uri("/names/第1卷 Vol 1.txt"));
}

TEST_F(FtpRangeSourceOnPyftpdlib, ReadsRangesAnonymously) {
  reads_ranges_on_one_login(server_, server_.anonymous(kRandom),
                            server_.anonymous("/names/第1卷 Vol 1.txt"));
}

TEST_F(FtpRangeSourceOnPyftpdlib, AShortRangeOfAHugeFileIsCutShortByAbor) {
  auto file = source_for(server_.uri("/big/sparse-1g.bin"));
  for (int i = 0; i < 3; ++i) {
    auto read = run(file->read_range(100, 116));
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, Bytes(16, 0));
  }
}

TEST_F(FtpRangeSourceOnPyftpdlib, AWrongPasswordFailsWithTheReplyAndLeaksNoPassword) {
  LogCapture log;
  const std::string wrong = server_.password() + "x";
  auto file = source_for(server_.with_password(kRandom, wrong));
  auto read = run(file->read_range(0, 10));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), VfsErrorKind::Io);
  EXPECT_TRUE(read.error().to_string().starts_with("IO error: FTP PASS failed: 530 "))
      << read.error().to_string();

  auto good = run(source_for(server_.uri(kRandom))->read_range(0, 10));
  ASSERT_TRUE(good);
  const std::string texts[] = {server_.password(), wrong,
                               platform::text::percent_encode_all_but_alnum(server_.password())};
  for (const std::string& secret : texts) {
    EXPECT_EQ(read.error().to_string().find(secret), std::string::npos);
    EXPECT_EQ(read.error().debug_string().find(secret), std::string::npos);
    for (const std::string& line : log.lines())
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

TEST_F(FtpRangeSourceOnPyftpdlib, AMissingFileFailsAtItsFirstRead) {
  auto read = run(source_for(server_.uri("/no-such.cbz"))->read_range(0, 10));
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().to_string().starts_with("IO error: FTP SIZE failed: 550 "))
      << read.error().to_string();
}

class FtpRangeSourceOnVsftpd : public ::testing::Test {
 protected:
  void SetUp() override { TOLVANE_REQUIRE_SERVER(server_.server()); }
  FtpTestServer server_{"vsftpd"};
};

TEST_F(FtpRangeSourceOnVsftpd, ReadsRangesOnOneAnonymousLogin) {
  reads_ranges_on_one_login(server_, server_.anonymous(kRandom),
                            server_.anonymous("/names/第1卷 Vol 1.txt"));
}

TEST_F(FtpRangeSourceOnVsftpd, AShortRangeOfAHugeFileIsCutShort) {
  auto file = source_for(server_.anonymous("/big/sparse-1g.bin"));
  for (int i = 0; i < 3; ++i) {
    auto read = run(file->read_range(100, 116));
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, Bytes(16, 0));
  }
}

}  // namespace
}  // namespace tolvane::infrastructure::vfs
