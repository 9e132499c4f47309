/*
 * Carries the page's requests to the Wi-Fi transfer service and copies the service's answers into
 * page state. Uploads come the other way: a runtime task receives them from the service's
 * broadcast, queues an empty notice and asks for a repaint, and the UI thread then drains the
 * queue and copies the upload list into `history`. The folder list is cached by library revision,
 * and clearing that revision is how a refresh forces a reload.
 */
#include "ui/library/wifi/wifi_page.hpp"

#include <chrono>
#include <variant>

#include <fmt/format.h>

#include "platform/logging/log.hpp"
#include "platform/text/path_text.hpp"
#include "platform/threads/poisoning_mutex.hpp"
#include "ui/texts/ui_text.hpp"

namespace tolvane::ui::library::wifi {
namespace {

using core::services::UploadRecord;
using domain::entities::SourceType;
namespace runtime = platform::runtime;

constexpr std::chrono::milliseconds kListenerWait{500};

}  // namespace

// Delegates so that one channel is made and both of its ends can be moved out of the same pair
// into the two members.
WifiTransferPage::WifiTransferPage() : WifiTransferPage(runtime::make_channel<UploadNotice>()) {}

WifiTransferPage::WifiTransferPage(
    std::pair<runtime::ChannelSender<UploadNotice>, runtime::ChannelReceiver<UploadNotice>> channel)
    : notify_tx(std::move(channel.first)), notify_rx(std::move(channel.second)) {}

void WifiTransferPage::refresh_history(const core::state::AppState& app_state) {
  auto service = app_state.wifi_transfer().lock();
  history = service ? (*service)->uploads() : std::vector<UploadRecord>{};
}

// Whole bytes are divided by 1024 until below it or at GB: 1536 gives "1.50 KB", and 5 x 1024^4
// stays in GB as "5120.00 GB". The unit is picked before rounding, so 1048575 gives "1024.00 KB".
std::string format_upload_size(std::uint64_t bytes) {
  static constexpr std::string_view kUnits[] = {"B", "KB", "MB", "GB"};
  auto x = static_cast<double>(bytes);
  std::size_t unit = 0;
  if (bytes >= 1024) {
    x /= 1024;
    unit = 1;
    while (x >= 1024 && unit < 3) {
      x /= 1024;
      ++unit;
    }
  }
  return fmt::format("{:.2f} {}", x, kUnits[unit]);
}

void start_upload_listener(WifiTransferPage& page, const core::state::AppState& app_state,
                           runtime::Runtime& runtime, std::function<void()> request_repaint) {
  if (page.listener_started) return;
  page.listener_started = true;
  std::optional<runtime::BroadcastReceiver<UploadRecord>> events;
  if (auto service = app_state.wifi_transfer().lock()) events.emplace((*service)->subscribe());
  // A poisoned lock: the page goes on without a listener, for good.
  if (!events) return;
  (void)runtime.spawn(
      run_upload_listener(page.notify_tx, std::move(*events), std::move(request_repaint)));
}

// The parameters are taken by value because they live on in the coroutine's frame after the caller
// has returned.
runtime::Task<void> run_upload_listener(runtime::ChannelSender<UploadNotice> notify_tx,
                                        runtime::BroadcastReceiver<UploadRecord> events,
                                        std::function<void()> request_repaint) {
  for (;;) {
    // What is already there is taken without a timer racing the receive.
    std::optional<runtime::BroadcastResult<UploadRecord>> received = events.try_recv();
    if (!received) {
      auto waited = co_await runtime::with_timeout(events.recv(), kListenerWait);
      if (!waited) continue;
      received = std::move(*waited);
    }
    if (std::holds_alternative<runtime::Closed>(*received)) co_return;
    // Skipped uploads get no notice of their own; the next record's notice makes the page copy the
    // service's list afresh.
    if (const auto* lagged = std::get_if<runtime::Lagged>(&*received)) {
      platform::logging::log_warn(kWifiPageTarget, "WiFi upload listener lagged by {}",
                                  lagged->skipped);
      continue;
    }
    // The page reads the whole list again; the record itself is not needed.
    (void)notify_tx.send(UploadNotice{});
    // Asked for after the send, so that the frame it brings finds the notice queued.
    if (request_repaint) request_repaint();
  }
}

void drain_upload_notices(WifiTransferPage& page, const core::state::AppState& app_state) {
  while (page.notify_rx.try_recv()) page.refresh_history(app_state);
}

void load_local_sources(WifiTransferPage& page, const core::state::AppState& app_state) {
  // Read before the load: if the library changes meanwhile, the older revision is stored and the
  // next frame loads again.
  const std::uint64_t revision = app_state.library_revision();
  // An empty optional differs from every number, so the first load and a refresh both pass this
  // test.
  if (page.sources_revision != revision) {
    std::vector<domain::entities::Source> sources =
        app_state.source_service()->source_repo().get_all_without_comic_counts();
    std::erase_if(sources, [](const auto& source) { return source.source_type != SourceType::Local; });
    page.local_sources = std::move(sources);
    page.sources_revision = revision;
  }
  // Fills only an empty choice, so a folder picked by the user outlives reloads. Without local
  // sources it stays empty, and a start then reports the no-folder text.
  if (!page.target_folder && !page.local_sources.empty()) {
    page.target_folder = page.local_sources.front().path;
  }
}

void refresh_wifi_page(WifiTransferPage& page, const core::state::AppState& app_state) {
  page.sources_revision.reset();
  page.refresh_history(app_state);
}

WifiSnapshot read_wifi_snapshot(const core::state::AppState& app_state) {
  // Held until the result is built, so the running flag and the address come from the same moment.
  auto service = app_state.wifi_transfer().lock();
  if (!service) return {};
  return {(*service)->is_running(), (*service)->access_url()};
}

void start_wifi_service(WifiTransferPage& page, const core::state::AppState& app_state) {
  if (!page.target_folder) {
    page.error = std::string(texts::ui_text("wifi_transfer.error.no_folder").view());
    return;
  }
  std::expected<std::string, std::string> started;
  {
    // The inner block lets go of the lock before `refresh_history` below takes it again on this
    // thread.
    auto service = app_state.wifi_transfer().lock();
    if (!service) {
      page.error = std::string(platform::threads::kPoisonedLockText);
      return;
    }
    started = (*service)->start(platform::text::system_path(*page.target_folder));
  }
  if (!started) {
    page.error = fmt::format("{}: {}", texts::ui_text("wifi_transfer.error.start_failed").view(),
                             started.error());
    return;
  }
  page.error.reset();
  page.refresh_history(app_state);
}

void stop_wifi_service(const core::state::AppState& app_state) {
  if (auto service = app_state.wifi_transfer().lock()) (*service)->stop();
}

void clear_upload_history(WifiTransferPage& page, const core::state::AppState& app_state) {
  if (auto service = app_state.wifi_transfer().lock()) (*service)->clear_uploads();
  // Emptied here as well, so the section that handled the click shows the empty text in the same
  // frame.
  page.history.clear();
}

}  // namespace tolvane::ui::library::wifi
