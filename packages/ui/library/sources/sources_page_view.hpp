#pragma once

// The file sources page as drawn each frame: the first load, the page's events applied, the title
// bar with scan-all and the add-source menu, the scan-all banner, and the source cards with each
// source's buttons (or the empty state). The wizard's dialogs are drawn over it while its form or
// browser is open.
//
// UI thread, inside the library window's page card, with a widget scope open.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/app_state.hpp"
#include "platform/runtime/runtime.hpp"
#include "ui/library/library_frame.hpp"
#include "ui/library/sources/sources_page.hpp"
#include "ui/library/sources/sources_tasks.hpp"
#include "ui/theme/theme_palette.hpp"
#include "ui/widgets/popup_menu.hpp"

namespace tolvane::ui::library::sources {

// The key of the hover text of a card's open-folder button.
inline constexpr std::string_view kOpenFolderTooltipKey = "actions.open";
// The toolkit menu's button, a sign the same in every language.
inline constexpr std::string_view kToolkitAddSourceLabel = "＋";

// One frame of the page. `open_menu` keeps the add-source menu shown between frames.
void show_sources_page(SourcesPage& page, const LibraryFrame& frame,
                       const std::shared_ptr<core::state::AppState>& app_state,
                       const std::shared_ptr<platform::runtime::Runtime>& runtime,
                       const theme::ThemePalette& palette,
                       std::optional<widgets::PopupMenu>& open_menu);

// The right area of the title bar after the window buttons: scan-all, then the add-source
// control.
void sources_title_actions(SourcesPage& page, SourcesTasks& tasks, widgets::MenuWindow window,
                           std::optional<widgets::PopupMenu>& open_menu,
                           const theme::ThemePalette& palette);

// Takes the menu's queued picks, then draws the add-source button: the menu in `window`, or,
// without one, the toolkit's menu button applying its choice in the same frame.
void show_add_source_dropdown(SourcesPage& page, SourcesTasks& tasks, widgets::MenuWindow window,
                              std::optional<widgets::PopupMenu>& open_menu,
                              const theme::ThemePalette& palette);

// A spinner and the text of "actions.scan_all", while a scan of all sources runs.
void scan_all_banner(const theme::ThemePalette& palette);

// The page's notices in the UI language: a card's scan notice; the failed sources of a scan of
// all (their count and names); a refused add, none for a dismissed picker; a folder that did not
// open.
[[nodiscard]] std::string scan_notice_text(const ScanNotice& notice);
// The card's lines of what a scan passed over: "{} files could not be read", "{} archives hold
// no pages", "{} covers could not be saved: {}", those whose count is not 0.
[[nodiscard]] std::vector<std::string> scan_report_lines(const core::services::ScanReport& report);
// The entries listed in the report, one a line ("{name}: {cause}" for one not read, the name for
// an archive without pages); none when it lists none.
[[nodiscard]] std::optional<std::string> scan_report_details(
    const core::services::ScanReport& report);
[[nodiscard]] std::string scan_all_notice_text(
    const std::vector<core::services::SourceScanFailure>& failures);
[[nodiscard]] std::optional<std::string> add_refusal_text(
    const core::services::AddSourceFailure& refusal);
[[nodiscard]] std::string open_failure_text(const platform::process::OpenFolderError& error);

// One card's buttons, right to left: delete (disabled while the source is rescanned or
// removed), "Open" for a local folder (with why it did not open, left of it), then refresh, or a
// spinner while that work runs.
void source_row_actions(SourcesPage& page, const domain::entities::Source& source,
                        SourcesTasks& tasks, const theme::ThemePalette& palette);

}  // namespace tolvane::ui::library::sources
