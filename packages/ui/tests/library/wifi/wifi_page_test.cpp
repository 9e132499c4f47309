// The Wi-Fi page's operations over a real container: a real library file, the real Wi-Fi
// transfer service on 127.0.0.1 and real uploads to it.

#include "ui/library/wifi/wifi_page.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/testing/app_state_test_home.hpp"
#include "infrastructure/testing/raw_http_client.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/testing/files.hpp"
#include "ui/library/wifi/wifi_page_view.hpp"
#include "ui/library/wifi/wifi_qr.hpp"
#include "ui/testing/widget_frames.hpp"
#include "ui/widgets/item_log.hpp"

namespace tolvane::ui::library::wifi {
namespace {

namespace fs = std::filesystem;
using core::services::UploadRecord;
using domain::entities::Source;
using domain::entities::SourceType;

// Sends one file to the running service at `url`; the reply's status.
int upload(const std::string& url, const std::string& name, const std::string& content) {
  static const std::regex form(R"(http://127\.0\.0\.1:([0-9]+)(/[^/]+/))");
  std::smatch match;
  if (!std::regex_match(url, match, form)) throw std::runtime_error("unexpected address " + url);
  infrastructure::testing::RawConnection connection(
      static_cast<std::uint16_t>(std::stoi(match[1])));
  // The name goes between the quotes unescaped, so a test's file name must not hold a quote. The
  // length counts the bytes of the content, which follow the blank line as they are.
  connection.send("POST " + match[2].str() + "upload HTTP/1.1\r\nContent-Type: application/zip\r\n"
                  "Content-Disposition: attachment; filename=\"" + name + "\"\r\n"
                  "Content-Length: " + std::to_string(content.size()) + "\r\n\r\n" + content);
  const auto answer = connection.read_response();
  // 0 is no HTTP status, so a connection without a reply fails the comparison with 200.
  return answer ? answer->status : 0;
}

// Leaves the container's Wi-Fi lock poisoned, as a task failing while it held the lock would.
void poison(core::state::SharedWifiTransfer& lock) {
  try {
    // The guard is still held when the exception leaves the block. Unwinding destroys it, and that
    // marks the lock; a guard released before the throw would leave the lock usable.
    auto held = lock.lock();
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(lock.is_poisoned());
}

// A new fixture is built per test, so sources, page state and service do not carry over. Tests put
// sources in the repository, load them into the page, and then run its operations on the same app
// state.
class WifiPageTest : public ::testing::Test {
 protected:
  // Makes a real folder named after the source under the test's home and adds the source to the
  // repository. The page does not learn of it until load_local_sources runs. The returned copy
  // carries the id and path that tests compare with.
  Source store(std::string name, SourceType type) {
    const fs::path folder = home_.home() / name;
    fs::create_directories(folder);
    // The name is moved from here, so the folder has to be worked out before this line.
    Source source = Source::create(std::move(name), folder.string());
    source.source_type = type;
    // EXPECT rather than ASSERT, because a failed ASSERT returns without a value and this method
    // returns a Source.
    EXPECT_TRUE(app_state_->source_service()->source_repo().add(source).has_value());
    return source;
  }
  std::optional<std::string> url() { return read_wifi_snapshot(*app_state_).url; }
  // What the folder dropdown shows in a frame of the page drawn without a window.
  std::string shown_folder() { return drawn().first; }
  // Whether that frame painted a line holding a path under the test's home.
  bool shows_a_path() {
    const std::string home = home_.home().string();
    return std::ranges::any_of(drawn().second, [&](const std::string& text) {
      return text.find(home) != std::string::npos;
    });
  }
  bool shows(std::string_view text) {
    // Kept in a local so that the search and the end it is compared with belong to one vector.
    // Calling drawn() twice would draw two frames and mix their iterators.
    const std::vector<std::string> texts = drawn().second;
    return std::ranges::find(texts, text) != texts.end();
  }
  // The dropdown's label and the texts painted in one frame.
  std::pair<std::string, std::vector<std::string>> drawn() {
    // Built anew in each call, so the log holds the items and texts of this one frame, while page_
    // keeps its state between calls.
    testing::WidgetFrames gui;
    const LibraryFrame frame{gui.frames.context(), gui.window, gui.textures, [] {},
                             [](std::chrono::steady_clock::duration) {}};
    std::optional<widgets::PopupMenu> menu;
    gui.frames.frame([&] {
      show_wifi_transfer_page(page_, frame, app_state_, nullptr, theme::kDarkPalette, menu);
    });
    // Points into the log, which lives until the return. If a frame logs several dropdowns, the
    // last one counts.
    const widgets::LoggedItem* dropdown = nullptr;
    for (const widgets::LoggedItem& item : gui.log.items) {
      if (item.kind == widgets::ItemKind::kDropdown) dropdown = &item;
    }
    std::vector<std::string> texts;
    for (const widgets::LoggedText& text : gui.log.texts) texts.push_back(text.text);
    return {dropdown == nullptr ? "(no dropdown)" : dropdown->text, std::move(texts)};
  }
  // Stops a service the test left running before the app state is released. When the lock yields
  // no service, the stop is skipped instead of dereferencing nothing.
  void TearDown() override {
    if (auto service = app_state_->wifi_transfer().lock()) (*service)->stop();
  }

  // Declared before app_state_, whose initializer calls it, and so destroyed after this fixture's
  // reference to the app state.
  core::testing::AppStateTestHome home_;
  std::shared_ptr<core::state::AppState> app_state_ = home_.app_state();
  WifiTransferPage page_;
};

TEST(FormatUploadSize, TwoDecimalsInTheLargestUnitUpToGigabytes) {
  // The unit is picked before rounding: 1048575 bytes are 1023.999 KB, still below one MB, and
  // print as "1024.00 KB". Above GB there is no further unit, so 2 × 2^40 bytes stay 2048 GB.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0.00 B"},          {512, "512.00 B"},         {1023, "1023.00 B"},
      {1024, "1.00 KB"},      {1536, "1.50 KB"},         {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"},   {1073741824, "1.00 GB"},   {2ULL << 40, "2048.00 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_upload_size(bytes), text) << bytes;
}

TEST(WifiQr, TheSymbolFitsTheSquareWithItsQuietZoneAndTheSvgHasNoMargin) {
  const std::string url = "http://192.168.1.20:53817/abcdefghijklm/";
  const std::optional<QrSymbol> symbol = encode_qr(url);
  ASSERT_TRUE(symbol.has_value());
  EXPECT_EQ(symbol->side, 29u) << "version 3 holds 39 bytes at level M";
  const std::uint32_t module = qr_module_pixels(*symbol);
  // Integer division: 180 / 37 is 4 pixels. The 8 is a quiet zone of four modules on either side,
  // and 37 × 4 = 148 pixels fit in the square of 180.
  EXPECT_EQ(module, 180u / (29 + 8));
  const std::string svg = qr_svg(*symbol, module);
  // 29 modules × 4 pixels, without the quiet zone. The finder pattern is 7 modules wide, which
  // gives the 28 in the path checked below.
  EXPECT_NE(svg.find(R"(width="116" height="116")"), std::string::npos) << svg.substr(0, 200);
  EXPECT_NE(svg.find(R"(fill="#fff")"), std::string::npos);
  EXPECT_NE(svg.find(R"(fill="#000")"), std::string::npos);
  // The finder pattern's top row starts at the corner: no quiet zone inside the document.
  EXPECT_NE(svg.find("M0 0h28v4h-28z"), std::string::npos);
  // The key contains the address, so a service started at a new address gets a new image key.
  EXPECT_EQ(qr_image_key(url), "bytes://wifi-qr-" + url + ".svg");
  EXPECT_EQ(encode_qr(std::string(3000, 'x')), std::nullopt) << "beyond version 40";
}

TEST_F(WifiPageTest, WithoutLocalSourcesThereIsNoTargetAndStartAsksForOne) {
  // Both sources have real folders, yet neither type counts as local, so the list stays empty and
  // no target is picked.
  store("NAS", SourceType::Smb);
  store("Book", SourceType::Single);
  load_local_sources(page_, *app_state_);
  EXPECT_TRUE(page_.local_sources.empty());
  EXPECT_EQ(page_.target_folder, std::nullopt);
  EXPECT_EQ(shown_folder(), "Select target folder for WiFi transfer");
  EXPECT_FALSE(shows_a_path()) << "no path line";
  start_wifi_service(page_, *app_state_);
  EXPECT_EQ(page_.error, "Please select a target folder first");
  EXPECT_FALSE(read_wifi_snapshot(*app_state_).running);
}

TEST_F(WifiPageTest, TheFirstSourceByNameIsTheTargetAndADeletedOneStaysUsable) {
  // B is stored before A, so a target of A shows the order by name and not the order of storing.
  const Source b = store("B", SourceType::Local);
  const Source a = store("A", SourceType::Local);
  load_local_sources(page_, *app_state_);
  ASSERT_EQ(page_.local_sources.size(), 2u);
  EXPECT_EQ(page_.target_folder, a.path);
  EXPECT_EQ(shown_folder(), "A");
  EXPECT_TRUE(shows(a.path));

  ASSERT_TRUE(app_state_->source_service()->source_repo().delete_source(a.id).has_value());
  load_local_sources(page_, *app_state_);
  ASSERT_EQ(page_.local_sources.size(), 1u) << "the delete is a new revision of the library";
  EXPECT_EQ(page_.target_folder, a.path) << "the old path is kept";
  // The label needs a listed source with the target's path. With A gone none matches, while the
  // path line is drawn from target_folder itself.
  EXPECT_EQ(shown_folder(), "Select target folder for WiFi transfer");
  EXPECT_TRUE(shows(a.path)) << "and still shown under the placeholder";

  start_wifi_service(page_, *app_state_);
  ASSERT_EQ(page_.error, std::nullopt);
  ASSERT_TRUE(url().has_value());
  EXPECT_EQ(upload(*url(), "x.cbz", "X"), 200);
  EXPECT_EQ(platform::testing::read_file(fs::path(a.path) / "x.cbz"), "X");
  // B is the one source still listed, so this shows that the upload did not fall back to it.
  EXPECT_FALSE(fs::exists(fs::path(b.path) / "x.cbz"));
}

TEST_F(WifiPageTest, AFailedStartShowsTheServiceTextUntilAGoodStartClearsIt) {
  const Source a = store("A", SourceType::Local);
  load_local_sources(page_, *app_state_);
  // Started behind the page's back, so that the page's own start fails. The guard is a temporary
  // that goes at the end of the statement; a named one would still hold the lock that
  // start_wifi_service needs.
  ASSERT_TRUE((*app_state_->wifi_transfer().lock())->start(fs::path(a.path)).has_value());
  start_wifi_service(page_, *app_state_);
  EXPECT_EQ(page_.error, "Failed to start service: Service already running");

  stop_wifi_service(*app_state_);
  EXPECT_FALSE(read_wifi_snapshot(*app_state_).running);
  EXPECT_EQ(page_.error, "Failed to start service: Service already running") << "stop keeps it";
  start_wifi_service(page_, *app_state_);
  EXPECT_EQ(page_.error, std::nullopt);
  const WifiSnapshot running = read_wifi_snapshot(*app_state_);
  EXPECT_TRUE(running.running);
  EXPECT_EQ(running.url, (*app_state_->wifi_transfer().lock())->access_url());
}

TEST_F(WifiPageTest, AnotherFolderChosenWhileRunningWaitsForTheNextStart) {
  const Source a = store("A", SourceType::Local);
  const Source b = store("B", SourceType::Local);
  load_local_sources(page_, *app_state_);
  start_wifi_service(page_, *app_state_);
  ASSERT_TRUE(url().has_value());
  // Set directly, as a choice in the dropdown would. The label follows at once, but the running
  // service keeps the folder it was started with.
  page_.target_folder = b.path;
  EXPECT_EQ(shown_folder(), "B");
  EXPECT_EQ(upload(*url(), "y.cbz", "Y"), 200);
  EXPECT_TRUE(fs::exists(fs::path(a.path) / "y.cbz"));
  EXPECT_FALSE(fs::exists(fs::path(b.path) / "y.cbz"));
}

TEST_F(WifiPageTest, APoisonedLockReadsStoppedRefusesStartAndStillClearsTheHistory) {
  const Source a = store("A", SourceType::Local);
  load_local_sources(page_, *app_state_);
  // Gives the clear below something to remove from the page's own list, which it empties even
  // though the service cannot be reached through the lock.
  page_.history.push_back(UploadRecord::stamped_now("old.cbz", 3, a.path + "/old.cbz"));
  poison(app_state_->wifi_transfer());

  const WifiSnapshot snapshot = read_wifi_snapshot(*app_state_);
  EXPECT_FALSE(snapshot.running);
  EXPECT_EQ(snapshot.url, std::nullopt);
  start_wifi_service(page_, *app_state_);
  EXPECT_EQ(page_.error, "poisoned lock: another task failed inside");
  clear_upload_history(page_, *app_state_);
  EXPECT_TRUE(page_.history.empty());

  auto runtime = platform::runtime::Runtime::create({.worker_threads = 1});
  ASSERT_TRUE(runtime.has_value());
  // The flag records the attempt and not a running listener: it is set although the poisoned lock
  // gives no service to subscribe to.
  start_upload_listener(page_, *app_state_, **runtime, {});
  EXPECT_TRUE(page_.listener_started) << "set, and never tried again";
}

TEST_F(WifiPageTest, AListenerFarBehindWarnsOnceAndTheHistoryEndsWithTheLastHundred) {
  platform::logging::LogCapture log("tolvane_ui=warn");
  std::optional<platform::runtime::BroadcastReceiver<UploadRecord>> events;
  {
    // A service of its own, so that its channel closes when it goes and the listener ends.
    core::services::WifiTransferService service;
    // Subscribed before the first record, since a broadcast receiver does not get what was sent
    // earlier. Of the 150 records the channel keeps the newest 100, so the receiver has missed 50.
    events.emplace(service.subscribe());
    for (int i = 0; i < 150; ++i) service.record_upload(UploadRecord::stamped_now(std::to_string(i), 1, ""));
  }
  int repaints = 0;
  auto runtime = platform::runtime::Runtime::create({.worker_threads = 1});
  ASSERT_TRUE(runtime.has_value());
  // Returns once the listener has read the 100 kept records and then found the channel closed. A
  // service still alive here would keep it waiting forever.
  ASSERT_TRUE((*runtime)
                  ->block_on(run_upload_listener(page_.notify_tx, std::move(*events),
                                                 [&] { ++repaints; }))
                  .has_value());
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             " WARN tolvane_ui::library::wifi: WiFi upload listener lagged by 50"});
  int notices = 0;
  while (page_.notify_rx.try_recv()) ++notices;
  // One notice and one repaint per record received; the lag itself adds neither.
  EXPECT_EQ(notices, 100);
  EXPECT_EQ(repaints, 100);

  {
    // The inner block releases the guard before the page reads the history. The records go to the
    // app state's own service this time, as the earlier one is gone.
    auto service = app_state_->wifi_transfer().lock();
    for (int i = 0; i < 150; ++i) (*service)->record_upload(UploadRecord::stamped_now(std::to_string(i), 1, ""));
  }
  (void)page_.notify_tx.send(UploadNotice{});
  // A single notice brings over the whole history, because it is a signal and the records come
  // from the service. Records "0" to "49" have been pushed out, and the oldest kept comes first.
  drain_upload_notices(page_, *app_state_);
  ASSERT_EQ(page_.history.size(), 100u);
  EXPECT_EQ(page_.history.front().file_name, "50");
  EXPECT_EQ(page_.history.back().file_name, "149");
}

}  // namespace
}  // namespace tolvane::ui::library::wifi
