#pragma once

// The page menu's actions: saving a page's image to a file the user picks, bookmarking the page
// and making it the comic's cover. `ReaderView::handle_page_menu_action` starts them for the
// pending page; each runs as a task of the reader's runtime, owns copies of what it uses and
// answers (if at all) through the reader's channel, so a reader closed meanwhile only misses the
// answer. Files and rows a task wrote stay.
//
// Failures are logged as warnings under kActionsTarget; only saving tells the user, through the
// reader notice.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/state/app_state.hpp"
#include "platform/dialogs/file_dialogs.hpp"
#include "platform/runtime/task.hpp"
#include "ui/reader/reader_events.hpp"

namespace tolvane::ui::reader {

inline constexpr std::string_view kActionsTarget = "tolvane_ui::reader::actions";

// The file name the save dialog suggests for page `uri`: what follows its last "/" or "\", or
// "image.jpg" when nothing does.
[[nodiscard]] std::string default_save_name(std::string_view uri);

// The save dialog's one filter for `file_name`: "{ext} images" listing ext, the part after the
// name's last "." (the whole name when it has none).
[[nodiscard]] platform::dialogs::FileFilter save_filter(std::string_view file_name);

// Asks for a target file (suggesting `default_name`), then writes the page's bytes, unchanged,
// over it atomically: a failed write leaves a file that was there as it was. A cancelled dialog
// ends the task silently; otherwise the notice says "Image saved to {path}" or "Failed to save
// image.".
platform::runtime::Task<void> save_image_task(ReaderTaskContext context, std::string page_uri,
                                              std::string default_name);

// Bookmarks the page in `chapter`; `BookmarksChanged` for a new or already stored bookmark, and
// the notice "Bookmark added: page {n}" with its number `page_number` (from 1).
platform::runtime::Task<void> add_bookmark_task(ReaderTaskContext context, std::string comic_id,
                                                std::string chapter, std::string page_uri,
                                                std::int32_t page_number);

// Makes the page the comic's cover; tells the reader nothing.
platform::runtime::Task<void> set_cover_task(std::shared_ptr<core::state::AppState> app_state,
                                             std::string comic_id, std::string page_uri);

// Deletes the bookmark; `BookmarksChanged` only when one was deleted.
platform::runtime::Task<void> delete_bookmark_task(ReaderTaskContext context,
                                                   std::string bookmark_id);

}  // namespace tolvane::ui::reader
