// The check-and-download step against a feed server on 127.0.0.1 and an installation in a
// temporary folder.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/testing/update_feed.hpp"
#include "desktop/update/self_update.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/scoped_env.hpp"
#include "platform/testing/temp_dir.hpp"

namespace tolvane::desktop::update {
namespace {

namespace fs = std::filesystem;
using platform::logging::LogCapture;
using platform::testing::ScopedEnv;
using platform::testing::TempDir;
using testing::PackageDelivery;
using testing::UpdateFeedServer;

using Downloaded = UpdateCheckResult::Downloaded;
using Failed = UpdateCheckResult::Failed;

// Fills in install_root alone and leaves the other options at their defaults, so a test that needs
// more, such as a certificate file, sets it on the returned copy.
UpdateManagerOptions installed_at(const fs::path& root) {
  UpdateManagerOptions options;
  options.install_root = root;
  return options;
}

TEST(UpdateFeedUrl, TakesTheVariableUnchangedElseTheBuiltInBase) {
  struct Case {
    std::optional<std::string> variable;
    std::string url;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "https://updates.tolvane.invalid/tolvane/release/linux/x86_64"},
      {"https://feed.example/base", "https://feed.example/base/linux/x86_64"},
      {"https://feed.example/base/", "https://feed.example/base//linux/x86_64"},
      {" https://feed.example ", " https://feed.example /linux/x86_64"},
      {"", "/linux/x86_64"},
  };
  for (const Case& c : cases) {
    // Made inside the loop, so its destructor runs before the next case sets the variable again.
    ScopedEnv env;
    env.set("TOLVANE_UPDATE_URL", c.variable);
    EXPECT_EQ(update_feed_url(), c.url) << c.variable.value_or("(unset)");
  }
}

// The options name no install root here. The answer must be NotInstalled and not Failed, because a
// copy run from a build folder is an ordinary state and not a broken installation.
TEST(UpdateCheck, AProgramNotRunFromAnInstallationIsNotInstalledWithOneWarning) {
  // The capture has to exist before the check runs, or the warning would be written with nobody
  // listening.
  const LogCapture log("tolvane_desktop::updater=warn");
  const UpdateCheckResult result = run_update_check_hook({});
  EXPECT_EQ(result, UpdateCheckResult{UpdateCheckResult::NotInstalled{}});
  // A fatal assertion, because the message of the next expectation reads lines()[0], which an
  // empty capture does not have.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.contains("WARN tolvane_desktop::updater: cannot create the update manager: "
                           "this copy is not installed for updates"))
      << log.lines()[0];
}

// One folder goes through both states: with no manifest it does not count as an installation,
// while a manifest that is there but unreadable is an error the user must see.
TEST(UpdateCheck, AnInstallationWithoutManifestIsNotInstalledAndABadOneFails) {
  const TempDir root;
  EXPECT_EQ(run_update_check_hook(installed_at(root.path())),
            UpdateCheckResult{UpdateCheckResult::NotInstalled{}});
  // The closing brace is left out on purpose, which makes the text invalid JSON although the file
  // exists.
  platform::testing::write_file(root / "manifest.json", "{\"id\": \"tolvane\"");
  EXPECT_EQ(run_update_check_hook(installed_at(root.path())),
            (UpdateCheckResult{Failed{"installation manifest " + (root / "manifest.json").string() +
                                      " is malformed: not JSON"}}));
}

// The pending release lives outside the fixture and is shared by the whole process, so it is
// emptied both before and after each test; otherwise one test's download would show up in the
// next. The members are public because the case tables below hold lambdas that reach them through
// an UpdateDownload reference.
class UpdateDownload : public ::testing::Test {
 public:
  // Installs 3.2.2 with no program files, since these tests read the installation and never start
  // it. Every version in the tests is newer or older in relation to this 3.2.2.
  void SetUp() override {
    testing::install_version(root_.path(), "3.2.2", {});
    env_.set("TOLVANE_UPDATE_URL", server_.base());
    (void)pending_update().take();
  }
  void TearDown() override { (void)pending_update().take(); }

  // A package of version `version` (a program and a library folder), served whole.
  nlohmann::json publish(const std::string& version,
                         PackageDelivery delivery = PackageDelivery::kWhole) {
    // The folder is named after the version, so one test can publish several packages side by side
    // while all the archives land in the shared "out" folder.
    const fs::path folder = work_ / ("v" + version);
    fs::create_directories(folder / "lib");
    platform::testing::write_file(folder / "tolvane", "#!/bin/sh\necho " + version + "\n");
    platform::testing::write_file(folder / "lib" / "data.txt", std::string(20000, 'd'));
    // The record comes from the packaging step, so its file name, size and digest describe the
    // real archive.
    nlohmann::json record = testing::make_package(folder, version, work_ / "out");
    server_.serve_package(record["FileName"],
                          platform::testing::read_file(work_ / "out" / record["FileName"]),
                          delivery);
    // Returned by value: a test can spoil a field before listing the record, and the bytes already
    // being served stay as they were.
    return record;
  }

  [[nodiscard]] UpdateCheckResult check() const {
    return run_update_check_hook(installed_at(root_.path()));
  }
  // The files of the package store, hidden ones included.
  [[nodiscard]] std::vector<std::string> stored() const {
    std::vector<std::string> names;
    // With an error code the iterator does not throw when the packages folder is missing; the loop
    // is skipped and the result is an empty list, which the failure cases rely on.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root_ / "packages", error)) {
      names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted before anything compares them.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir root_;
  TempDir scratch_;
  // Initialised from scratch_, so it must stay declared after it; members are initialised in
  // declaration order.
  fs::path work_ = scratch_.path();
  UpdateFeedServer server_;
  ScopedEnv env_;
};

TEST_F(UpdateDownload, ANewerReleaseIsDownloadedVerifiedAndPendingAndANoUpdateKeepsIt) {
  const nlohmann::json record = publish("3.2.3");
  // The lists are handed out in turn: the first check sees 3.2.3, the second sees an empty list.
  server_.serve_release_lists({testing::release_list({record}), testing::release_list({})});

  EXPECT_EQ(check(), UpdateCheckResult{Downloaded{"3.2.3"}});
  EXPECT_EQ(stored(), std::vector<std::string>{"tolvane-3.2.3-full.zip"});
  EXPECT_EQ(platform::testing::read_file(root_ / "packages" / "tolvane-3.2.3-full.zip"),
            platform::testing::read_file(work_ / "out" / "tolvane-3.2.3-full.zip"));
  // Guards the index below, which would be out of range if the check had never reached the server.
  ASSERT_FALSE(server_.requests().empty());
  EXPECT_EQ(server_.requests()[0],
            "/feed/linux/x86_64/releases.stable.json?id=tolvane&localVersion=3.2.2&stagingId=a "
            "b&c");

  // An empty list is a good answer and not a failure, and it must not clear the release the first
  // check stored.
  EXPECT_EQ(check(), UpdateCheckResult{UpdateCheckResult::NoUpdate{}});
  const std::optional<ReleaseRecord> pending = pending_update().take();
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->version, "3.2.3");
  // The digest and size have to travel with the pending release, because the package is verified
  // again when it is applied, as the end-to-end test with a package altered on disk shows.
  EXPECT_EQ(pending->sha256, record["SHA256"]);
  EXPECT_EQ(pending->size, record["Size"].get<std::uint64_t>());
}

// Each list holds bait. 3.9.0 would beat 3.2.3 if its Delta type were overlooked, and 3.2.1 is
// below the installed 3.2.2. In the second list 3.10.0-rc.1 must win by number, since 10 is above
// 2 although "3.10" sorts before "3.2" as text; it stands in the middle, so taking the first or
// the last entry would fail.
TEST_F(UpdateDownload, OfTwoDownloadsTheLaterIsPendingAndOlderOrDeltaReleasesAreIgnored) {
  nlohmann::json older = publish("3.2.1");
  nlohmann::json delta = publish("3.9.0");
  // Packaged as a full release and relabelled afterwards, so its type is the one reason to pass it
  // over.
  delta["Type"] = "Delta";
  const nlohmann::json first = publish("3.2.3");
  const nlohmann::json second = publish("3.10.0-rc.1");
  server_.serve_release_lists({testing::release_list({older, first, delta}),
                               testing::release_list({first, second, older})});
  EXPECT_EQ(check(), UpdateCheckResult{Downloaded{"3.2.3"}});
  // Downloading does not install: the local version is still 3.2.2, so 3.2.3 is again a candidate
  // here and loses to the higher version.
  EXPECT_EQ(check(), UpdateCheckResult{Downloaded{"3.10.0-rc.1"}});
  EXPECT_EQ(pending_update().take()->version, "3.10.0-rc.1");
}

TEST_F(UpdateDownload, EveryBadFeedOrDownloadFailsClearlyLeavingThePendingReleaseAndNoFile) {
  struct Case {
    std::string name;
    // Sets the server up; gives the release list.
    std::function<std::string(UpdateDownload&)> serve;
    // Compared as a prefix, because the rest of some messages holds digests or byte counts that
    // differ from run to run.
    std::string error;
  };
  const std::vector<Case> cases = {
      {"tampered package",
       [](UpdateDownload& t) {
         const nlohmann::json record = t.publish("3.2.3");
         std::string bytes = platform::testing::read_file(t.work_ / "out" / record["FileName"]);
         // Flips a single bit and keeps the length, so the size check passes and the digest is
         // what must catch it.
         bytes[bytes.size() / 2] ^= 0x01;
         t.server_.serve_package(record["FileName"], bytes);
         return testing::release_list({record});
       },
       "tolvane-3.2.3-full.zip: download does not match its SHA-256"},
      {"wrong size",
       [](UpdateDownload& t) {
         nlohmann::json record = t.publish("3.2.3");
         // The server sends the whole package, which is now one byte short of the listed size. The
         // transfer itself succeeds, so the comparison of sizes after it has to fail.
         record["Size"] = record["Size"].get<std::uint64_t>() + 1;
         return testing::release_list({record});
       },
       "tolvane-3.2.3-full.zip: download is"},
      {"connection closed midway",
       [](UpdateDownload& t) {
         return testing::release_list({t.publish("3.2.3", PackageDelivery::kClosedMidway)});
       },
       // The transfer's own words, without the address (it holds the installation's id).
       "tolvane-3.2.3-full.zip: transfer closed with"},
      {"over-long body",
       [](UpdateDownload& t) {
         // The extra bytes are refused while they arrive, when a chunk would pass the listed size,
         // and not after the whole body has been stored.
         return testing::release_list({t.publish("3.2.3", PackageDelivery::kOverLong)});
       },
       "tolvane-3.2.3-full.zip: download is longer than the listed"},
      {"not JSON", [](UpdateDownload&) { return std::string("<html>"); },
       "release list is not JSON"},
      {"no Assets", [](UpdateDownload&) { return std::string(R"({"Releases": []})"); },
       "release list has no \"Assets\" array"},
      {"bad Version",
       [](UpdateDownload& t) {
         nlohmann::json record = t.publish("3.2.3");
         // Two numbers where a version needs three. The expected error names the entry by its
         // index, counted from 0.
         record["Version"] = "3.2";
         return testing::release_list({record});
       },
       "release list asset 0: bad \"Version\" \"3.2\""},
      {"FileName ../x",
       [](UpdateDownload& t) {
         nlohmann::json record = t.publish("3.2.3");
         // Such a name would lead out of the package folder once joined to it, so the release is
         // refused before its package is fetched.
         record["FileName"] = "../x";
         return testing::release_list({record});
       },
       "release 3.2.3 has a file name holding a path separator: \"../x\""},
      {"no SHA256",
       [](UpdateDownload& t) {
         nlohmann::json record = t.publish("3.2.3");
         record.erase("SHA256");
         return testing::release_list({record});
       },
       "release 3.2.3 lists no usable \"SHA256\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A release planted in the slot beforehand, so that the end of the loop can tell "left alone"
    // from "cleared" or "replaced".
    ReleaseRecord earlier;
    earlier.version = "3.2.2-earlier";
    earlier.file_name = "kept.zip";
    pending_update().store(earlier);
    // serve() publishes what the case needs and returns the list text, so the server is ready
    // before check() runs.
    server_.serve_release_lists({c.serve(*this)});
    const UpdateCheckResult result = check();
    const auto* failed = std::get_if<Failed>(&result.value);
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->error.starts_with(c.error)) << failed->error;
    // take() also empties the slot, and the next pass stores its own copy.
    EXPECT_EQ(pending_update().take(), earlier);
    // stored() includes hidden names, so a ".download-" file left behind by a broken transfer
    // would be caught. front() is evaluated when the expectation fails, and then the list has an
    // element.
    EXPECT_TRUE(stored().empty()) << stored().front();
  }
}

// A certificate authority and a certificate it signed for 127.0.0.1, made by openssl.
struct TestCertificates {
  // Makes two authorities in the same way, but signs the server's certificate with "ca" alone;
  // "other-ca" is valid in itself and differs in not being the signer. The keys carry no
  // passphrase, so openssl never stops to ask for one.
  explicit TestCertificates(const fs::path& folder) : folder(folder) {
    for (const char* ca : {"ca", "other-ca"}) {
      testing::run_checked("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                                       "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                                       "-subj", std::string("/CN=Tolvane test ") + ca, "-keyout",
                                       (folder / (std::string(ca) + ".key")).string(), "-out",
                                       (folder / (std::string(ca) + ".pem")).string()});
    }
    testing::run_checked("openssl", {"req", "-newkey", "ec", "-pkeyopt",
                                     "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
                                     "/CN=127.0.0.1", "-keyout", (folder / "server.key").string(),
                                     "-out", (folder / "server.csr").string()});
    platform::testing::write_file(folder / "san.ext", "subjectAltName=IP:127.0.0.1\n");
    testing::run_checked("openssl", {"x509", "-req", "-in", (folder / "server.csr").string(),
                                     "-CA", (folder / "ca.pem").string(), "-CAkey",
                                     (folder / "ca.key").string(), "-CAcreateserial", "-days",
                                     "2", "-extfile", (folder / "san.ext").string(), "-out",
                                     (folder / "server.pem").string()});
  }
  fs::path folder;
};

// Both checks use the same server and installation, so the certificate authority is the single
// difference between success and refusal. The first check leaves 3.2.3 pending in the process,
// which is why the slot is emptied at the end.
TEST(UpdateOverHttps, TheTestAuthorityIsTrustedThroughTheOptionsAndAnotherOneIsNot) {
  const TempDir root;
  const TempDir work;
  const TestCertificates certificates(work.path());
  UpdateFeedServer server(work / "server.pem", work / "server.key");
  testing::install_version(root.path(), "3.2.2", {});
  fs::create_directories(work / "v");
  platform::testing::write_file(work / "v" / "tolvane", "program");
  const nlohmann::json record = testing::make_package(work / "v", "3.2.3", work / "out");
  server.serve_package(record["FileName"],
                       platform::testing::read_file(work / "out" / record["FileName"]));
  server.serve_release_lists({testing::release_list({record})});
  ScopedEnv env;
  env.set("TOLVANE_UPDATE_URL", server.base("https"));

  UpdateManagerOptions trusting = installed_at(root.path());
  trusting.transfer.ca_file = work / "ca.pem";
  EXPECT_EQ(run_update_check_hook(trusting), UpdateCheckResult{Downloaded{"3.2.3"}});

  UpdateManagerOptions other = installed_at(root.path());
  other.transfer.ca_file = work / "other-ca.pem";
  const UpdateCheckResult refused = run_update_check_hook(other);
  const auto* failed = std::get_if<Failed>(&refused.value);
  ASSERT_NE(failed, nullptr);
  // Looks for one word, because the full sentence comes from the transfer library and may vary
  // with its version.
  EXPECT_NE(failed->error.find("certificate"), std::string::npos) << failed->error;
  (void)pending_update().take();
}

// The flag says whether the address may be used. "127.0.0.1.example" begins like a loopback
// address but is a name that could resolve anywhere, and ftp and file stay refused even when they
// point to this machine.
TEST(FeedUrlProblem, HttpsAnywhereAndPlainHttpOnlyToThisMachine) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://updates.example/tolvane/release/linux/x86_64", true},
      {"http://127.0.0.1:8080/feed/linux/x86_64", true},
      {"http://127.1.2.3/feed", true},
      {"http://localhost:9/feed", true},
      {"http://[::1]:9/feed", true},
      {"http://updates.example/feed", false},
      {"http://127.0.0.1.example/feed", false},
      {"ftp://127.0.0.1/feed", false},
      {"file:///tmp/feed", false},
      {"/linux/x86_64", false},
      {"", false},
  };
  for (const auto& [url, usable] : cases) {
    EXPECT_EQ(!feed_url_problem(url).has_value(), usable) << url;
  }
}

}  // namespace
}  // namespace tolvane::desktop::update
