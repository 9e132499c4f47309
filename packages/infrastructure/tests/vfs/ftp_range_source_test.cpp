// FtpRangeSource against the scripted server of infrastructure/testing/fake_ftp_server.hpp: the
// commands of each exchange, the login rules, the replies that fail a read, and what becomes of
// the control connection after each outcome.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/testing/fake_ftp_server.hpp"
#include "infrastructure/testing/network_test_support.hpp"
#include "infrastructure/vfs/ftp_provider.hpp"

namespace tolvane::infrastructure::vfs {
namespace {

using namespace std::chrono_literals;
using domain::vfs::IoErrorKind;
using domain::vfs::VfsErrorKind;
using domain::vfs::VfsResult;
using domain::vfs::VfsUri;
using testing::FakeFtpServer;
using testing::run;
using Bytes = std::vector<std::uint8_t>;
using Commands = std::vector<std::string>;

Bytes numbered(std::size_t count) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

Bytes slice(const Bytes& bytes, std::size_t start, std::size_t end) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(start),
               bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

class FtpRangeSourceOnFakeServer : public ::testing::Test {
 protected:
  FtpRangeSourceOnFakeServer() { server_.add_file("/book.cbz", content_); }

  std::shared_ptr<FtpRangeSource> source(
      std::string_view userinfo = "reader:secret@", std::string_view path = "/book.cbz",
      internal::FtpOptions options = testing::quick_ftp_options()) {
    const VfsUri location{"ftp", fmt::format("//{}{}{}", userinfo, server_.address(), path)};
    return std::make_shared<FtpRangeSource>(*FtpUri::parse(location), std::move(options));
  }

  Bytes content_ = numbered(100'000);
  FakeFtpServer server_;
};

TEST_F(FtpRangeSourceOnFakeServer, SendsTheLoginOnceAndEachTransferAsPasvRestRetr) {
  auto file = source();
  auto first = run(file->read_range(10, 1010));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(*first, slice(content_, 10, 1010));
  // Before the open transfer: it is ended by closing its data connection, and another starts.
  auto second = run(file->read_range(0, 16));
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(*second, slice(content_, 0, 16));
  EXPECT_EQ(server_.connection_count(), 1u);
  EXPECT_EQ(server_.session(0),
            (Commands{"USER reader", "PASS secret", "TYPE I", "SIZE /book.cbz", "PASV", "REST 10",
                      "RETR /book.cbz", "PASV", "REST 0", "RETR /book.cbz"}));
  auto size = run(file->size());
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, content_.size());
  EXPECT_EQ(server_.session(0).size(), 10u) << "the size is asked once";
}

TEST_F(FtpRangeSourceOnFakeServer, ReadsThatFollowEachOtherShareOneTransfer) {
  auto file = source();
  // In order, and past a short gap: one RETR for all of them.
  const std::pair<std::size_t, std::size_t> ranges[] = {
      {0, 100}, {100, 5'000}, {40'000, 60'000}, {60'000, 100'000}};
  for (const auto& [start, end] : ranges) {
    auto read = run(file->read_range(start, end));
    ASSERT_TRUE(read) << start << ": " << read.error().to_string();
    EXPECT_EQ(*read, slice(content_, start, end)) << start;
  }
  EXPECT_EQ(server_.session(0), (Commands{"USER reader", "PASS secret", "TYPE I", "SIZE /book.cbz",
                                          "PASV", "REST 0", "RETR /book.cbz"}));
  // Read to its end, the transfer is over: a read further back starts one on the same login.
  auto back = run(file->read_range(10, 20));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, slice(content_, 10, 20));
  EXPECT_EQ(server_.connection_count(), 1u);
  EXPECT_EQ(server_.session(0).size(), 10u);
}

TEST_F(FtpRangeSourceOnFakeServer, LogsInByTheLocationsUserAndPassword) {
  struct Case {
    std::string userinfo;
    Commands login;
  };
  const Case cases[] = {
      {"", {"USER anonymous", "PASS anonymous"}},
      {"reader@", {"USER reader", "PASS anonymous"}},
      {"reader:@", {"USER reader", "PASS "}},
      {"re%20ader:p%40ss@", {"USER re ader", "PASS p@ss"}},
  };
  for (const Case& c : cases) {
    FakeFtpServer server;
    server.add_file("/a", numbered(10));
    const VfsUri location{"ftp", fmt::format("//{}{}/a", c.userinfo, server.address())};
    FtpRangeSource file(*FtpUri::parse(location), testing::quick_ftp_options());
    ASSERT_TRUE(run(file.size())) << c.userinfo;
    const Commands commands = server.session(0);
    EXPECT_EQ(Commands(commands.begin(), commands.begin() + 2), c.login) << c.userinfo;
  }
  FakeFtpServer open_server;
  open_server.add_file("/a", numbered(10));
  open_server.set_reply("USER", "230 Welcome, no password needed\r\n");
  FtpRangeSource file(*FtpUri::parse(VfsUri{"ftp", "//u:p@" + open_server.address() + "/a"}),
                      testing::quick_ftp_options());
  ASSERT_TRUE(run(file.size()));
  EXPECT_EQ(open_server.session(0), (Commands{"USER u", "TYPE I", "SIZE /a"}));
}

TEST_F(FtpRangeSourceOnFakeServer, RepliesThatFailAStepNameItAndDropTheConnection) {
  struct Case {
    std::string verb, reply, error;
  };
  const Case cases[] = {
      {"greeting", "421 Too busy\r\n", "IO error: FTP greeting failed: 421 Too busy"},
      {"USER", "500 Who?\r\n", "IO error: FTP USER failed: 500 Who?"},
      {"PASS", "530 Login incorrect.\r\n", "IO error: FTP PASS failed: 530 Login incorrect."},
      {"TYPE", "504 No binary\r\n", "IO error: FTP TYPE I failed: 504 No binary"},
      {"SIZE", "550 Could not get file size.\r\n",
       "IO error: FTP SIZE failed: 550 Could not get file size."},
      {"SIZE", "213 \r\n", "IO error: FTP SIZE response unparsable: 213"},
      {"SIZE", "213 many\r\n", "IO error: FTP SIZE response unparsable: 213 many"},
      {"PASV", "502 No passive mode\r\n", "IO error: FTP PASV failed: 502 No passive mode"},
      {"PASV", "227 Entering Passive Mode (1,2,3,4,5)\r\n", "IO error: invalid PASV address"},
      {"PASV", "227 Entering Passive Mode\r\n", "IO error: no ( in PASV reply"},
      {"REST", "502 No restart\r\n", "IO error: FTP REST failed: 502 No restart"},
      {"RETR", "550 Permission denied\r\n", "IO error: FTP RETR failed: 550 Permission denied"},
      {"greeting", "220-Welcome\r\n", "IO error: FTP control read timed out"},
      {"TYPE", "200\r\n", "IO error: FTP control read timed out"},
      {"greeting", "", "IO error: FTP control read timed out"},
  };
  for (const Case& c : cases) {
    FakeFtpServer server;
    server.add_file("/a", numbered(1000));
    server.set_reply(c.verb, c.reply);
    FtpRangeSource file(*FtpUri::parse(VfsUri{"ftp", "//u:p@" + server.address() + "/a"}),
                        testing::quick_ftp_options());
    auto read = run(file.read_range(0, 10));
    ASSERT_FALSE(read) << c.verb << " " << c.reply;
    EXPECT_EQ(read.error().to_string(), c.error);
    // The next operation starts over on a new connection.
    (void)run(file.read_range(0, 10));
    EXPECT_EQ(server.connection_count(), 2u) << c.error;
  }
}

TEST_F(FtpRangeSourceOnFakeServer, AcceptsAMultiLineGreeting) {
  server_.set_reply("greeting", "220-Welcome\r\n to the fake\r\n220 Ready\r\n");
  auto read = run(source()->read_range(0, 4));
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(*read, slice(content_, 0, 4));
}

TEST_F(FtpRangeSourceOnFakeServer, EmptyAndReversedRangesSendNothing) {
  auto file = source();
  auto empty = run(file->read_range(10, 10));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto reversed = run(file->read_range(10, 5));
  ASSERT_FALSE(reversed);
  EXPECT_EQ(reversed.error().io_error().kind, IoErrorKind::InvalidInput);
  EXPECT_EQ(server_.connection_count(), 0u);
}

TEST_F(FtpRangeSourceOnFakeServer, ARangeToTheEndReadsToTheEndOfDataWithoutAbor) {
  server_.set_reply("complete", "451 Something went wrong after all\r\n");
  auto file = source();
  auto tail = run(file->read_range(99'000, 100'000));
  ASSERT_TRUE(tail) << tail.error().to_string();
  EXPECT_EQ(*tail, slice(content_, 99'000, 100'000));
  auto again = run(file->read_range(0, 100'000));
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(*again, content_);
  EXPECT_EQ(server_.connection_count(), 1u);
  EXPECT_EQ(server_.session(0),
            (Commands{"USER reader", "PASS secret", "TYPE I", "SIZE /book.cbz", "PASV",
                      "REST 99000", "RETR /book.cbz", "PASV", "REST 0", "RETR /book.cbz"}));
}

TEST_F(FtpRangeSourceOnFakeServer, ARangePastTheEndFailsAndTheNextReadLogsInAgain) {
  auto file = source();
  auto past = run(file->read_range(99'900, 100'050));
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().io_error().kind, IoErrorKind::UnexpectedEof);
  EXPECT_EQ(past.error().to_string(), "IO error: FTP read_range got 100 bytes, expected 150");
  auto next = run(file->read_range(0, 8));
  ASSERT_TRUE(next);
  EXPECT_EQ(server_.connection_count(), 2u);
  EXPECT_EQ(server_.session(1).front(), "USER reader");
}

TEST_F(FtpRangeSourceOnFakeServer, ADataConnectionDroppedMidRangeFailsAndTheNextReadLogsInAgain) {
  server_.drop_data_after(20'000);
  auto file = source();
  auto cut = run(file->read_range(0, 50'000));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().io_error().kind, IoErrorKind::UnexpectedEof);
  EXPECT_EQ(cut.error().to_string(), "IO error: FTP read_range got 20000 bytes, expected 50000");
  server_.drop_data_after(std::numeric_limits<std::size_t>::max());
  auto next = run(file->read_range(0, 50'000));
  ASSERT_TRUE(next) << next.error().to_string();
  EXPECT_EQ(*next, slice(content_, 0, 50'000));
  EXPECT_EQ(server_.connection_count(), 2u);
  EXPECT_EQ(server_.session(1).front(), "USER reader");
}

TEST_F(FtpRangeSourceOnFakeServer, ATransferTheServerEndedWhileParkedIsReplacedByANewOne) {
  server_.drop_data_after(4'000);
  auto file = source();
  auto first = run(file->read_range(0, 1'000));
  ASSERT_TRUE(first) << first.error().to_string();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (server_.dropped_transfers() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(server_.dropped_transfers(), 1u);
  server_.drop_data_after(std::numeric_limits<std::size_t>::max());
  // Goes on from the parked transfer, which ends at 4,000 bytes.
  auto next = run(file->read_range(1'000, 30'000));
  ASSERT_TRUE(next) << next.error().to_string();
  EXPECT_EQ(*next, slice(content_, 1'000, 30'000));
  auto after = run(file->read_range(30'000, 31'000));
  ASSERT_TRUE(after) << after.error().to_string();
  EXPECT_EQ(*after, slice(content_, 30'000, 31'000));
  EXPECT_EQ(server_.connection_count(), 1u);
}

TEST_F(FtpRangeSourceOnFakeServer, ACompletionReplyThatComesLateIsReadBeforeTheNextRequest) {
  // The 426 of an ended transfer arrives slowly, byte by byte.
  server_.drip("closed", 20ms);
  auto file = source();
  ASSERT_TRUE(run(file->read_range(0, 10)));
  auto elsewhere = run(file->read_range(90'000, 90'100));
  ASSERT_TRUE(elsewhere) << elsewhere.error().to_string();
  EXPECT_EQ(*elsewhere, slice(content_, 90'000, 90'100));
  auto back = run(file->read_range(100, 200));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, slice(content_, 100, 200));
}

TEST_F(FtpRangeSourceOnFakeServer, ConnectsTheDataToTheControlPeerNotThePasvAddress) {
  // The server's PASV replies name 127.0.0.2, where nothing listens.
  auto read = run(source()->read_range(5, 50));
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(*read, slice(content_, 5, 50));
}

TEST_F(FtpRangeSourceOnFakeServer, ALateCompletionReplyIsNotTakenForTheNextPasvReply) {
  // A transfer ended early answered twice: its failure, then a completion.
  server_.set_reply("closed", "426 Connection closed\r\n226 Late completion\r\n");
  auto file = source();
  ASSERT_TRUE(run(file->read_range(0, 10)));
  auto next = run(file->read_range(90'000, 90'100));
  ASSERT_TRUE(next) << next.error().to_string();
  EXPECT_EQ(*next, slice(content_, 90'000, 90'100));
  EXPECT_EQ(server_.connection_count(), 1u);
}

TEST_F(FtpRangeSourceOnFakeServer, AConnectionTheServerClosedWhileIdleIsReplacedWithoutAnError) {
  auto file = source();
  ASSERT_TRUE(run(file->read_range(0, 10)));
  server_.close_controls("421 Timeout - closing control connection.\r\n");
  std::this_thread::sleep_for(50ms);
  auto next = run(file->read_range(90'000, 90'010));
  ASSERT_TRUE(next) << next.error().to_string();
  EXPECT_EQ(*next, slice(content_, 90'000, 90'010));
  EXPECT_EQ(server_.connection_count(), 2u);
}

TEST_F(FtpRangeSourceOnFakeServer, ClosesAConnectionIdleForTheLimitAndReadsOnAfterwards) {
  internal::FtpOptions options = testing::quick_ftp_options();
  options.limits.idle = 300ms;
  auto file = source("reader:secret@", "/book.cbz", options);
  ASSERT_TRUE(run(file->read_range(0, 10)));
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (server_.closed_by_client() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(server_.closed_by_client(), 1u);
  auto next = run(file->read_range(90'000, 90'010));
  ASSERT_TRUE(next) << next.error().to_string();
  EXPECT_EQ(*next, slice(content_, 90'000, 90'010));
  EXPECT_EQ(server_.connection_count(), 2u);
}

TEST_F(FtpRangeSourceOnFakeServer, TwoConcurrentReadsAreServedOneAfterTheOther) {
  auto file = source();
  ASSERT_TRUE(run(file->size()));
  auto& runtime = *testing::test_runtime();
  auto first = runtime.spawn(file->read_range(0, 30'000));
  auto second = runtime.spawn(file->read_range(95'000, 99'000));
  auto a = first.wait();
  auto b = second.wait();
  ASSERT_TRUE(a && *a) << (a && !*a ? a->error().to_string() : "");
  ASSERT_TRUE(b && *b) << (b && !*b ? b->error().to_string() : "");
  EXPECT_EQ(**a, slice(content_, 0, 30'000));
  EXPECT_EQ(**b, slice(content_, 95'000, 99'000));
  EXPECT_EQ(server_.connection_count(), 1u);
  const Commands commands = server_.session(0);
  // One transfer each, or one for both when the later range was near enough to read on to.
  ASSERT_TRUE(commands.size() == 7u || commands.size() == 10u) << commands.size();
  const Commands one_range{"PASV", "REST", "RETR"};
  for (std::size_t i = 0; i + 4 < commands.size(); ++i) {
    EXPECT_TRUE(commands[4 + i].starts_with(one_range[i % 3])) << commands[4 + i];
  }
}

TEST_F(FtpRangeSourceOnFakeServer, AnEndlessReplyLineIsRefused) {
  server_.set_reply("greeting", std::string(20'000, 'x'));
  auto read = run(source()->read_range(0, 10));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().to_string(), "IO error: FTP reply line over 8192 bytes");
}

TEST_F(FtpRangeSourceOnFakeServer, ACommandHoldingALineBreakIsNeverSent) {
  FtpUri location = *FtpUri::parse(VfsUri{"ftp", "//u:p@" + server_.address() + "/book.cbz"});
  location.path = "/book.cbz\r\nDELE /book.cbz";
  FtpRangeSource file(location, testing::quick_ftp_options());
  auto size = run(file.size());
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error().io_error().kind, IoErrorKind::InvalidInput);
  EXPECT_EQ(size.error().to_string(), "IO error: FTP command holds CR, LF or NUL");
  for (const std::string& command : server_.session(0)) EXPECT_FALSE(command.starts_with("DELE"));
}

TEST_F(FtpRangeSourceOnFakeServer, ASilentServerFailsWithinTheLimit) {
  server_.set_reply("greeting", "");
  const auto started = std::chrono::steady_clock::now();
  auto read = run(source()->read_range(0, 10));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().to_string(), "IO error: FTP control read timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST(FtpRangeSource, ARefusedControlConnectionIsNotFoundNamingTheLocation) {
  std::uint16_t port = 0;
  {
    FakeFtpServer closed;
    port = static_cast<std::uint16_t>(std::stoi(closed.address().substr(10)));
  }
  FtpRangeSource file(*FtpUri::parse(VfsUri{"ftp", fmt::format("//127.0.0.1:{}/a.cbz", port)}),
                      testing::quick_ftp_options());
  auto read = run(file.read_range(0, 10));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), VfsErrorKind::NotFound);
  EXPECT_EQ(read.error().to_string(), fmt::format("URI not found: ftp://127.0.0.1:{}/a.cbz", port));
}

}  // namespace
}  // namespace tolvane::infrastructure::vfs
