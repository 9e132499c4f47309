#pragma once

// The Wi-Fi transfer page as drawn each frame: the upload listener set up once, the uploads
// announced since the last frame, the title bar with its refresh button, then four cards: the
// target folder, the server's state (start, or the address as text and QR code with copy and
// stop), the instructions and the upload history.
//
// UI thread, inside the library window's page card, with a widget scope open.

#include <memory>
#include <optional>

#include "core/state/app_state.hpp"
#include "platform/runtime/runtime.hpp"
#include "ui/library/library_frame.hpp"
#include "ui/library/wifi/wifi_page.hpp"
#include "ui/theme/theme_palette.hpp"
#include "ui/widgets/popup_menu.hpp"

namespace tolvane::ui::library::wifi {

// One frame of the page. `open_menu` keeps the folder menu shown between frames.
void show_wifi_transfer_page(WifiTransferPage& page, const LibraryFrame& frame,
                             const std::shared_ptr<core::state::AppState>& app_state,
                             const std::shared_ptr<platform::runtime::Runtime>& runtime,
                             const theme::ThemePalette& palette,
                             std::optional<widgets::PopupMenu>& open_menu);

// The title bar's right area after the window buttons: refresh (sources and history).
void wifi_page_actions(WifiTransferPage& page, const core::state::AppState& app_state,
                       const theme::ThemePalette& palette);

// The local time of `at`, "%Y-%m-%d %H:%M".
[[nodiscard]] std::string upload_time_text(std::chrono::system_clock::time_point at);

}  // namespace tolvane::ui::library::wifi
