#pragma once

// `WifiTransferPage`: the state of the library window's Wi-Fi transfer page, kept by the library
// view for the whole run, and the page's plain operations on the Wi-Fi transfer service of
// `AppState`: the snapshot a frame draws, start, stop, clear, the history copy and the folder
// list. Drawing is wifi_page_view.hpp.
//
// UI thread only, but for `run_upload_listener`, a task on the runtime that touches no page
// state. Every call takes the service's lock only for its own service call. Logs under
// kWifiPageTarget.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/services/wifi_transfer.hpp"
#include "core/state/app_state.hpp"
#include "domain/entities/source.hpp"
#include "platform/runtime/broadcast.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/runtime.hpp"
#include "ui/scrolling/scroll_state.hpp"
#include "ui/textures/texture.hpp"

namespace tolvane::ui::library::wifi {

inline constexpr std::string_view kWifiPageTarget = "tolvane_ui::library::wifi";

// One message per upload the listener saw.
struct UploadNotice {};

// The QR code's texture, made for one access address and kept while the address stays.
struct QrTexture {
  std::string key;  // "bytes://wifi-qr-{url}.svg"
  textures::TextureHandle texture;  // none when the address does not fit a QR code
  std::uint32_t side = 0;  // modules per side
};

struct WifiTransferPage {
  WifiTransferPage();

  platform::runtime::ChannelSender<UploadNotice> notify_tx;
  platform::runtime::ChannelReceiver<UploadNotice> notify_rx;
  // The local sources, in the repository's order (by name).
  std::vector<domain::entities::Source> local_sources;
  // The service's uploads as last copied, oldest first.
  std::vector<core::services::UploadRecord> history;
  std::optional<std::string> target_folder;
  // The last start's failure.
  std::optional<std::string> error;
  // The library revision `local_sources` was loaded at; none before the first load.
  std::optional<std::uint64_t> sources_revision;
  bool listener_started = false;
  std::optional<QrTexture> qr;
  scrolling::ScrollState scroll;
  scrolling::ScrollState history_scroll;

  // The service's uploads, or nothing when its lock is poisoned.
  void refresh_history(const core::state::AppState& app_state);

 private:
  explicit WifiTransferPage(std::pair<platform::runtime::ChannelSender<UploadNotice>,
                                      platform::runtime::ChannelReceiver<UploadNotice>>
                                channel);
};

// What a frame shows of the service: a poisoned lock reads as stopped with no address.
struct WifiSnapshot {
  bool running = false;
  std::optional<std::string> url;
};

// "{x} {unit}" with two decimals, x in B, KB, MB or GB (the largest), 1024 to the next.
[[nodiscard]] std::string format_upload_size(std::uint64_t bytes);

// Sets `listener_started` and, unless the service's lock is poisoned, spawns the listener on a
// new receiver; once per page.
void start_upload_listener(WifiTransferPage& page, const core::state::AppState& app_state,
                           platform::runtime::Runtime& runtime,
                           std::function<void()> request_repaint);

// Until the event channel closes: each upload sends one notice and asks for a repaint; a lag is
// logged at warn level. Waits at most 500 ms per receive.
platform::runtime::Task<void> run_upload_listener(
    platform::runtime::ChannelSender<UploadNotice> notify_tx,
    platform::runtime::BroadcastReceiver<core::services::UploadRecord> events,
    std::function<void()> request_repaint);

// One `refresh_history` per notice queued, without waiting.
void drain_upload_notices(WifiTransferPage& page, const core::state::AppState& app_state);

// Loads the local sources unless they were loaded at the library's current revision, then
// defaults the target folder to the first.
// A repository failure gives no sources.
void load_local_sources(WifiTransferPage& page, const core::state::AppState& app_state);

// What the title bar's refresh does: the sources load again this frame, and the history.
void refresh_wifi_page(WifiTransferPage& page, const core::state::AppState& app_state);

[[nodiscard]] WifiSnapshot read_wifi_snapshot(const core::state::AppState& app_state);

// The start button: the no-folder text, the poisoned-lock text or the service's failure into
// `error`; success clears it and copies the history.
void start_wifi_service(WifiTransferPage& page, const core::state::AppState& app_state);
// Stops the service unless its lock is poisoned; the page keeps its error and history.
void stop_wifi_service(const core::state::AppState& app_state);
// Empties the service's list (unless its lock is poisoned) and the page's.
void clear_upload_history(WifiTransferPage& page, const core::state::AppState& app_state);

}  // namespace tolvane::ui::library::wifi
