// Remote sources: the URI builders' cases, the source service's remote operations on a real
// library database file and through the fake provider (registered under each remote scheme),
// the wizard's tasks, and against the real servers of scripts/test-servers a listing, a refused
// login and a port that accepts and never answers.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/services/remote_source.hpp"
#include "core/services/source_service.hpp"
#include "core/testing/test_library.hpp"
#include "domain/testing/fake_provider.hpp"
#include "infrastructure/vfs/init.hpp"
#include "persistence/testing/test_database.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/testing/temp_dir.hpp"
#include "platform/testing/test_runtime.hpp"
#include "platform/testing/test_server.hpp"
#include "platform/text/percent_coding.hpp"

namespace tolvane::core::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using domain::entities::Source;
using domain::entities::SourceType;
using domain::testing::FakeProvider;
using domain::vfs::VfsError;
using domain::vfs::VfsUri;
using persistence::testing::scalar;
using platform::logging::LogCapture;
using platform::runtime::Task;

// ---- the builders ----

enum class Kind : std::uint8_t { Ftp, Smb, Webdav, Webdavs };

// One row of the builder table. Because `result` holds either outcome as text, accepted and
// refused inputs are checked by the same string comparison.
struct BuilderCase {
  Kind kind;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;
  std::string result;  // the URI, or the error text
};

// Turns a builder's value or error into one string. The enum's four kinds are all handled, so the
// empty string that `uri` starts with is always replaced before it is read.
std::string built(const BuilderCase& c) {
  std::expected<std::string, std::string> uri;
  switch (c.kind) {
    case Kind::Ftp:
      uri = build_ftp_uri(c.host, c.port, c.path);
      break;
    case Kind::Smb:
      uri = build_smb_uri(c.host, c.port, c.path);
      break;
    case Kind::Webdav:
    case Kind::Webdavs:
      // Both WebDAV kinds go through one builder; the last argument selects the "webdavs" scheme.
      uri = build_webdav_uri(c.host, c.port, c.path, c.kind == Kind::Webdavs);
      break;
  }
  return uri ? *uri : uri.error();
}

TEST(RemoteSourceBuilders, WriteTheUrisOrSayWhyNot) {
  const BuilderCase cases[] = {
      {Kind::Ftp, "  nas:2121\t", std::nullopt, "comics/new/", "ftp://nas:2121/comics/new/"},
      {Kind::Ftp, "nas:2121", 21, "", "ftp://nas:21/"},
      {Kind::Ftp, "//nas//", std::nullopt, "/a/b/", "ftp://nas/a/b/"},
      {Kind::Ftp, "\u3000nas\u00a0", std::nullopt, "", "ftp://nas/"},
      {Kind::Ftp, ":21", std::nullopt, "", "Invalid FTP URI 'ftp://:21/': empty host"},
      {Kind::Ftp, "nas:99999", std::nullopt, "",
       "Invalid FTP URI 'ftp://nas:99999/': invalid port number"},
      {Kind::Ftp, "nas:65536", std::nullopt, "",
       "Invalid FTP URI 'ftp://nas:65536/': invalid port number"},
      {Kind::Ftp, "nas:+2121", std::nullopt, "", "ftp://nas:2121/"},
      {Kind::Ftp, "[::1]", std::nullopt, "", "ftp://[::1]/"},
      {Kind::Ftp, "[::1]:2121", std::nullopt, "x", "ftp://[::1]:2121/x/"},
      {Kind::Ftp, "[::1]", 2121, "", "ftp://[::1]:2121/"},
      {Kind::Ftp, "[::1", std::nullopt, "", "Invalid FTP URI 'ftp://[::1/': invalid IPv6 address"},
      {Kind::Ftp, "münchen.de", std::nullopt, "", "ftp://münchen.de/"},
      {Kind::Ftp, "xn--zz", std::nullopt, "",
       "Invalid FTP URI 'ftp://xn--zz/': invalid international domain name"},
      {Kind::Ftp, "nas box", std::nullopt, "",
       "Invalid FTP URI 'ftp://nas box/': invalid domain character"},
      {Kind::Ftp, "1.2.3.999", std::nullopt, "",
       "Invalid FTP URI 'ftp://1.2.3.999/': invalid IPv4 address"},
      {Kind::Ftp, "0x7f.1", std::nullopt, "", "ftp://0x7f.1/"},
      {Kind::Smb, "nas", 4455, "share/comics", "smb://nas:4455/share/comics"},
      {Kind::Smb, "nas:445", std::nullopt, "", "smb://nas:445/"},
      {Kind::Smb, "nas:445", 139, "", "smb://nas:139/"},
      {Kind::Smb, "nas/", std::nullopt, "share", "smb://nas//share"},
      {Kind::Smb, "[::1]", std::nullopt, "share", "smb://[::1]/share"},
      {Kind::Smb, "[::1]:4445", std::nullopt, "", "smb://[::1]:4445/"},
      {Kind::Smb, "münchen.de", std::nullopt, "", "smb://münchen.de/"},
      {Kind::Smb, "1.2.3.999", std::nullopt, "", "smb://1.2.3.999/"},
      {Kind::Smb, "nas box", std::nullopt, "",
       "Invalid SMB URI 'smb://nas box/': invalid domain character"},
      {Kind::Smb, "nas:65536", std::nullopt, "",
       "Invalid SMB URI 'smb://nas:65536/': invalid port number"},
      {Kind::Webdavs, "dav.lan", 8443, "/books/", "webdavs://dav.lan:8443/books"},
      {Kind::Webdav, "dav.lan", std::nullopt, "", "webdav://dav.lan"},
      {Kind::Webdav, "dav.lan:8080/", std::nullopt, "a/b", "webdav://dav.lan:8080/a/b"},
      {Kind::Webdav, "[::1]", std::nullopt, "", "webdav://[::1]"},
      {Kind::Webdav, "xn--zz", std::nullopt, "", "webdav://xn--zz"},
      {Kind::Webdav, "nas box", std::nullopt, "",
       "Invalid WebDAV URI 'webdav://nas box': invalid domain character"},
      {Kind::Webdav, "nas:65536", std::nullopt, "",
       "Invalid WebDAV URI 'webdav://nas:65536': invalid port number"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the host printed
  // with it tells which row failed.
  for (const BuilderCase& c : cases) EXPECT_EQ(built(c), c.result) << c.host;

  // Hosts made only of slashes, colons and blanks count as missing and are refused before a URI is
  // written. ":21" in the table above still has digits left, so it gets as far as the URI check
  // and fails there with "empty host".
  for (std::string_view host : {"///", "::", "", "  ", "/:"}) {
    EXPECT_EQ(built({Kind::Ftp, std::string(host), std::nullopt, "", ""}), "FTP host is required");
    EXPECT_EQ(built({Kind::Smb, std::string(host), std::nullopt, "", ""}), "SMB host is required");
    EXPECT_EQ(built({Kind::Webdav, std::string(host), std::nullopt, "", ""}),
              "WebDAV host is required");
  }
}

// ---- the service ----

constexpr std::string_view kSentinel = "Se/nt@in:el% é1";

// Gives each test its own library file in a temporary directory, repositories over it and a
// runtime for the asynchronous operations. Tests can therefore count rows in `sources` without
// seeing those of another test.
class RemoteSourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto runtime = platform::runtime::Runtime::create({.worker_threads = 2});
    // ASSERT_TRUE returns from SetUp on failure, so the line below never moves out of a result
    // that holds no runtime.
    ASSERT_TRUE(runtime.has_value()) << runtime.error();
    runtime_ = std::move(*runtime);
  }
  void TearDown() override { runtime_->shutdown(); }

  template <class T>
  T run(Task<T> task) {
    // Blocks the test thread until the task has ended, so consecutive `run` calls in a test never
    // overlap. Use `spawn` on the runtime where two tasks must be in progress together.
    return platform::testing::block_on_value(*runtime_, std::move(task));
  }

  // Every service made here shares the fixture's source and comic repositories, so the tests can
  // check its writes directly through `sources_` and `db_`. Only the registry varies between
  // callers. A derived fixture calls this while it is being constructed, when `runtime_` is still
  // null, so the body must not use the runtime.
  std::shared_ptr<SourceService> make_service(std::shared_ptr<const domain::vfs::VfsRegistry> registry) {
    return std::make_shared<SourceService>(
        sources_, comics_, std::make_shared<persistence::repositories::SqliteSeriesRepository>(db_),
        std::make_shared<ImageCacheService>(),
        SourceServiceEnvironment{.thumbnail_dir = (dir_.path() / "thumbnails").string(),
                                 .dialogs = nullptr,
                                 .open_folder = nullptr,
                                 .registry = std::move(registry)});
  }

  // The declaration order matters: the database is opened inside this directory and the
  // repositories are built from the database. Destruction runs the other way round, so the
  // directory goes after everything that uses it.
  platform::testing::TempDir dir_;
  persistence::database::Database db_ = testing::open_database(dir_.path() / "library.db");
  persistence::repositories::ComicRepository comics_{db_};
  persistence::repositories::SourceRepository sources_{db_, testing::test_cipher()};
  std::shared_ptr<platform::runtime::Runtime> runtime_;
};

RemoteSourceRequest smb_request() {
  return {.name = "NAS",
          .host = "nas",
          .path = "/share/comics",
          .username = "ada",
          .password = std::string(kSentinel),
          .domain = "WORKGROUP",
          .port = std::nullopt,
          .secure = false,
          .source_type = SourceType::Smb};
}

TEST_F(RemoteSourcesTest, StoresRemoteSourcesButNoLocalOnesOrTwins) {
  // The registry is empty, so the successful add below also shows that storing a source needs no
  // provider for its scheme.
  const auto service = make_service(std::make_shared<domain::vfs::VfsRegistry>());
  RemoteSourceRequest local = smb_request();
  local.source_type = SourceType::Local;
  EXPECT_EQ(service->add_remote_source(local).error(), "Use add() for local sources");
  local.source_type = SourceType::Single;
  EXPECT_EQ(service->add_remote_source(local).error(), "Use add() for local sources");
  // Both refusals must come before any write.
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM sources"), "0");

  auto added = service->add_remote_source(smb_request());
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(added->path, "smb://nas/share/comics");
  EXPECT_EQ(added->source_type, SourceType::Smb);
  EXPECT_EQ(added->username, "ada");
  EXPECT_EQ(added->domain, "WORKGROUP");
  // Reading the row back through the repository shows that the password survives storage unchanged
  // and that the stored path carries no credentials.
  const auto stored = sources_.get_by_id(added->id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->path, "smb://nas/share/comics");
  EXPECT_EQ(stored->password, std::string(kSentinel));

  // The same request again breaks a uniqueness rule of the database. The test looks only for
  // SQLite's word UNIQUE in the error, and the count below shows that the first row is still the
  // only one.
  auto twin = service->add_remote_source(smb_request());
  ASSERT_FALSE(twin);
  EXPECT_NE(twin.error().find("UNIQUE"), std::string::npos) << twin.error();
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM sources"), "1");
}

TEST_F(RemoteSourcesTest, APasswordWithoutAUserIsStoredButNeverSent) {
  auto owned = std::make_unique<FakeProvider>("ftp");
  // The plain pointer is taken before ownership moves into the registry. It stays valid because
  // the local `registry` keeps the provider alive to the end of the test.
  FakeProvider* fake = owned.get();
  fake->add_dir("//nas/comics");
  auto registry = std::make_shared<domain::vfs::VfsRegistry>();
  registry->register_provider(std::move(owned));
  const auto service = make_service(registry);
  RemoteSourceRequest request{.name = "FTP",
                              .host = "nas",
                              .path = "comics",
                              .username = "",
                              .password = "secret",
                              .source_type = SourceType::Ftp};
  auto added = service->add_remote_source(request);
  ASSERT_TRUE(added) << added.error();
  // The password is kept in the row even though no user goes with it.
  EXPECT_EQ(sources_.get_by_id(added->id)->password, "secret");
  // With an empty user name the connection text has no credentials part at all, not even the
  // password alone.
  EXPECT_EQ(added->connection_uri(), "ftp://nas/comics/");
  EXPECT_TRUE(run(service->test_remote_connection(request)));
  // The count is looked up by the path the provider was asked for. The trailing slash comes from
  // the FTP builder, and the absence of anything before "nas" proves that no credentials were
  // sent.
  EXPECT_EQ(fake->calls("//nas/comics/"), 1);
}

// Through the fake provider under every remote scheme.
class RemoteSourcesOnFakeProvider : public RemoteSourcesTest {
 protected:
  void SetUp() override {
    // The base part comes first because it creates the runtime that `run` needs.
    RemoteSourcesTest::SetUp();
    // `service_` already exists at this point and holds the same registry object, so providers
    // registered now are visible to it.
    for (const char* scheme : {"smb", "webdav", "webdavs", "ftp"}) {
      auto fake = std::make_unique<FakeProvider>(scheme);
      // The address is noted before the move below, which leaves `fake` empty.
      fakes_[scheme] = fake.get();
      registry_->register_provider(std::move(fake));
    }
    // What the SMB request's connection text names, credentials included.
    smb_base_ = "//ada:" + platform::text::percent_encode_all_but_alnum(kSentinel) + "@nas";
    // Only leaves are added under the base; the fake provider supplies the folders above them.
    // "/share/comics" and "/share" can therefore be listed although neither is added by itself.
    FakeProvider& smb = *fakes_["smb"];
    smb.add_dir(smb_base_ + "/share/comics/Vol 1");
    smb.add_dir(smb_base_ + "/share/comics/Vol 2");
    // A file beside the two volumes, so that a folder listing which forgot to filter would return
    // three entries instead of two.
    smb.add_file(smb_base_ + "/share/comics/cover.jpg", {1, 2, 3});
    smb.add_dir(smb_base_ + "/share/other");
    smb.add_dir(smb_base_ + "/share/empty");
    // Makes "empty" a folder without subfolders rather than one without content: its listing must
    // succeed with no entries.
    smb.add_file(smb_base_ + "/share/empty/only-a-file.cbz", {1});
  }

  // Pointers by scheme to providers that `registry_` owns, used to add folders, inject failures
  // and count calls.
  std::map<std::string, FakeProvider*> fakes_;
  // Must be declared before `service_`, whose initialiser passes it on.
  std::shared_ptr<domain::vfs::VfsRegistry> registry_ = std::make_shared<domain::vfs::VfsRegistry>();
  std::shared_ptr<SourceService> service_ = make_service(registry_);
  // Filled in SetUp with the percent-encoded credentials and the host. It must match the service's
  // connection text exactly, since the fake provider finds its entries by path.
  std::string smb_base_;
};

// Uses the full URI text, so the comparisons in the listing test also cover the scheme and the
// encoded credentials.
std::vector<std::string> texts_of(const std::vector<VfsUri>& uris) {
  std::vector<std::string> texts;
  for (const VfsUri& uri : uris) texts.push_back(uri.to_string());
  return texts;
}

TEST_F(RemoteSourcesOnFakeProvider, TestsTheConnectionOfEveryKind) {
  // WebDAV appears twice because one source type serves two schemes, and `secure` decides between
  // them. Each scheme has its own fake provider, so a request sent to the wrong one would not find
  // its folder.
  for (auto [type, secure, scheme] : {std::tuple{SourceType::Smb, false, "smb"},
                                      std::tuple{SourceType::Webdav, false, "webdav"},
                                      std::tuple{SourceType::Webdav, true, "webdavs"},
                                      std::tuple{SourceType::Ftp, false, "ftp"}}) {
    RemoteSourceRequest request = smb_request();
    request.source_type = type;
    request.secure = secure;
    request.path = "books";
    // The same encoded credentials are expected under every scheme. The request's "WORKGROUP"
    // domain does not show up in this path.
    fakes_[scheme]->add_dir("//ada:" + platform::text::percent_encode_all_but_alnum(kSentinel) +
                            "@nas/books");
    EXPECT_TRUE(run(service_->test_remote_connection(request))) << scheme;
  }
  RemoteSourceRequest missing = smb_request();
  missing.path = "nowhere";
  auto failed = run(service_->test_remote_connection(missing));
  ASSERT_FALSE(failed);
  // The prefix means "connection failed" and is put before the provider's own text. Only the start
  // is compared because the rest names the URI.
  EXPECT_TRUE(failed.error().starts_with("连接失败: URI not found: ")) << failed.error();
  RemoteSourceRequest bad = smb_request();
  bad.host = "nas box";
  // A request whose URI cannot be built returns the builder's text without the connection prefix,
  // and without the user name or password.
  EXPECT_EQ(run(service_->test_remote_connection(bad)).error(),
            "Invalid SMB URI 'smb://nas box/share/comics': invalid domain character");
}

TEST_F(RemoteSourcesOnFakeProvider, ListsFoldersOfTheRequestOrOfTheServerRoot) {
  // "/" stands for the folder of the request itself, here "/share/comics", and not for the
  // server's root.
  auto own = run(service_->list_remote_folders(smb_request(), "/"));
  ASSERT_TRUE(own) << own.error();
  // Only the two volumes are returned; the file "cover.jpg" is left out.
  EXPECT_EQ(texts_of(*own), (std::vector<std::string>{"smb:" + smb_base_ + "/share/comics/Vol 1",
                                                      "smb:" + smb_base_ + "/share/comics/Vol 2"}));
  EXPECT_EQ(fakes_["smb"]->calls(smb_base_ + "/share/comics"), 1) << "the request's folder";

  // A path other than "/" is taken from the server's root and not added to the request's folder.
  // Otherwise this would look for "/share/comics/share".
  auto root = run(service_->list_remote_folders(smb_request(), "/share"));
  ASSERT_TRUE(root) << root.error();
  // The order is that in which SetUp added the folders, not the alphabetical one, which would put
  // "empty" before "other".
  EXPECT_EQ(texts_of(*root), (std::vector<std::string>{"smb:" + smb_base_ + "/share/comics",
                                                      "smb:" + smb_base_ + "/share/other",
                                                      "smb:" + smb_base_ + "/share/empty"}));
  EXPECT_EQ(fakes_["smb"]->calls(smb_base_ + "/share"), 1) << "the share's root";

  // The leading slash may be missing: "share/empty" means the same as "/share/empty".
  auto empty = run(service_->list_remote_folders(smb_request(), "share/empty"));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());

  auto missing = run(service_->list_remote_folders(smb_request(), "/share/missing"));
  ASSERT_FALSE(missing);
  // The prefix means "listing the directory failed", which keeps this error apart from that of the
  // connection test.
  EXPECT_TRUE(missing.error().starts_with("列目录失败: URI not found: ")) << missing.error();
}

TEST_F(RemoteSourcesOnFakeProvider, AnUnregisteredSchemeCannotBeListedOrTested) {
  // A second service over an empty registry, because the one in the fixture has a provider for
  // every remote scheme.
  const auto bare = make_service(std::make_shared<domain::vfs::VfsRegistry>());
  EXPECT_EQ(run(bare->list_remote_folders(smb_request(), "/")).error(),
            "列目录失败: Provider not registered for scheme: smb");
  EXPECT_EQ(run(bare->test_remote_connection(smb_request())).error(),
            "连接失败: Provider not registered for scheme: smb");
}

TEST_F(RemoteSourcesOnFakeProvider, TasksSendOneEventAndAskOnceForARepaint) {
  auto [sender, receiver] = platform::runtime::make_channel<SourcesEvent>();
  int repaints = 0;
  // Captures the counter by reference, which holds because `run` waits for each task before the
  // next line is reached.
  const auto repaint = [&] { ++repaints; };
  run(remote_connection_test_task(service_, smb_request(), 7, sender, repaint));
  RemoteSourceRequest failing = smb_request();
  // A missing folder makes the second test fail, which must still send an event and ask for a
  // repaint just as a success does.
  failing.path = "nowhere";
  run(remote_connection_test_task(service_, failing, 8, sender, repaint));
  run(remote_folder_browse_task(service_, smb_request(), "/share", sender, repaint));
  EXPECT_EQ(repaints, 3);

  // The tasks ran one after the other, so the events wait in the channel in that order and can be
  // taken without blocking.
  auto first = receiver.try_recv();
  ASSERT_TRUE(first);
  const auto& tested = std::get<ConnectionTested>(*first);
  // The number given to the task comes back in its event, so a receiver can tell which test a
  // result belongs to.
  EXPECT_EQ(tested.test_number, 7u);
  EXPECT_TRUE(tested.result);
  auto second = receiver.try_recv();
  ASSERT_TRUE(second);
  EXPECT_EQ(std::get<ConnectionTested>(*second).test_number, 8u);
  EXPECT_FALSE(std::get<ConnectionTested>(*second).result);
  auto third = receiver.try_recv();
  ASSERT_TRUE(third);
  const auto& listed = std::get<RemoteFolderListed>(*third);
  EXPECT_EQ(listed.path, "/share");
  ASSERT_TRUE(listed.result);
  // The three folders of "/share": comics, other and empty.
  EXPECT_EQ(listed.result->size(), 3u);
  // An empty channel after three reads shows that no task sent a second event.
  EXPECT_FALSE(receiver.try_recv());
}

TEST_F(RemoteSourcesOnFakeProvider, NoPasswordInAnyTextOrLogLine) {
  // Must exist before the first operation, since it is what collects the log lines checked at the
  // end.
  LogCapture log;
  // The injected error names the URI without credentials, so a password found in a text below can
  // only have been added on the way back. The connection test and the listing of "/" both reach
  // this folder and fail.
  fakes_["smb"]->fail(smb_base_ + "/share/comics",
                      VfsError::permission_denied("smb://nas/share/comics"));
  std::vector<std::string> texts;
  texts.push_back(run(service_->test_remote_connection(smb_request())).error());
  texts.push_back(run(service_->list_remote_folders(smb_request(), "/")).error());
  RemoteSourceRequest unparsable = smb_request();
  unparsable.source_type = SourceType::Webdav;
  // The port is out of range, so this covers the error that quotes a URI the builder refused.
  unparsable.host = "nas:65536";
  texts.push_back(run(service_->test_remote_connection(unparsable)).error());
  texts.push_back(service_->add_remote_source(smb_request()).has_value() ? "" : "add failed");
  // Taken only after all operations, so that the lines of each of them are included.
  for (const std::string& line : log.lines()) texts.push_back(line);
  // Searches for the plain password and for its encoded form. The connection text carries the
  // encoded one, which a search for the plain one would miss.
  for (const std::string& secret :
       {std::string(kSentinel), platform::text::percent_encode_all_but_alnum(kSentinel)}) {
    for (const std::string& text : texts) EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
}

// ---- against the real servers ----

// A port on 127.0.0.1 that accepts connections and never says a word, while it lives.
class SilentPort {
 public:
  // The zeroed address asks for port 0, so the system picks a free port. Once the socket listens,
  // the kernel completes incoming connections by itself. No accept call is needed, and a client
  // connects and then waits for an answer that never comes.
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
    // Goes in as the size of the buffer and comes back as the size of the address. The call is
    // needed because the port was not known before binding.
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    // The address holds the port in network byte order, while the request wants it as an ordinary
    // number.
    port_ = ntohs(address.sin_port);
  }
  ~SilentPort() { ::close(fd_); }
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The program's registry (every provider), over one of the test servers.
class RemoteSourcesOnServers : public RemoteSourcesTest {
 protected:
  // Builds a fresh registry and service on each call, with the program's own providers instead of
  // fakes.
  std::shared_ptr<SourceService> real_service() {
    auto registry = std::make_shared<domain::vfs::VfsRegistry>();
    infrastructure::vfs::init_vfs(*registry);
    return make_service(registry);
  }

  // The test, the listing of `folder` with the right password (it holds `listed_folder`), and
  // the test with a wrong password.
  void check_server(RemoteSourceRequest request, std::string_view folder,
                    std::string_view listed_folder) {
    const auto service = real_service();
    // Captures from before the first request, so the check at the end covers the successful calls
    // as well as the refused one.
    LogCapture log;
    auto tested = run(service->test_remote_connection(request));
    EXPECT_TRUE(tested) << tested.error();
    auto folders = run(service->list_remote_folders(request, std::string(folder)));
    ASSERT_TRUE(folders) << folders.error();
    bool found = false;
    // The server may hold other folders too; one with the expected name is enough.
    for (const VfsUri& uri : *folders) found = found || uri.file_name() == listed_folder;
    EXPECT_TRUE(found) << listed_folder;

    // Copied because the next line changes the request. Both the right and the wrong password are
    // searched for afterwards.
    const std::string password = request.password;
    request.password += "x";
    auto refused = run(service->test_remote_connection(request));
    ASSERT_FALSE(refused);
    // The text must report a refusal of access. Any other failure, such as a lost connection,
    // would not show that the password was checked.
    EXPECT_TRUE(refused.error().starts_with("连接失败: Permission denied")) << refused.error();
    for (const std::string& secret : {password, request.password}) {
      EXPECT_EQ(refused.error().find(secret), std::string::npos);
      for (const std::string& line : log.lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }

  // Against a port that never answers, the test and the listing, run at once, both end: the
  // provider's own limits bound them.
  void check_silent_port(SourceType type) {
    // Declared first and so destroyed last: the port stays open until both operations have ended.
    SilentPort silent;
    RemoteSourceRequest request{.name = "silent",
                                .host = "127.0.0.1",
                                .path = "share/x",
                                .username = "u",
                                .password = "p",
                                .port = silent.port(),
                                .source_type = type};
    const auto service = real_service();
    // Both operations are started before either is waited for, so their waiting times overlap
    // instead of adding up. The fixture's runtime has two workers.
    auto tested = runtime_->spawn(service->test_remote_connection(request));
    auto listed = runtime_->spawn(service->list_remote_folders(request, "/"));
    auto tested_outcome = tested.wait();
    // There are two layers of result. The outer one says whether the task itself ran to its end,
    // the inner one what the operation returned. The first must succeed and the second must fail.
    ASSERT_TRUE(tested_outcome) << tested_outcome.error().message;
    ASSERT_FALSE(*tested_outcome);
    EXPECT_TRUE(tested_outcome->error().starts_with("连接失败: ")) << tested_outcome->error();
    // The waits set no limit of their own. A provider that never gave up would hang the test here
    // instead of failing an expectation.
    auto listed_outcome = listed.wait();
    ASSERT_TRUE(listed_outcome) << listed_outcome.error().message;
    ASSERT_FALSE(*listed_outcome);
    EXPECT_TRUE(listed_outcome->error().starts_with("列目录失败: ")) << listed_outcome->error();
  }
};

// One fixture name for each server makes separate suites, so the tests of a single server can be
// picked with a name filter.
class RemoteSourcesOnSamba : public RemoteSourcesOnServers {};
class RemoteSourcesOnPyftpdlib : public RemoteSourcesOnServers {};
class RemoteSourcesOnApache : public RemoteSourcesOnServers {};

TEST_F(RemoteSourcesOnSamba, TestsListsAndRefusesAWrongPassword) {
  const auto server = platform::testing::TestServer::load("samba");
  TOLVANE_REQUIRE_SERVER(server);
  // The request points at "Comics/books", while the listing asks for "/Comics" from the server's
  // root and must find "books" in it.
  check_server({.name = "Samba",
                .host = "127.0.0.1",
                .path = "Comics/books",
                .username = server["USER1"],
                .password = server["PASSWORD1"],
                .port = static_cast<std::uint16_t>(std::stoi(server["PORT"])),
                .source_type = SourceType::Smb},
               "/Comics", "books");
}

TEST_F(RemoteSourcesOnPyftpdlib, TestsListsAndRefusesAWrongPassword) {
  const auto server = platform::testing::TestServer::load("pyftpdlib");
  TOLVANE_REQUIRE_SERVER(server);
  // Here the port travels inside the host text and the port field stays unset, the other of the
  // two ways a request can name it. With an empty path, "/" lists the server's root.
  check_server({.name = "FTP",
                .host = "127.0.0.1:" + server["PORT"],
                .path = "",
                .username = server["USER"],
                .password = server["PASSWORD"],
                .source_type = SourceType::Ftp},
               "/", "books");
}

// Needs no running FTP server, because the request goes to the silent port opened by the test
// itself.
TEST_F(RemoteSourcesOnPyftpdlib, ASilentPortFailsWithinTheProvidersLimits) {
  check_silent_port(SourceType::Ftp);
}

TEST_F(RemoteSourcesOnSamba, ASilentPortFailsWithinTheProvidersLimits) {
  check_silent_port(SourceType::Smb);
}

TEST_F(RemoteSourcesOnApache, ASilentPortFailsWithinTheProvidersLimits) {
  check_silent_port(SourceType::Webdav);
}

TEST_F(RemoteSourcesOnApache, TestsListsAndRefusesAWrongPassword) {
  const auto server = platform::testing::TestServer::load("apache");
  TOLVANE_REQUIRE_SERVER(server);
  // The server's settings are texts, so the port is converted before it goes into the numeric
  // field.
  check_server({.name = "WebDAV",
                .host = "127.0.0.1",
                .path = "",
                .username = server["USER"],
                .password = server["PASSWORD"],
                .port = static_cast<std::uint16_t>(std::stoi(server["HTTP_PORT"])),
                .source_type = SourceType::Webdav},
               "/", "books");
}

}  // namespace
}  // namespace tolvane::core::services
