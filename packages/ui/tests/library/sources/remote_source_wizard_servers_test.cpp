// Adding SMB, FTP and WebDAV sources through the wizard of the sources page, in the program's
// real main window under Xvfb, with XTest input only, against the loopback servers of
// scripts/test-servers; and a password that shows nowhere, in no pixel, text or log line.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "domain/entities/comic.hpp"
#include "infrastructure/testing/webdav_test_support.hpp"
#include "infrastructure/vfs/webdav_provider.hpp"
#include "persistence/database/database.hpp"
#include "persistence/testing/test_database.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/testing/test_server.hpp"
#include "platform/text/percent_coding.hpp"
#include "ui/library/page_card.hpp"
#include "ui/library/sources/sources_page.hpp"
#include "ui/library/sources/sources_page_view.hpp"
#include "ui/testing/library_page_host.hpp"
#include "ui/testing/page_host.hpp"
#include "ui/testing/xvfb_display.hpp"
#include "ui/widgets/item_log.hpp"

namespace tolvane::ui::library::sources {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using domain::entities::Source;
using domain::entities::SourceType;
using platform::testing::TestServer;
using testing::Key;
using testing::PageHost;
using widgets::ItemKind;

// The field of each text, in the form's order: the domain only on an SMB form.
enum class Field : std::uint8_t { kName, kHost, kUsername, kPassword, kDomain, kPort };

std::size_t field_index(Field field, SourceType kind) {
  const auto index = static_cast<std::size_t>(field);
  return field == Field::kPort && kind != SourceType::Smb ? index - 1 : index;
}

const std::string& text_of(const RemoteSourceForm& form, Field field) {
  switch (field) {
    case Field::kName:
      return form.name;
    case Field::kHost:
      return form.host;
    case Field::kUsername:
      return form.username;
    case Field::kPassword:
      return form.password;
    case Field::kDomain:
      return form.domain;
    case Field::kPort:
      return form.port;
  }
  return form.name;
}

// The sources page in a page card over the whole window, as the library view draws it, driven
// as a person drives it.
class WizardDriver {
 public:
  explicit WizardDriver(testing::PageHostOptions options = {})
      : host_(
            [this](shell::Frame& frame, const auto& app_state, const auto& runtime,
                   const theme::ThemePalette& palette) {
          const shell::RepaintHandle& repaint = frame.repaint();
          const LibraryFrame library{
              .gui = frame.gui(),
              .window = frame.platform_window(),
              .textures = frame.textures(),
              .repaint = [repaint] { repaint.request_repaint(); },
              .repaint_after = [repaint](auto delay) { repaint.request_repaint_after(delay); },
              .native_window = frame.native_handle(),
          };
          page_card(ImRect({0, 0}, ImGui::GetIO().DisplaySize), palette,
                    [&] { show_sources_page(page_, library, app_state, runtime, palette, menu_); });
          if (after_frame) after_frame(page_);
            },
            std::move(options)) {}

  // Called on the UI thread after each frame's page, while that frame's log is installed; set
  // before the host runs.
  std::function<void(SourcesPage&)> after_frame;

  PageHost& host() { return host_; }
  const core::services::SourceService& service() const {
    return *host_.app_state()->source_service();
  }
  template <typename Read>
  auto read(Read&& read) {
    return host_.on_ui([&] { return read(page_); });
  }

  // Rests the pointer on the item, clicks it and lets the frames that take the click be drawn.
  bool click(ItemKind kind, std::string_view text, std::size_t nth = 0) {
    return ui::testing::rest_then_click_and_settle(host_, kind, text, nth);
  }
  bool click_text(std::string_view text, bool twice = false) {
    return ui::testing::rest_then_click_text_and_settle(host_, text, twice);
  }
  // The open button on the row of the folder `name`.
  bool open_row(std::string_view name) {
    const widgets::ItemLog log = host_.log();
    const widgets::LoggedText* painted = log.find_text(name);
    EXPECT_NE(painted, nullptr) << name;
    if (painted == nullptr) return false;
    for (std::size_t nth = 0;
         const widgets::LoggedItem* item = log.find(ItemKind::kIconButton, "Next", nth); ++nth) {
      if (std::abs(item->rect.GetCenter().y - painted->rect.GetCenter().y) < 4) {
        return click(ItemKind::kIconButton, "Next", nth);
      }
    }
    ADD_FAILURE() << "no open button beside " << name;
    return false;
  }
  // Turns the wheel over the folder list until `name`'s row is in view.
  bool scroll_to(std::string_view name, std::string_view first_row) {
    for (int turn = 0; turn < 60 && !shows(name); ++turn) {
      const widgets::ItemLog log = host_.log();
      const widgets::LoggedText* anchor = log.find_text(first_row);
      if (anchor == nullptr) anchor = log.find_text("Select Folder");
      if (anchor == nullptr) return false;
      host_.move_to({anchor->rect.GetCenter().x, anchor->rect.Max.y + 40});
      host_.wheel(-3);
      host_.wait_idle();
    }
    return shows(name);
  }
  bool shows(std::string_view text) { return host_.log().find_text(text) != nullptr; }
  // The first painted text that starts with `prefix`.
  std::optional<std::string> text_starting(std::string_view prefix) {
    for (const widgets::LoggedText& text : host_.log().texts) {
      if (text.text.starts_with(prefix)) return text.text;
    }
    return std::nullopt;
  }
  std::optional<bool> enabled(ItemKind kind, std::string_view text) {
    const std::optional<widgets::LoggedItem> item = host_.find(kind, text);
    return item ? std::optional<bool>(item->enabled) : std::nullopt;
  }

  // Until `condition` holds on the UI thread, asking for frames, for at most `limit`.
  bool wait_until(const std::function<bool(SourcesPage&)>& condition,
                  std::chrono::seconds limit = testing::kPageHostWait) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (read(condition)) {
        host_.wait_frames(2);
        return true;
      }
      if (!host_.wait_frames(1)) return false;
    }
    return false;
  }

  // The add-source menu's entry for the kind.
  bool open_form(std::string_view kind) {
    if (!click(ItemKind::kIconButton, "Add source")) return false;
    return click(ItemKind::kMenuEntry, kind) &&
           wait_until([](SourcesPage& page) { return page.form.has_value(); });
  }
  // Clicks the field and types `text` into it, checked in the form.
  bool type_into(Field field, SourceType kind, std::string_view text) {
    if (!click(ItemKind::kTextField, "", field_index(field, kind))) return false;
    const auto typed = [&] {
      return read([&](SourcesPage& page) { return std::string(text_of(*page.form, field)); });
    };
    const std::string expected = typed() + std::string(text);
    if (!host_.type(text) || !host_.wait_idle()) return false;
    const std::string now = typed();
    EXPECT_EQ(now, expected);
    return now == expected;
  }
  // Test, and its end: whether it succeeded.
  bool test_connection(std::chrono::seconds limit = testing::kPageHostWait) {
    EXPECT_TRUE(click(ItemKind::kActionButton, "Test Connection"));
    EXPECT_TRUE(
        wait_until([](SourcesPage& page) { return page.form && !page.form->testing; }, limit))
        << "the test never ended";
    return read([](SourcesPage& page) {
      return page.form && std::holds_alternative<TestSucceeded>(page.form->test_result);
    });
  }
  bool listed() {
    return wait_until([](SourcesPage& page) { return page.browser && !page.browser->loading; });
  }

 private:
  SourcesPage page_;
  std::optional<widgets::PopupMenu> menu_;
  PageHost host_;
};

// A server account and where its comics are, as the wizard is to reach them.
struct Server {
  std::string menu_entry;
  SourceType kind;
  std::string port;
  std::string user;
  std::string password;
  bool secure = false;
  // Double-clicked from the root before the comics' folder shows.
  std::optional<std::string> share = std::nullopt;
  // The folder of the comics, and its files on this machine.
  std::string comics_folder;
  fs::path comics_dir;
  // The source's path as stored.
  std::string stored_path;
  // Providers of the test's own in the host's registry, before the window opens.
  std::function<void(domain::vfs::VfsRegistry&)> providers = nullptr;
};

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool holds(const std::vector<std::uint8_t>& bytes, std::string_view text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// The secret and its percent-encoded form (the way connection texts carry it).
std::vector<std::string> forms_of(const std::string& secret) {
  return {secret, platform::text::percent_encode_all_but_alnum(secret)};
}

// Choose the kind, type the connection with a wrong password and test, mend the password and
// test, go on, open a folder, go back, mark the comics' folder and select it; then the new card
// with the server's comics, its path without credentials, its password sealed in the library.
void add_through_the_wizard(const Server& server) {
  WizardDriver wizard;
  PageHost& host = wizard.host();
  if (server.providers) server.providers(*host.home().environment().registry);
  platform::logging::LogCapture log("trace");
  std::vector<std::string> shown;
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(host.wait_idle());
    ASSERT_TRUE(wizard.open_form(server.menu_entry));
    ASSERT_TRUE(wizard.type_into(Field::kName, server.kind, "Server"));
    ASSERT_TRUE(wizard.type_into(Field::kHost, server.kind, "127.0.0.1"));
    ASSERT_TRUE(wizard.type_into(Field::kUsername, server.kind, server.user));
    ASSERT_TRUE(wizard.type_into(Field::kPassword, server.kind, server.password + "x"));
    ASSERT_TRUE(wizard.type_into(Field::kPort, server.kind, server.port));
    if (server.secure) {
      ASSERT_TRUE(wizard.click(ItemKind::kCheckbox, "Use HTTPS (secure WebDAV)"));
    }
    EXPECT_EQ(wizard.read([](SourcesPage& page) { return page.form->port; }), server.port);

    EXPECT_FALSE(wizard.test_connection());
    const std::optional<std::string> failure = wizard.text_starting("连接失败: ");
    ASSERT_TRUE(failure.has_value()) << "the wrong password's failure is shown";
    EXPECT_EQ(wizard.enabled(ItemKind::kActionButton, "Next"), false);
    for (const widgets::LoggedText& text : host.log().texts) shown.push_back(text.text);
    host.screenshot("remote-form-refused-" + server.menu_entry);

    // The extra letter off: an edit, so the failure goes.
    ASSERT_TRUE(wizard.click(ItemKind::kTextField, "", field_index(Field::kPassword, server.kind)));
    host.key(Key::kEnd);
    host.key(Key::kBackspace);
    ASSERT_TRUE(host.wait_idle());
    ASSERT_EQ(wizard.read([](SourcesPage& page) { return page.form->password.size(); }),
              server.password.size());
    EXPECT_FALSE(wizard.text_starting("连接失败: ").has_value());
    ASSERT_TRUE(wizard.test_connection()) << wizard.text_starting("连接失败").value_or("");
    EXPECT_TRUE(wizard.shows("Connection successful"));

    ASSERT_TRUE(wizard.click(ItemKind::kActionButton, "Next"));
    ASSERT_TRUE(wizard.listed());
    EXPECT_TRUE(wizard.shows("/"));
    std::string parent;
    if (server.share) {
      ASSERT_TRUE(wizard.scroll_to(*server.share, *server.share)) << *server.share;
      wizard.click_text(*server.share, true);
      ASSERT_TRUE(host.wait_until([&] {
        return wizard.listed() && wizard.read([&](SourcesPage& page) {
          return page.browser && page.browser->current_path == *server.share;
        });
      })) << "the share opens";
      EXPECT_TRUE(wizard.shows(*server.share)) << "the path line";
      parent = *server.share;
    }
    ASSERT_TRUE(wizard.shows(server.comics_folder)) << "the comics' folder is listed";
    ASSERT_TRUE(wizard.open_row(server.comics_folder));
    ASSERT_TRUE(wizard.listed());
    const std::string inside =
        parent.empty() ? server.comics_folder : parent + "/" + server.comics_folder;
    EXPECT_TRUE(wizard.shows(inside));
    EXPECT_TRUE(wizard.shows("No folders")) << "the comics' folder holds files only";
    for (const widgets::LoggedText& text : host.log().texts) shown.push_back(text.text);

    ASSERT_TRUE(wizard.click(ItemKind::kActionButton, "Back"));
    ASSERT_TRUE(wizard.listed());
    EXPECT_TRUE(wizard.shows(parent.empty() ? "/" : parent));
    ASSERT_TRUE(wizard.click_text(server.comics_folder));
    EXPECT_EQ(wizard.read([](SourcesPage& page) { return page.browser->selected_path; }), inside);
    host.screenshot("remote-folders-" + server.menu_entry);
    ASSERT_TRUE(wizard.click(ItemKind::kActionButton, "Select"));
    ASSERT_TRUE(wizard.wait_until(
        [](SourcesPage& page) {
          return !page.browser && !page.sources.empty() && page.scanning.empty();
        },
        60s))
        << "the new source is scanned";
    EXPECT_TRUE(wizard.shows("Server"));
    for (const widgets::LoggedText& text : host.log().texts) shown.push_back(text.text);
    host.screenshot("remote-source-added-" + server.menu_entry);
  }));

  const std::vector<Source> stored = wizard.service().source_repo().get_all();
  ASSERT_EQ(stored.size(), 1u);
  const Source& source = stored[0];
  EXPECT_EQ(source.source_type, server.kind);
  EXPECT_EQ(source.path, server.stored_path) << "no credentials in the path";
  EXPECT_EQ(source.username, server.user);
  EXPECT_EQ(source.password, server.password) << "opened under the library's key";

  std::set<std::string> expected;
  for (const auto& entry : fs::directory_iterator(server.comics_dir)) {
    expected.insert(entry.path().filename().string());
  }
  std::set<std::string> comics;
  for (const auto& comic : wizard.service().comic_repo().get_by_source(source.id)) {
    comics.insert(comic.relative_path);
  }
  EXPECT_EQ(comics, expected);
  EXPECT_TRUE(std::find(shown.begin(), shown.end(), std::to_string(expected.size()) + " comics") !=
              shown.end());

  auto database = persistence::database::Database::open(host.database_path().string());
  ASSERT_TRUE(database.has_value());
  const std::string column = persistence::testing::scalar(
      *database, "SELECT password FROM sources WHERE id = ?", source.id);
  EXPECT_FALSE(column.empty());
  std::vector<std::uint8_t> library = file_bytes(host.database_path());
  const std::vector<std::uint8_t> wal = file_bytes(host.database_path().string() + "-wal");
  library.insert(library.end(), wal.begin(), wal.end());
  for (const std::string& secret : forms_of(server.password)) {
    EXPECT_EQ(column.find(secret), std::string::npos) << "sealed";
    EXPECT_FALSE(holds(library, secret)) << "nowhere in the library file";
    EXPECT_EQ(source.path.find(secret), std::string::npos);
    for (const std::string& text : shown) EXPECT_EQ(text.find(secret), std::string::npos) << text;
    for (const std::string& line : log.lines())
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

class RemoteSourceWizardOnSamba : public ::testing::Test {};
class RemoteSourceWizardOnPyftpdlib : public ::testing::Test {};

TEST_F(RemoteSourceWizardOnSamba, AddsAFolderOfAShare) {
  const TestServer samba = TestServer::load("samba");
  TOLVANE_REQUIRE_SERVER(samba);
  add_through_the_wizard({.menu_entry = "SMB",
                          .kind = SourceType::Smb,
                          .port = samba["PORT"],
                          .user = samba["USER1"],
                          .password = samba["PASSWORD1"],
                          .share = "Comics",
                          .comics_folder = "books",
                          .comics_dir = fs::path(samba["SHARE_DIR"]) / "books",
                          .stored_path = "smb://127.0.0.1:" + samba["PORT"] + "/Comics/books"});
}

TEST_F(RemoteSourceWizardOnPyftpdlib, AddsAFolderOfTheServer) {
  const TestServer ftp = TestServer::load("pyftpdlib");
  TOLVANE_REQUIRE_SERVER(ftp);
  add_through_the_wizard({.menu_entry = "FTP",
                          .kind = SourceType::Ftp,
                          .port = ftp["PORT"],
                          .user = ftp["USER"],
                          .password = ftp["PASSWORD"],
                          .comics_folder = "books",
                          .comics_dir = fs::path(ftp["ROOT_DIR"]) / "books",
                          .stored_path = "ftp://127.0.0.1:" + ftp["PORT"] + "/books/"});
}

using infrastructure::vfs::testing::Transport;

class RemoteSourceWizardOnLighttpd : public ::testing::TestWithParam<Transport> {};

TEST_P(RemoteSourceWizardOnLighttpd, AddsAFolderOfTheServer) {
  const infrastructure::vfs::testing::WebdavTestServer dav("lighttpd", GetParam());
  TOLVANE_REQUIRE_SERVER(dav.server());
  const bool secure = GetParam() == Transport::Https;
  const std::string port = dav.server()[secure ? "HTTPS_PORT" : "HTTP_PORT"];
  add_through_the_wizard(
      {.menu_entry = "WebDAV",
       .kind = SourceType::Webdav,
       .port = port,
       .user = dav.server()["USER"],
       .password = dav.password(),
       .secure = secure,
       .comics_folder = "books",
       .comics_dir = dav.root() / "books",
       .stored_path =
           std::string(secure ? "webdavs" : "webdav") + "://127.0.0.1:" + port + "/books",
       // Over TLS the server's certificate is checked: the provider trusts
       // the launcher's throwaway authority.
       .providers = [&](domain::vfs::VfsRegistry& registry) {
         registry.register_provider(std::make_unique<infrastructure::vfs::WebdavProvider>(
             infrastructure::vfs::WebdavScheme::Webdavs, dav.options()));
       }});
}

INSTANTIATE_TEST_SUITE_P(Transports, RemoteSourceWizardOnLighttpd,
                         ::testing::Values(Transport::Http, Transport::Https),
                         infrastructure::vfs::testing::transport_name);

// A port on 127.0.0.1 that accepts connections and never says a word, while it lives; or, once
// closed, a port that refuses them. `answer_late` makes it answer the first connection once, after
// a delay, as a slow server would.
class SilentPort {
 public:
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = std::to_string(ntohs(address.sin_port));
  }
  ~SilentPort() { close(); }
  void close() {
    // Wakes an `accept` still waiting in the answering thread.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (answering_.joinable()) answering_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  [[nodiscard]] const std::string& port() const { return port_; }

  void answer_late(std::chrono::milliseconds delay, std::string reply) {
    answering_ = std::thread([this, delay, reply = std::move(reply)] {
      const int connection = ::accept(fd_, nullptr, nullptr);
      if (connection < 0) return;
      std::this_thread::sleep_for(delay);
      (void)::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(connection);
    });
  }

 private:
  int fd_ = -1;
  std::string port_;
  std::thread answering_;
};

// The FTP client's limits end a test of a server that never greets; the form shows the failure
// and takes a new test.
TEST_F(RemoteSourceWizardOnPyftpdlib, ATestOfAPortThatNeverAnswersEndsInAFailure) {
  SilentPort silent;
  WizardDriver wizard;
  PageHost& host = wizard.host();
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(host.wait_idle());
    ASSERT_TRUE(wizard.open_form("FTP"));
    ASSERT_TRUE(wizard.type_into(Field::kHost, SourceType::Ftp, "127.0.0.1"));
    ASSERT_TRUE(wizard.type_into(Field::kPort, SourceType::Ftp, silent.port()));
    ASSERT_TRUE(wizard.click(ItemKind::kActionButton, "Test Connection"));
    ASSERT_TRUE(host.wait_frames(10));
    ASSERT_TRUE(wizard.read([](SourcesPage& page) { return page.form->testing; }));
    EXPECT_EQ(wizard.enabled(ItemKind::kActionButton, "Test Connection"), false);
    EXPECT_EQ(wizard.enabled(ItemKind::kActionButton, "Next"), false);
    EXPECT_TRUE(wizard.wait_until([](SourcesPage& page) { return !page.form->testing; }, 60s))
        << "still testing a minute later";
    const std::optional<std::string> failure = wizard.text_starting("连接失败: ");
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(wizard.enabled(ItemKind::kActionButton, "Test Connection"), true);
    EXPECT_EQ(wizard.enabled(ItemKind::kActionButton, "Next"), false);
    host.screenshot("remote-form-silent-port");
  }));
}

// The result of a test arrives with the task's own repaint, long after the click: with the
// pointer resting where it clicked and no frame asked for, the failure and the whole footer below
// it show within two frames of the frame that took the answer, in either theme.
TEST(RemoteSourceWizardOnHost, ATestsResultShowsWholeWithinTwoFramesWithThePointerStill) {
  for (const std::string theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    // A server that turns the client away a moment after it connected: the answer comes long
    // after the frames of the click.
    SilentPort late;
    // Its reason is long enough to take more lines than the "testing" line did: the dialog grows.
    late.answer_late(std::chrono::milliseconds(700),
                     "421 Service not available: the server is going down for its nightly "
                     "maintenance and takes no new connections, try again in a few minutes\r\n");
    WizardDriver wizard(testing::look_options(theme, "en"));
    PageHost& host = wizard.host();
    // UI thread: the frame that took the answer, and the first showing it whole.
    bool tested = false;
    std::optional<std::uint64_t> answered_in;
    std::optional<std::uint64_t> shown_in;
    const auto whole = [](const widgets::ItemLog& log) {
      const bool failure = std::any_of(log.texts.begin(), log.texts.end(), [](const auto& text) {
        return text.text.starts_with("连接失败: ");
      });
      return failure && log.find(ItemKind::kActionButton, "Test Connection") != nullptr &&
             log.find(ItemKind::kActionButton, "Next") != nullptr &&
             log.find(ItemKind::kActionButton, "Cancel") != nullptr;
    };
    wizard.after_frame = [&](SourcesPage& page) {
      if (!page.form) return;
      if (page.form->testing) {
        tested = true;
        return;
      }
      if (!tested) return;
      const std::uint64_t frame = host.frames();
      if (!answered_in) answered_in = frame;
      const widgets::ItemLog* log = widgets::installed_item_log();
      if (!shown_in && log != nullptr && whole(*log)) shown_in = frame;
    };
    ASSERT_TRUE(host.run([&] {
      ASSERT_TRUE(host.wait_idle());
      ASSERT_TRUE(wizard.open_form("FTP"));
      ASSERT_TRUE(wizard.type_into(Field::kHost, SourceType::Ftp, "127.0.0.1"));
      ASSERT_TRUE(wizard.type_into(Field::kPort, SourceType::Ftp, late.port()));
      ASSERT_TRUE(testing::rest_then_click(host, ItemKind::kActionButton, "Test Connection"));
      // No frame asked for from here on.
      EXPECT_TRUE(testing::wait_until([&] { return whole(host.log()); }))
          << "the result did not show whole without input";
      ASSERT_TRUE(host.wait_idle());
      const auto [answered, shown] = host.on_ui([&] { return std::pair{answered_in, shown_in}; });
      ASSERT_TRUE(answered.has_value() && shown.has_value());
      EXPECT_LE(*shown - *answered, 2u);
      EXPECT_TRUE(host.screenshot("remote-form-result-pointer-still-" + theme));
    }));
  }
}

// The password typed into an SMB form shows in no pixel, painted text or log line, also when
// the test against a closed port fails and reports the connection.
TEST(RemoteSourceWizardOnHost, ATypedPasswordShowsNowhere) {
  const std::string sentinel = "S3ntinel-pw";
  SilentPort closed;
  closed.close();
  platform::logging::LogCapture log("trace");
  WizardDriver wizard;
  PageHost& host = wizard.host();
  std::vector<std::string> shown;
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(host.wait_idle());
    ASSERT_TRUE(wizard.open_form("SMB"));
    ASSERT_TRUE(wizard.type_into(Field::kName, SourceType::Smb, "NAS"));
    ASSERT_TRUE(wizard.type_into(Field::kHost, SourceType::Smb, "127.0.0.1"));
    ASSERT_TRUE(wizard.type_into(Field::kUsername, SourceType::Smb, "reader"));
    ASSERT_TRUE(wizard.type_into(Field::kPassword, SourceType::Smb, sentinel));
    ASSERT_TRUE(wizard.type_into(Field::kPort, SourceType::Smb, closed.port()));
    ASSERT_EQ(wizard.read([](SourcesPage& page) { return page.form->password; }), sentinel);
    host.move_to({5, 5});
    ASSERT_TRUE(host.wait_idle());
    const auto field =
        host.find(ItemKind::kTextField, "", field_index(Field::kPassword, SourceType::Smb));
    ASSERT_TRUE(field.has_value());
    const std::vector<std::uint32_t> typed = host.pixels(field->rect);
    host.screenshot("remote-form-sentinel");
    const auto holding = [&](std::string password) {
      wizard.read([&](SourcesPage& page) {
        page.form->password = password;
        return 0;
      });
      EXPECT_TRUE(host.wait_frames(3));
      return host.pixels(field->rect);
    };
    EXPECT_EQ(typed, holding("Xq9-abc_def")) << "another password of its length";
    EXPECT_NE(typed, holding("Xq9-abc_defg")) << "one letter more shows";
    holding(sentinel);

    EXPECT_FALSE(wizard.test_connection());
    const std::optional<std::string> failure = wizard.text_starting("连接失败: ");
    ASSERT_TRUE(failure.has_value());
    host.screenshot("remote-form-sentinel-refused");
    for (const widgets::LoggedText& text : host.log().texts) shown.push_back(text.text);
    for (const widgets::LoggedItem& item : host.log().items) shown.push_back(item.text);
  }));
  std::string all_shown;
  for (const std::string& text : shown) all_shown += text;
  for (const std::string& secret : forms_of(sentinel)) {
    EXPECT_EQ(all_shown.find(secret), std::string::npos) << all_shown;
    for (const std::string& line : log.lines())
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace tolvane::ui::library::sources
