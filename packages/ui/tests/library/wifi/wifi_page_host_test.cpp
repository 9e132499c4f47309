// The Wi-Fi page in the program's real main window under Xvfb, over the real Wi-Fi transfer
// service on 127.0.0.1, driven through XTest; the QR code read back from the screen, the
// clipboard through xclip, uploads through the upload page in headless Chromium.

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/testing/raw_http_client.hpp"
#include "ui/library/wifi/wifi_page.hpp"
#include "ui/library/wifi/wifi_page_view.hpp"
#include "ui/testing/library_page_host.hpp"
#include "ui/testing/xvfb_display.hpp"
#include "ui/widgets/item_log.hpp"

namespace tolvane::ui::library::wifi {
namespace {

namespace fs = std::filesystem;
using domain::entities::Source;
using domain::entities::SourceType;
using testing::PageHost;
using testing::PageHostOptions;
using testing::shows_text;
using widgets::ItemKind;
using namespace std::chrono_literals;

// What `command` printed on its standard output, and its exit status.
std::pair<std::string, int> run_command(const std::string& command) {
  // The output is read to its end before pclose waits for the command; waiting first could block
  // for good once the pipe was full. The exit status is -1 when the pipe cannot be opened or the
  // command did not exit normally, for instance when a signal ended it.
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {output, -1};
  std::array<char, 4096> buffer{};
  while (const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    output.append(buffer.data(), read);
  }
  const int status = ::pclose(pipe);
  return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::uint16_t port_of(const std::string& url) {
  static const std::regex form(R"(http://127\.0\.0\.1:([0-9]+)/.*)");
  std::smatch match;
  if (!std::regex_match(url, match, form)) return 0;
  return static_cast<std::uint16_t>(std::stoi(match[1]));
}

// The page in a page card over the whole window, as the library view draws it.
class WifiPageHost {
 public:
  // The draw callback captures this and uses page_ and menu_. The host is declared after them, so
  // they exist before it and outlast it.
  explicit WifiPageHost(PageHostOptions options = {})
      : host_(
            [this](shell::Frame& frame, const auto& app_state, const auto& runtime,
                   const theme::ThemePalette& palette) {
              testing::draw_library_page(frame, palette, [&](const LibraryFrame& library) {
                show_wifi_transfer_page(page_, library, app_state, runtime, palette, menu_);
              });
              // Runs after the page is drawn in the same frame, so the callback sees the state
              // that this frame's click left behind.
              if (after_frame) after_frame(*app_state);
            },
            std::move(options)) {}
  // The destructor's body runs before the members are destroyed, so the service is stopped while
  // the host and its state still exist. The weak pointer may already be empty, in which case there
  // is nothing to stop.
  ~WifiPageHost() {
    if (auto service = host_.app_state()->wifi_transfer().lock()) (*service)->stop();
  }

  PageHost& host() { return host_; }
  WifiTransferPage& page() { return page_; }

  // Called on the UI thread after each frame's page, while that frame's log is installed; set
  // before the host runs.
  std::function<void(const core::state::AppState&)> after_frame;

  // Makes a real folder under the host's home and registers it as a local source. The folder path
  // is built first, because the name is moved from when the source is created. The returned copy
  // gives tests the path to look for files in.
  Source store(std::string name) {
    const fs::path folder = host_.home().home() / name;
    fs::create_directories(folder);
    Source source = Source::create(std::move(name), folder.string());
    source.source_type = SourceType::Local;
    EXPECT_TRUE(host_.app_state()->source_service()->source_repo().add(source).has_value());
    return source;
  }
  // Empty both when the service is gone and when it has no address to give.
  std::optional<std::string> access_url() {
    auto service = host_.app_state()->wifi_transfer().lock();
    return service ? (*service)->access_url() : std::nullopt;
  }

  bool wait_until(const std::function<bool(const widgets::ItemLog&)>& condition) {
    return testing::wait_for_log(host_, condition);
  }
  bool click(ItemKind kind, std::string_view text) {
    return testing::rest_then_click(host_, kind, text);
  }
  // Starts the service with the page's button; its address once the page shows it.
  std::string start() {
    // The service having an address is not enough: the wait ends once the page's log shows that
    // same address. If that never happens the failure is recorded and an empty string returned, so
    // callers check the result before using it.
    EXPECT_TRUE(click(ItemKind::kActionButton, "Start Service"));
    std::string shown;
    EXPECT_TRUE(wait_until([&](const auto& log) {
      const std::optional<std::string> url = access_url();
      if (url && shows_text(log, *url)) shown = *url;
      return !shown.empty();
    }));
    EXPECT_TRUE(host_.wait_idle());
    return shown;
  }

 private:
  WifiTransferPage page_;
  std::optional<widgets::PopupMenu> menu_;
  PageHost host_;
};

// Options for a 900 by 760 window in the given theme and language. The scroll test relies on the
// 760 to tell what lies below the fold.
PageHostOptions look(const std::string& theme, const std::string& language) {
  PageHostOptions options;
  options.window_size = {900, 760};
  return testing::look_options(theme, language, std::move(options));
}

// The parameter is the theme's name, which also goes into the screenshot file names.
class WifiPageOnHost : public ::testing::TestWithParam<std::string> {};

TEST_P(WifiPageOnHost, StartShowsTheAddressItsQrCodeUploadsCopyAndStop) {
  // Tall enough for the upload history to be in the screenshots.
  PageHostOptions tall = look(GetParam(), "en");
  tall.window_size = {900, 1040};
  WifiPageHost wifi(std::move(tall));
  PageHost& host = wifi.host();
  const Source inbox = wifi.store("Inbox");
  const fs::path outside = host.home().home() / "outside";
  std::vector<std::string> files;
  for (const char* name : {"one.cbz", "two.cbz", "three.cbz"}) {
    fs::create_directories(outside);
    // The content is just "PK" and the name, so these are not real archives; the test follows
    // names and places, not pages.
    std::ofstream(outside / name) << "PK" << name;
    files.push_back((outside / name).string());
  }
  const std::string theme = GetParam();
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(
        wifi.wait_until([](const auto& log) { return shows_text(log, "Service not started"); }));
    host.screenshot("wifi-stopped-" + theme);
    const std::string url = wifi.start();
    ASSERT_FALSE(url.empty());
    EXPECT_EQ(host.log().find(ItemKind::kActionButton, "Start Service"), nullptr);
    // Asserted, unlike the other screenshots here, because zbarimg reads this very file next.
    ASSERT_TRUE(host.screenshot("wifi-running-" + theme));
    const auto [decoded, zbar_status] =
        run_command("zbarimg --raw -q screenshots/wifi-running-" + theme + ".png 2>/dev/null");
    EXPECT_EQ(zbar_status, 0);
    EXPECT_EQ(decoded, url + "\n") << "zbarimg ends its one symbol with a line break";

    // Three files through the page at the decoded address; the pointer rests meanwhile.
    std::string upload = std::string(TOLVANE_PYTHON) + " " + TOLVANE_UPLOAD_PAGE_SCRIPT + " '" +
                         decoded.substr(0, decoded.size() - 1) + "'";
    // Each path becomes a quoted argument of its own after the address, so one run of the script
    // uploads all three.
    for (const std::string& file : files) upload += " '" + file + "'";
    EXPECT_EQ(run_command(upload + " >/dev/null").second, 0);
    bool listed = false;
    // At most 400 polls 50 ms apart, about 20 seconds. No input is sent while waiting, so the page
    // has to repaint by itself for the names to appear.
    for (int wait = 0; wait < 400 && !listed; ++wait) {
      // One copy per poll, so the three names are looked for in the same log rather than in three
      // different ones.
      const widgets::ItemLog shown = host.log();
      listed = shows_text(shown, "one.cbz") && shows_text(shown, "two.cbz") &&
               shows_text(shown, "three.cbz");
      if (!listed) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(listed) << "the listener's repaint shows the uploads without input";
    const std::vector<core::services::UploadRecord> records =
        (*host.app_state()->wifi_transfer().lock())->uploads();
    ASSERT_EQ(records.size(), 3u);
    const widgets::ItemLog shown = host.log();
    // Comparing each record with the one before it checks that the rows on screen run down in the
    // order of the service's own list.
    for (std::size_t i = 1; i < records.size(); ++i) {
      EXPECT_LT(shown.find_text(records[i - 1].file_name)->rect.Min.y,
                shown.find_text(records[i].file_name)->rect.Min.y)
          << "oldest first";
    }
    for (const auto& record : records)
      EXPECT_TRUE(fs::exists(fs::path(inbox.path) / record.file_name));
    ASSERT_TRUE(host.wait_idle());
    host.screenshot("wifi-uploaded-" + theme);

    ASSERT_TRUE(wifi.click(ItemKind::kActionButton, "Copy"));
    ASSERT_TRUE(host.wait_idle());
    // Under X11 the program that owns the clipboard hands out its content on request, so this runs
    // while the page's window is alive. The timeout keeps an owner that never answers from hanging
    // the test.
    const auto [copied, xclip_status] =
        run_command("timeout 10 xclip -o -selection clipboard 2>/dev/null");
    EXPECT_EQ(xclip_status, 0);
    // Compared without a line break, unlike the zbarimg output: xclip prints the selection as it
    // is.
    EXPECT_EQ(copied, url);

    ASSERT_TRUE(wifi.click(ItemKind::kActionButton, "Stop Service"));
    ASSERT_TRUE(wifi.wait_until([](const auto& log) {
      return log.find(ItemKind::kActionButton, "Start Service") != nullptr;
    }));
    EXPECT_FALSE(shows_text(host.log(), url));
    // The port comes from the address saved at the start, since a stopped service no longer shows
    // one.
    EXPECT_FALSE(infrastructure::testing::RawConnection::accepts(port_of(url)));
    EXPECT_TRUE(shows_text(host.log(), "three.cbz")) << "the history stays";
  }));
}

INSTANTIATE_TEST_SUITE_P(Themes, WifiPageOnHost, ::testing::Values("dark", "light"),
                         [](const auto& info) { return info.param; });

// Start runs in the frame that takes the click and asks for the next: with the pointer resting
// on the button and no frame asked for, the running service's address shows within two frames
// of the one that started it, in either theme.
TEST(WifiPageStart, TheStartedStateShowsWithinTwoFramesWithThePointerStill) {
  for (const std::string theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    WifiPageHost wifi(look(theme, "en"));
    PageHost& host = wifi.host();
    wifi.store("Inbox");
    // UI thread: the frame that started the service, and the first showing its address.
    std::optional<std::uint64_t> started_in;
    std::optional<std::uint64_t> shown_in;
    // Set before the host runs, and called on the UI thread, where both frame numbers are written.
    wifi.after_frame = [&](const core::state::AppState& app_state) {
      const WifiSnapshot snapshot = read_wifi_snapshot(app_state);
      if (!snapshot.running) return;
      const std::uint64_t frame = host.frames();
      // Only the first running frame is kept. If that frame also shows the address, both numbers
      // are equal and the difference is 0.
      if (!started_in) started_in = frame;
      const widgets::ItemLog* log = widgets::installed_item_log();
      if (!shown_in && snapshot.url && log != nullptr && shows_text(*log, *snapshot.url)) {
        shown_in = frame;
      }
    };
    ASSERT_TRUE(host.run([&] {
      ASSERT_TRUE(wifi.wait_until([](const auto& log) {
        return log.find(ItemKind::kActionButton, "Start Service") != nullptr;
      }));
      ASSERT_TRUE(wifi.click(ItemKind::kActionButton, "Start Service"));
      // No frame asked for from here on.
      EXPECT_TRUE(testing::wait_until([&] {
        // Needs the address present and the stopped text gone in what the page last drew, so a
        // half-changed page does not pass.
        const std::optional<std::string> url = wifi.access_url();
        return url && shows_text(host.log(), *url) && !shows_text(host.log(), "Service not started");
      })) << "the running service did not show without input";
      ASSERT_TRUE(host.wait_idle());
      // Read on the UI thread because the frame callback writes them there; reading them from the
      // test's thread would race with it.
      const auto [started, shown] = host.on_ui([&] { return std::pair{started_in, shown_in}; });
      ASSERT_TRUE(started.has_value() && shown.has_value());
      // A start in frame 40 may show its address in frame 42 at the latest. The started frame
      // cannot be later than the shown one, so the unsigned difference does not wrap.
      EXPECT_LE(*shown - *started, 2u);
      EXPECT_TRUE(host.screenshot("wifi-started-pointer-still-" + theme));
    }));
  }
}

// An offline home network: this process moved into a network namespace of its own whose only
// interfaces are loopback and a pair of virtual ones, one holding a private address, with no
// default route. Nothing sent here leaves the namespace. The namespace is made by the caller
// (it needs root and the right to make one); false with the reason recorded as a failure when a
// step fails.
constexpr const char* kOfflineAddress = "192.168.77.2";

bool enter_offline_network() {
  // The order matters: the pair must exist before home0 can take an address. Both ends are brought
  // up because a veth end has no carrier while its peer is down. The /24 address gives a route to
  // its own subnet and no default route.
  const std::vector<std::string> commands = {
      "ip link set lo up", "ip link add home0 type veth peer name home1",
      std::string("ip addr add ") + kOfflineAddress + "/24 dev home0", "ip link set home0 up",
      "ip link set home1 up"};
  for (const std::string& command : commands) {
    if (const int status = std::system((command + " 2>&1").c_str()); status != 0) {
      ADD_FAILURE() << command << " ended with " << status;
      return false;
    }
  }
  // The ip command prints nothing when there is no default route, so empty output with status 0 is
  // the proof.
  const auto [routes, status] = run_command("ip -4 route show default");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(routes, "") << "no way out";
  return true;
}

TEST(WifiPageOffline, StartsOnThePrivateAddressOfANetworkWithoutARouteOutAndShowsItsQrCode) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
  // Root in a container may still be refused one.
  if (::unshare(CLONE_NEWNET) != 0) {
    GTEST_SKIP() << "this machine gives no network namespace: unshare(CLONE_NEWNET): "
                 << std::strerror(errno);
  }
  // A new namespace applies to the calling thread and to threads it creates afterwards, so this
  // has to come before the host is built and starts any of its own.
  ASSERT_TRUE(enter_offline_network());
  ASSERT_EQ(core::services::route_local_ipv4({}), std::nullopt) << "the route probe finds none";
  PageHostOptions options = look("dark", "en");
  // Sets the address lookup explicitly, so that the page finds the address of home0 although the
  // route probe checked above finds none.
  options.local_address_probe = &core::services::default_local_ipv4;
  WifiPageHost wifi(std::move(options));
  PageHost& host = wifi.host();
  const Source inbox = wifi.store("Inbox");
  ASSERT_TRUE(host.run([&] {
    const std::string url = wifi.start();
    const std::string prefix = std::string("http://") + kOfflineAddress + ":";
    // Also stops the test on the empty string that a failed start returns.
    ASSERT_TRUE(url.starts_with(prefix)) << url;
    EXPECT_FALSE(shows_text(host.log(), "Failed to get local IP"));
    ASSERT_TRUE(host.screenshot("wifi-offline-network"));
    const auto [decoded, zbar_status] =
        run_command("zbarimg --raw -q screenshots/wifi-offline-network.png 2>/dev/null");
    EXPECT_EQ(zbar_status, 0);
    EXPECT_EQ(decoded, url + "\n");
    // The server answers at that address, inside the namespace.
    const auto [status_reply, curl_status] =
        run_command("curl -s --max-time 10 --noproxy '*' '" + url + "status'");
    // Without its fail option curl exits with 0 even on an HTTP error reply, so the body is
    // checked as well.
    EXPECT_EQ(curl_status, 0);
    EXPECT_NE(status_reply.find("\"running\""), std::string::npos) << status_reply;
  }));
}

TEST(WifiPageFolders, NoSourcesShowThePlaceholderAndAnotherChoiceShowsAtOnce) {
  WifiPageHost wifi;
  PageHost& host = wifi.host();
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(wifi.wait_until([](const auto& log) {
      return log.find(ItemKind::kDropdown, "Select target folder for WiFi transfer") != nullptr;
    }));
    // With no source stored there is no folder to serve, so the click has to end in the message
    // and not in a running service.
    ASSERT_TRUE(wifi.click(ItemKind::kActionButton, "Start Service"));
    ASSERT_TRUE(wifi.wait_until(
        [](const auto& log) { return shows_text(log, "Please select a target folder first"); }));
    ASSERT_TRUE(wifi.click(ItemKind::kDropdown, "Select target folder for WiFi transfer"));
    // Gives the opened menu a few frames to be drawn, so that a missing entry means there are no
    // options and not that the menu is still to come.
    ASSERT_TRUE(host.wait_frames(3));
    EXPECT_EQ(host.log().find(ItemKind::kMenuEntry, "A"), nullptr) << "no options";
    // Closes the open menu before the host is left.
    host.key(testing::Key::kEscape);
    ASSERT_TRUE(host.wait_idle());
  }));

  WifiPageHost two;
  PageHost& second = two.host();
  const Source a = two.store("A");
  const Source b = two.store("B");
  ASSERT_TRUE(second.run([&] {
    // The source stored first is the one chosen at the beginning, and its path is shown beside its
    // name.
    ASSERT_TRUE(two.wait_until([&](const auto& log) {
      return log.find(ItemKind::kDropdown, "A") != nullptr && shows_text(log, a.path);
    }));
    const std::string url = two.start();
    ASSERT_FALSE(url.empty());
    ASSERT_TRUE(two.click(ItemKind::kDropdown, "A"));
    ASSERT_TRUE(second.wait_frames(3));
    // Chosen while the service is running, so the page shows B while the server still serves the
    // folder it was started with.
    ASSERT_TRUE(two.click(ItemKind::kMenuEntry, "B"));
    ASSERT_TRUE(two.wait_until([&](const auto& log) {
      return log.find(ItemKind::kDropdown, "B") != nullptr && shows_text(log, b.path);
    }));
    EXPECT_EQ(two.access_url(), url) << "the server runs on";
    infrastructure::testing::RawConnection connection(port_of(url));
    const std::string token = url.substr(url.rfind('/', url.size() - 2));
    connection.send("POST " + token + "upload HTTP/1.1\r\nContent-Type: application/zip\r\n"
                    "Content-Disposition: attachment; filename=\"z.cbz\"\r\n"
                    "Content-Length: 1\r\n\r\nZ");
    // Waiting for the reply comes before looking at the folders, so the server has dealt with the
    // upload by then.
    ASSERT_TRUE(connection.read_response().has_value());
    // The upload lands in A: the folder is fixed when the service starts, and the later choice
    // does not redirect it.
    EXPECT_TRUE(fs::exists(fs::path(a.path) / "z.cbz"));
    EXPECT_FALSE(fs::exists(fs::path(b.path) / "z.cbz"));
  }));
}

TEST(WifiPageScroll, TheHistoryBelowTheFoldIsReachedWithTheWheel) {
  WifiPageHost wifi(look("dark", "en"));
  PageHost& host = wifi.host();
  const Source inbox = wifi.store("Inbox");
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(wifi.wait_until([](const auto& log) { return shows_text(log, "Server Status"); }));
    // Starts the service and adds the records directly on the UI thread, which fills the page
    // without a browser or real files.
    host.on_ui([&] {
      auto service = host.app_state()->wifi_transfer().lock();
      (void)(*service)->start(fs::path(inbox.path));
      for (const char* name : {"one.cbz", "two.cbz", "three.cbz"}) {
        (*service)->record_upload(core::services::UploadRecord::stamped_now(name, 1024, ""));
      }
    });
    ASSERT_TRUE(wifi.wait_until([](const auto& log) { return shows_text(log, "three.cbz"); }));
    ASSERT_TRUE(host.wait_idle());
    // Reads the log anew on each call, so the same helper gives the row's place before and after
    // the scroll.
    const auto last_row_bottom = [&] { return host.log().find_text("three.cbz")->rect.Max.y; };
    ASSERT_GT(last_row_bottom(), 760) << "the running page is longer than the window";
    host.screenshot("wifi-fold-top");
    // The wheel acts on what is under the pointer, so it is first moved to the middle of the 900
    // pixel width, over the page.
    host.move_to({450, 300});
    // A negative amount scrolls down, towards the end of the page.
    host.wheel(-10);
    ASSERT_TRUE(host.wait_idle());
    host.screenshot("wifi-fold-scrolled");
    EXPECT_LT(last_row_bottom(), 760) << "the last upload scrolled into view";
    const widgets::LoggedItem* clear = host.log().find(ItemKind::kActionButton, "Clear");
    ASSERT_NE(clear, nullptr);
    // The history's Clear button must still start below the window's top edge, so the scroll has
    // not carried it out of view.
    EXPECT_GT(clear->rect.Min.y, 0);
  }));
}

// One theme and language with the status heading as that language writes it. Waiting for the
// heading shows that the language took effect.
struct Look {
  const char* theme;
  const char* language;
  const char* status_title;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Look;
// failures then name the theme and language.
void PrintTo(const Look& look, std::ostream* out) { *out << look.theme << " " << look.language; }

class WifiPageLook : public ::testing::TestWithParam<Look> {};

TEST_P(WifiPageLook, RunningWithHistoryAndAnErrorInEachThemeAndLanguage) {
  const Look shown_look = GetParam();
  WifiPageHost wifi(look(shown_look.theme, shown_look.language));
  PageHost& host = wifi.host();
  const theme::ThemePalette& palette = testing::palette_of(shown_look.theme);
  const Source inbox = wifi.store("Inbox");
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(
        wifi.wait_until([&](const auto& log) { return shows_text(log, shown_look.status_title); }));
    host.on_ui([&] {
      auto service = host.app_state()->wifi_transfer().lock();
      (void)(*service)->start(fs::path(inbox.path));
      // The first name is not ASCII, so the history also has to carry such names in each look.
      // Both records are 1536 * 1024 bytes, which is 1.5 * 1024 * 1024 and is shown as "1.50 MB".
      for (const char* name : {"第一卷.cbz", "volume-2.cbz"}) {
        (*service)->record_upload(core::services::UploadRecord::stamped_now(name, 1536 * 1024, ""));
      }
      // Written on the UI thread, where the page reads it while drawing. The service keeps
      // running, so the page shows the address and an error together.
      wifi.page().error = "Failed to start service: Service already running";
    });
    ASSERT_TRUE(wifi.wait_until([](const auto& log) { return shows_text(log, "volume-2.cbz"); }));
    ASSERT_TRUE(host.wait_idle());
    // One copy serves all the checks below, so texts and colours come from the same log.
    const widgets::ItemLog shown = host.log();
    const std::string url = *wifi.access_url();
    ASSERT_NE(shown.find_text(url), nullptr);
    // The address takes the accent colour and the error the danger colour of the palette under
    // test, so a colour fixed for one theme would fail in the other.
    EXPECT_EQ(shown.find_text(url)->colour, palette.accent);
    EXPECT_EQ(shown.find_text("Failed to start service: Service already running")->colour,
              palette.danger);
    EXPECT_NE(shown.find_text("1.50 MB", 1), nullptr);
    host.screenshot(std::string("wifi-look-") + shown_look.theme + "-" + shown_look.language);
  }));
}

INSTANTIATE_TEST_SUITE_P(Looks, WifiPageLook,
                         ::testing::Values(Look{"dark", "en", "Server Status"},
                                           Look{"light", "en", "Server Status"},
                                           Look{"dark", "zh-CN", "服务状态"},
                                           Look{"light", "zh-CN", "服务状态"}),
                         [](const ::testing::TestParamInfo<Look>& info) {
                           std::string name = std::string(info.param.theme) + "_" + info.param.language;
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "dark" with "zh-CN" becomes "dark_zh_CN".
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace tolvane::ui::library::wifi
