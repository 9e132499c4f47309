// FtpRangeSource against real servers: pyftpdlib (an account and anonymous) and vsftpd
// (anonymous), started by scripts/test-servers, on the files of
// tests/fixtures/ftp/make_ftp_root.py.

#include <string>
#include <vector>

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

using domain::vfs::IoErrorKind;
using domain::vfs::VfsErrorKind;
using domain::vfs::VfsRegistry;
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

// The checks both servers pass: ranges at the start, in the middle and at the very end, each a
// transfer of its own that stops without ABOR, one login for all of them, a range past the end
// failing before a new login, and names with spaces and non-ASCII letters.
void reads_ranges_on_one_login(const FtpTestServer& server, const VfsUri& random_uri,
                               const VfsUri& named_uri) {
  const Bytes local = server.local_bytes(kRandom);
  ASSERT_EQ(local.size(), 8u * 1024 * 1024);
  const std::size_t logins = server.logged_commands("USER");
  const std::size_t transfers = server.logged_commands("RETR");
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
  EXPECT_EQ(server.logged_commands("RETR"), transfers + 3);
  EXPECT_EQ(server.logged_commands("ABOR"), 0u);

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

constexpr std::string_view kLongBook = "/books/long-150.cbz";
// What the layout reads of every page to learn its size.
constexpr std::size_t kPageHeadBytes = 8192;

// A stored book of 150 pages of about 100 KiB read as a reader does, the bytes the server
// logged as sent compared with those asked for: opening it (the index, the head of every page,
// then the first page) moves little more than that, and reading every page in order moves the
// file about once, on one login.
void reads_a_book_moving_about_the_bytes_asked(const FtpTestServer& server, const VfsUri& book) {
  testing::RequestCounts counts;
  // A registry reading the book, whose connections close soon after their last use: the server
  // has then ended and logged every transfer.
  internal::FtpOptions quick_idle;
  quick_idle.limits.idle = std::chrono::milliseconds(300);
  const auto reader = [&] {
    auto registry = std::make_unique<VfsRegistry>();
    registry->register_provider(std::make_unique<LocalProvider>());
    registry->register_provider(std::make_unique<ZipProvider>(make_zip_cache(), *registry));
    registry->register_provider(
        std::make_unique<testing::CountingProvider<FtpProvider>>(counts, quick_idle));
    return registry;
  };
  const auto member = [&](const std::string& name) {
    return VfsUri::zip_entry(book.to_string(), name);
  };
  // What the server logged since `before` once every RETR since `retr_before` has ended.
  const auto sent_since = [&](const FtpTestServer::SentBytes& before, std::size_t retr_before) {
    const std::size_t transfers = server.logged_commands("RETR") - retr_before;
    const FtpTestServer::SentBytes now =
        server.bytes_sent_after(kLongBook, before.transfers + transfers);

    return FtpTestServer::SentBytes{now.transfers - before.transfers, now.bytes - before.bytes};
  };
  const std::uint64_t file_size = server.local_bytes(kLongBook).size();
  const std::size_t logins = server.logged_commands("USER");

  // Opened as a reader opens it: the index, the head of every page, then the first page.
  FtpTestServer::SentBytes before = server.bytes_sent(kLongBook);
  std::size_t retr_before = server.logged_commands("RETR");
  auto registry = reader();
  const std::vector<std::string> names = run(testing::page_names(*registry, book));
  ASSERT_EQ(names.size(), 150u);
  const auto zip = registry->get_provider("zip");
  ASSERT_TRUE(zip);
  for (const std::string& name : names) {
    auto head = run((*zip)->read_header(member(name), kPageHeadBytes));
    ASSERT_TRUE(head) << name << ": " << head.error().to_string();
    EXPECT_EQ(head->size(), kPageHeadBytes) << name;
  }
  auto first = run(testing::read_through(*registry, member(names[0])));
  ASSERT_TRUE(first) << first.error().to_string();
  registry.reset();
  const std::uint64_t asked = counts.bytes;
  const FtpTestServer::SentBytes opening = sent_since(before, retr_before);
  EXPECT_LE(opening.transfers, names.size() + 4);
  // A transfer stopped early has cost what the server's send buffer took before the stop
  // reached it: tens of KiB a transfer over loopback, whatever the client's window.
  EXPECT_LE(opening.bytes, asked + 2 * 1024 * 1024 + opening.transfers * 96 * 1024)
      << "asked " << asked << " in " << opening.transfers << " transfers";

  // Every page in order, each on from the last: the file moves about once.
  before = server.bytes_sent(kLongBook);
  retr_before = server.logged_commands("RETR");
  registry = reader();
  for (const std::string& name : names) {
    auto page = run(testing::read_through(*registry, member(name)));
    ASSERT_TRUE(page) << name << ": " << page.error().to_string();
  }
  registry.reset();
  const FtpTestServer::SentBytes all = sent_since(before, retr_before);
  EXPECT_LE(all.bytes, file_size + file_size * 3 / 10) << "the file is " << file_size;
  EXPECT_LE(all.transfers, 3u);
  EXPECT_EQ(server.logged_commands("USER"), logins + 2) << "one login each time";
  ::testing::Test::RecordProperty("opening_bytes_sent", std::to_string(opening.bytes));
  ::testing::Test::RecordProperty("opening_bytes_asked", std::to_string(asked));
  ::testing::Test::RecordProperty("opening_transfers", std::to_string(opening.transfers));
  ::testing::Test::RecordProperty("all_pages_bytes_sent", std::to_string(all.bytes));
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

TEST_F(FtpRangeSourceOnPyftpdlib, ReadsABookMovingAboutTheBytesAsked) {
  reads_a_book_moving_about_the_bytes_asked(server_, server_.uri(kLongBook));
}

TEST_F(FtpRangeSourceOnPyftpdlib, AShortRangeOfAHugeFileIsCutShort) {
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

TEST_F(FtpRangeSourceOnVsftpd, ReadsABookMovingAboutTheBytesAsked) {
  reads_a_book_moving_about_the_bytes_asked(server_, server_.anonymous(kLongBook));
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
