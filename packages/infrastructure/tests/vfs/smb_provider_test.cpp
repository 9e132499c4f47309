#include "infrastructure/vfs/smb_provider.hpp"

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/logging/log_capture.hpp"
#include "infrastructure/testing/smb_test_support.hpp"
#include "platform/testing/mapped_libraries.hpp"

namespace tolvane::infrastructure::vfs {
namespace {

using domain::vfs::IoErrorKind;
using domain::vfs::Task;
using domain::vfs::VfsError;
using domain::vfs::VfsErrorKind;
using domain::vfs::VfsMetadata;
using domain::vfs::VfsResult;
using domain::vfs::VfsUri;
using platform::testing::library_mapped;
using platform::logging::LogCapture;
using testing::run;
using testing::SambaServer;

VfsUri smb(std::string_view text) {
  return *VfsUri::parse(text);
}

TEST(SmbUri, ParsesLocations) {
  struct Case {
    std::string uri;
    std::string host, share, path;
    std::optional<std::string> user, password;
    std::string address;
  };
  const Case cases[] = {
      {"smb://nas", "nas", "", "/", {}, {}, "nas:445"},
      {"smb://nas/", "nas", "", "/", {}, {}, "nas:445"},
      {"smb://reader@nas/Media//Comics/", "nas", "Media", "/Comics", "reader", {}, "nas:445"},
      {"smb://u:pa:ss@nas/x", "nas", "x", "/", "u", "pa:ss", "nas:445"},
      {"smb://a@b@nas/x", "nas", "x", "/", "a@b", {}, "nas:445"},
      {"smb://guest:@nas/x", "nas", "x", "/", "guest", "", "nas:445"},
      {"smb://[fe80::1]:1445/s", "[fe80::1]:1445", "s", "/", {}, {}, "[fe80::1]:1445"},
      {"smb://[fe80::1]/s", "[fe80::1]", "s", "/", {}, {}, "[fe80::1]:445"},
      {"smb://[fe80::1]junk/s", "[fe80::1]", "s", "/", {}, {}, "[fe80::1]:445"},
      {"smb://nas:99999/s", "nas", "s", "/", {}, {}, "nas:445"},
      {"smb://nas:+0139/s", "nas:139", "s", "/", {}, {}, "nas:139"},
      {"smb://nas:/s", "nas:", "s", "/", {}, {}, "nas:"},
      {"smb://nas/Media/a b/Vol 1.cbz", "nas", "Media", "/a b/Vol 1.cbz", {}, {}, "nas:445"},
      // Credentials are percent-decoded, after the split at ":"; host and path are not.
      {"smb://r%40der:p%2F%40%3A%25%20%C3%A9@nas/S", "nas", "S", "/", "r@der", "p/@:% \xC3\xA9",
       "nas:445"},
      {"smb://u%3Ax:p%3Ay@nas/s", "nas", "s", "/", "u:x", "p:y", "nas:445"},
      {"smb://u:100%@nas/s", "nas", "s", "/", "u", "100%", "nas:445"},
      {"smb://nas/My%20Share/a%20b", "nas", "My%20Share", "/a%20b", {}, {}, "nas:445"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    LogCapture capture;
    auto parsed = SmbUri::parse(smb(c.uri));
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->share, c.share);
    EXPECT_EQ(parsed->path, c.path);
    EXPECT_EQ(parsed->user, c.user);
    EXPECT_EQ(parsed->password, c.password);
    EXPECT_EQ(parsed->address(), c.address);
    EXPECT_EQ(capture.contains("invalid port"), c.uri.find("99999") != std::string::npos);
  }
  LogCapture capture;
  ASSERT_TRUE(SmbUri::parse(smb("smb://nas:99999/s")));
  EXPECT_TRUE(capture.contains(
      "WARN tolvane_infrastructure::vfs::smb_provider: SMB URI has invalid port '99999', ignoring "
      "it; host was 'nas'"));
}

TEST(SmbUri, RefusesMalformedLocations) {
  const std::pair<VfsUri, std::string> cases[] = {
      {smb("ftp://nas/s"), "Invalid URI: Expected smb URI, got: ftp"},
      {smb("smb:nas/s"), "Invalid URI: SMB URI must start with //: smb:nas/s"},
      {smb("smb:///s"), "Invalid URI: SMB URI missing host"},
      {smb("smb://"), "Invalid URI: SMB URI missing host"},
      {smb("smb://@nas/x"), "Invalid URI: SMB URI empty username"},
      {smb("smb://:secret@nas/x"), "Invalid URI: SMB URI empty username"},
      {smb("smb://[fe80::1/s"), "Invalid URI: Unterminated IPv6 address: [fe80::1"},
      {smb("smb://[fe80::1]:x/s"), "Invalid URI: Invalid port in [fe80::1]:x"},
      {smb("smb://[fe80::1]:/s"), "Invalid URI: Invalid port in [fe80::1]:"},
      {smb("smb://u:secret@[fe80::1]:+/s"), "Invalid URI: Invalid port in [fe80::1]:+"},
  };
  for (const auto& [uri, text] : cases) {
    auto parsed = SmbUri::parse(uri);
    ASSERT_FALSE(parsed) << uri.to_string();
    EXPECT_EQ(parsed.error().kind(), VfsErrorKind::InvalidUri);
    EXPECT_EQ(parsed.error().to_string(), text);
  }
}

TEST(SmbUri, LocationTextAndPoolKeyNameEveryPartButCredentialsShowNone) {
  const SmbUri file = *SmbUri::parse(smb("smb://u:p%40ss@nas:1445/Media/Comics/a.cbz"));
  EXPECT_EQ(file.location(), "smb://nas:1445/Media/Comics/a.cbz");
  EXPECT_EQ(file.pool_key(), "nas:1445|Media|u|p@ss");
  EXPECT_EQ(SmbUri::parse(smb("smb://u@nas/Media"))->location(), "smb://nas/Media/");
  EXPECT_EQ(SmbUri::parse(smb("smb://nas/"))->location(), "smb://nas/");
  EXPECT_EQ(SmbUri::parse(smb("smb://nas/"))->pool_key(), "nas|||");
  // Locations that differ in path only share their sessions; a password makes its own key.
  EXPECT_EQ(SmbUri::parse(smb("smb://u:p@nas/M/a"))->pool_key(),
            SmbUri::parse(smb("smb://u:p@nas/M/b/c"))->pool_key());
  EXPECT_NE(SmbUri::parse(smb("smb://u:p@nas/M"))->pool_key(),
            SmbUri::parse(smb("smb://u:q@nas/M"))->pool_key());
}

TEST(SmbUri, ChildAndShareRootUrisReencodeTheCredentials) {
  const std::pair<VfsUri, std::string> children[] = {
      {smb_child_uri(*SmbUri::parse(smb("smb://guest@nas/Media/Comics")), "Vol 1.cbz"),
       "smb://guest@nas/Media/Comics/Vol 1.cbz"},
      {smb_child_uri(*SmbUri::parse(smb("smb://nas/Media")), "Vol 1.cbz"),
       "smb://nas/Media/Vol 1.cbz"},
      {smb_child_uri(*SmbUri::parse(smb("smb://r%40der:p%2F%3Aw@nas:1445/M/a")), "第1卷.cbz"),
       "smb://r%40der:p%2F%3Aw@nas:1445/M/a/第1卷.cbz"},
      {smb_child_uri(*SmbUri::parse(smb("smb://guest.1:@nas/M")), "x"),
       "smb://guest%2E1:@nas/M/x"},
      {smb_share_root_uri(*SmbUri::parse(smb("smb://guest@nas/")), "Comics"),
       "smb://guest@nas/Comics/"},
      {smb_share_root_uri(*SmbUri::parse(smb("smb://guest:p%3Aw@nas:1445/")), "Comics"),
       "smb://guest:p%3Aw@nas:1445/Comics/"},
      {smb_share_root_uri(*SmbUri::parse(smb("smb://nas")), "Comics"), "smb://nas/Comics/"},
  };
  for (const auto& [uri, text] : children) EXPECT_EQ(uri.to_string(), text);
  // A child parses back to the location it names, credentials included.
  const SmbUri child = *SmbUri::parse(
      smb_child_uri(*SmbUri::parse(smb("smb://r%40der:p%2F%3Aw@nas/M")), "Vol 1.cbz"));
  EXPECT_EQ(child.user, "r@der");
  EXPECT_EQ(child.password, "p/:w");
  EXPECT_EQ(child.path, "/Vol 1.cbz");
}

TEST(SmbUri, ToSmbPathTurnsSlashesAndDropsTheLeadingOnes) {
  const std::pair<std::string, std::string> cases[] = {
      {"/Comics/Vol 1.cbz", "Comics\\Vol 1.cbz"},
      {"/", ""},
      {"/a", "a"},
      {"//a//b/", "a\\\\b\\"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(to_smb_path(path), expected) << path;
}

TEST(MapSmbError, GivesTheKindForTheErrno) {
  const std::pair<int, std::string> cases[] = {
      {ENOENT, "URI not found: smb://nas/S/a"},
      {EACCES, "Permission denied: smb://nas/S/a"},
      {EPERM, "Permission denied: smb://nas/S/a"},
      {EISDIR, "Not a file: smb://nas/S/a"},
      {ECONNRESET, "IO error: SMB2 error for smb://nas/S/a: Connection reset by peer"},
      {ETIMEDOUT, "IO error: SMB2 error for smb://nas/S/a: Connection timed out"},
  };
  for (const auto& [code, text] : cases) {
    EXPECT_EQ(map_smb_error(code, "smb://nas/S/a").to_string(), text) << code;
  }
  EXPECT_EQ(map_smb_error(EIO, "x").io_error().kind, IoErrorKind::Other);
}

TEST(SmbClientLibrary, IsLoadedByTheFirstConnectionNotAtStart) {
  // A process of its own, from which no other test has connected.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool at_start = library_mapped("libsmbclient.so");
        SmbProvider provider;
        // Nothing listens there: the connection is refused once the library is loaded.
        const auto refused = run(provider.metadata(smb("smb://127.0.0.1:1/Share/a.cbz")));
        const bool after = library_mapped("libsmbclient.so");
        std::_Exit((at_start ? 1 : 0) | (refused ? 2 : 0) | (after ? 0 : 4));
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- against the Samba server of scripts/test-servers/samba ----

class SmbSessionsOnSamba : public ::testing::Test {
 protected:
  void SetUp() override { TOLVANE_REQUIRE_SERVER(samba_.server()); }

  std::size_t sessions(const VfsUri& uri) {
    return run(SmbConnectionPool::global().session_count(*SmbUri::parse(uri)));
  }
  VfsResult<VfsMetadata> metadata(const VfsUri& uri) { return run(provider_.metadata(uri)); }

  SambaServer samba_;
  SmbProvider provider_;
};

TEST_F(SmbSessionsOnSamba, WrongPasswordIsPermissionDeniedAndAddsNoSession) {
  const VfsUri uri = samba_.uri("Comics/hello.txt", SambaServer::Account::First, "wrong");
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto result = metadata(uri);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(),
              "Permission denied: smb://" + samba_.host() + "/Comics/hello.txt");
    EXPECT_EQ(sessions(uri), 0u);
  }
  auto shares = run(list_smb_shares(*SmbUri::parse(samba_.uri("", {}, "wrong"))));
  ASSERT_FALSE(shares);
  EXPECT_EQ(shares.error().to_string(), "Permission denied: smb://" + samba_.host() + "/");
}

TEST_F(SmbSessionsOnSamba, MissingShareIsNotFoundAndTriedAgainOnTheSameSession) {
  const VfsUri uri = samba_.uri("NoSuchShare/a.txt");
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto result = metadata(uri);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(),
              "URI not found: smb://" + samba_.host() + "/NoSuchShare/a.txt");
    EXPECT_EQ(sessions(uri), 1u);
  }
}

TEST_F(SmbSessionsOnSamba, FiveConcurrentReadsUseAtMostFourSessions) {
  const VfsUri uri = samba_.uri("Comics/big/random-8m.bin");
  std::atomic<bool> reading{true};
  std::size_t most_serving = 0;
  std::thread sampler([&] {
    while (reading) {
      most_serving = std::max(most_serving, samba_.serving_pids().size());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto reads = [](VfsUri file) -> Task<std::vector<bool>> {
    auto source = std::make_shared<SmbRangeSource>(*SmbUri::parse(file));
    auto& runtime = *platform::runtime::Runtime::current();
    std::vector<platform::runtime::JoinHandle<bool>> handles;
    for (int i = 0; i < 5; ++i) {
      auto one = [](std::shared_ptr<SmbRangeSource> from) -> Task<bool> {
        auto bytes = co_await from->read_range(0, 8 * 1024 * 1024);
        co_return bytes && bytes->size() == 8u * 1024 * 1024;
      };
      handles.push_back(runtime.spawn(one(source)));
    }
    std::vector<bool> ok;
    for (auto& handle : handles) {
      auto done = co_await handle.join();
      ok.push_back(done && *done);
    }
    co_return ok;
  };
  const std::vector<bool> ok = run(reads(uri));
  reading = false;
  sampler.join();
  EXPECT_EQ(ok, std::vector<bool>(5, true));
  EXPECT_GE(sessions(uri), 1u);
  EXPECT_LE(sessions(uri), 4u);
  EXPECT_LE(most_serving, 4u);
  EXPECT_EQ(samba_.serving_pids().size(), sessions(uri));
}

TEST_F(SmbSessionsOnSamba, TwoAccountsGetTwoSessions) {
  const VfsUri first = samba_.uri("Comics/hello.txt", SambaServer::Account::First);
  const VfsUri second = samba_.uri("Comics/hello.txt", SambaServer::Account::Second);
  ASSERT_TRUE(metadata(first));
  ASSERT_TRUE(metadata(second));
  ASSERT_TRUE(metadata(first));
  EXPECT_EQ(sessions(first), 1u);
  EXPECT_EQ(sessions(second), 1u);
  EXPECT_EQ(samba_.serving_pids().size(), 2u);
}

TEST_F(SmbSessionsOnSamba, ListsTheDiskSharesInServerOrderOnAConnectionOfItsOwn) {
  const VfsUri root = samba_.uri("");
  ASSERT_TRUE(metadata(root));  // asks the server on a connection of its own
  auto shares = run(provider_.list(root));
  ASSERT_TRUE(shares) << shares.error().to_string();
  std::vector<std::string> expected = {"Comics", "Secure"};
  for (int i = 1; i <= std::stoi(samba_.server()["EXTRA_SHARES"]); ++i) {
    expected.push_back(fmt::format("Disk{:03}", i));
  }
  std::vector<std::string> names;
  for (const VfsUri& share : *shares) {
    const SmbUri parsed = *SmbUri::parse(share);
    EXPECT_EQ(share.to_string(), samba_.uri(parsed.share + "/").to_string());
    names.push_back(parsed.share);
  }
  EXPECT_EQ(names, expected);  // backup$, Printer and IPC$ left out
  // Neither the root's test nor the listing left a connection behind or took a pooled one.
  EXPECT_EQ(sessions(root), 0u);
  EXPECT_TRUE(samba_.serving_pids().empty());
}

TEST_F(SmbSessionsOnSamba, AShareThatRequiresEncryptionIsRead) {
  auto entries = run(provider_.list(samba_.uri("Secure/")));
  ASSERT_TRUE(entries) << entries.error().to_string();
  EXPECT_TRUE(entries->empty());
}

TEST_F(SmbSessionsOnSamba, AKilledServerProcessFailsAtMostOneOperation) {
  const VfsUri uri = samba_.uri("Comics/hello.txt");
  ASSERT_TRUE(metadata(uri));
  const std::vector<pid_t> serving = samba_.serving_pids();
  ASSERT_EQ(serving.size(), 1u);
  ASSERT_EQ(::kill(serving[0], SIGKILL), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto first = metadata(uri);
  if (!first) {
    EXPECT_EQ(first.error().kind(), VfsErrorKind::Io) << first.error().to_string();
  }
  auto second = metadata(uri);
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(second->size, 17u);
  EXPECT_EQ(sessions(uri), 1u);
}

TEST_F(SmbSessionsOnSamba, TheSentinelPasswordReachesNoLogLineAndNoErrorText) {
  const std::string raw = samba_.password();
  const std::string encoded = platform::text::percent_encode_all_but_alnum(raw);
  ASSERT_NE(raw.find_first_of("/@:% "), std::string::npos);
  LogCapture capture("trace");
  std::vector<std::string> texts;
  auto keep = [&](const auto& result) {
    if (!result) texts.push_back(result.error().to_string() + result.error().debug_string());
  };
  keep(metadata(samba_.uri("Comics/hello.txt")));
  keep(metadata(samba_.uri("Comics/missing.txt")));
  keep(metadata(samba_.uri("NoSuchShare/a")));
  keep(run(provider_.list(samba_.uri(""))));
  keep(run(provider_.list(samba_.uri("Comics/"))));
  keep(run(provider_.list(samba_.uri("Comics/hello.txt"))));
  keep(metadata(samba_.uri("Comics/hello.txt", {}, raw + "x")));
  keep(metadata(VfsUri{"smb", "//nobody:" + encoded + "@127.0.0.1:1/Comics/a"}));
  keep(SmbUri::parse(VfsUri{"smb", "//nobody:" + encoded + "@[::1/Comics/a"}));
  EXPECT_GE(texts.size(), 5u);
  std::vector<std::string> lines = capture.lines();
  EXPECT_FALSE(lines.empty());
  lines.insert(lines.end(), texts.begin(), texts.end());
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find(raw), std::string::npos) << line;
    EXPECT_EQ(line.find(encoded), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace tolvane::infrastructure::vfs
