#pragma once

// The remote-source wizard's two dialogs, drawn over the sources page: the connection form (the
// server, the credentials, the port and a connection test that must succeed before the user may
// go on) and the folder chooser (the server's folders, one of which becomes the source). Each
// edits the page's record in place and reports one outcome a frame; neither calls a service nor
// starts a task: the page acts on the outcome (sources_page.hpp). Every text they show beyond
// their own labels (a failed test, a listing error, a failed add) comes from the tasks and the
// address builders, which redact connection texts.
//
// UI thread, inside a frame with a widget scope open.

#include <string_view>

#include "core/services/source_service.hpp"
#include "domain/entities/source.hpp"
#include "ui/library/sources/sources_page.hpp"
#include "ui/library/sources/sources_tasks.hpp"
#include "ui/scrolling/scroll_state.hpp"
#include "ui/theme/theme_palette.hpp"

namespace tolvane::ui::library::sources {

inline constexpr std::string_view kRemoteFormDialogId = "add-remote-source";
inline constexpr std::string_view kRemoteFolderDialogId = "remote-folder-browser";
inline constexpr float kRemoteFormWidth = 400;
inline constexpr float kRemoteFolderWidth = 430;

// The folder list's height: its rows', at most kFolderListMaxHeight, and once it scrolls at
// least kFolderListMinScrolledHeight even where the window leaves less.
inline constexpr float kFolderListMaxHeight = 360;
inline constexpr float kFolderListMinScrolledHeight = 260;
// A folder row, and the open button's column to its right.
inline constexpr float kFolderRowHeight = 32;
inline constexpr float kFolderOpenColumn = 34;

// "SMB", "WebDAV" or "FTP": the kind's name in the form's title.
[[nodiscard]] std::string_view remote_kind_name(domain::entities::SourceType kind);

// The form's body, 400 wide: title row, the kind's fields, the test's status line and the footer
// (Next only after a succeeded test of the unchanged form, Test while none runs, Cancel). An edit
// of any field or of the check box forgets the test's result.
FormOutcome show_remote_source_form(RemoteSourceForm& form, const theme::ThemePalette& palette);

// The chooser's body, 430 wide: title row, the folder shown ("/" at the server root), the list
// and the footer (Select, Back, Cancel). `scroll` is the list's, kept by the page.
BrowserOutcome show_remote_folder_dialog(RemoteFolderBrowser& browser,
                                         scrolling::ScrollState& scroll,
                                         const theme::ThemePalette& palette);

// The chooser's list area: loading, the error with its refresh button, the folders, or the text
// of an empty folder, in a scroll area sized from its rows. A click on a row marks it (the
// dialog does that itself); `outcome` takes Refresh or Open.
void remote_folder_list(RemoteFolderBrowser& browser, scrolling::ScrollState& scroll,
                        const theme::ThemePalette& palette, BrowserOutcome& outcome);

// One folder: a pressable row that a click marks and a double click marks and opens, and the
// open button beside it.
void remote_folder_row(const RemoteFolderEntry& entry, RemoteFolderBrowser& browser,
                       const theme::ThemePalette& palette, BrowserOutcome& outcome);

// Each body in its modal dialog on the dialog card.
FormOutcome show_remote_source_form_dialog(RemoteSourceForm& form,
                                           const theme::ThemePalette& palette);
BrowserOutcome show_remote_folder_browser_dialog(RemoteFolderBrowser& browser,
                                                 scrolling::ScrollState& scroll,
                                                 const theme::ThemePalette& palette);

// The dialog of the wizard's open step, if any, with its outcome applied to the page in the same
// frame (`apply_form_outcome`, `apply_browser_outcome`).
void show_remote_source_wizard(SourcesPage& page, const core::services::SourceService& service,
                               SourcesTasks& tasks, const theme::ThemePalette& palette);

}  // namespace tolvane::ui::library::sources
