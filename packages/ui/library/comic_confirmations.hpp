#pragma once

// The two alerts that confirm a comic card's destructive actions: deleting the comic's files
// ("delete-comic") and removing it from the library ("remove-comic"). Each is a modal dialog on
// the library pages' card over the dimmed window; only its own buttons close it, Escape and
// clicks outside it do nothing. The alerts keep no state: the library view shows one in every
// frame while its pending id is set and acts on the clicks it reports.
//
// UI thread, inside a frame with a widget scope open.

#include <string_view>

#include "ui/theme/theme_palette.hpp"
#include "ui/widgets/form_widgets.hpp"

namespace tolvane::ui::library {

inline constexpr std::string_view kDeleteComicDialogId = "delete-comic";
inline constexpr std::string_view kRemoveComicDialogId = "remove-comic";
inline constexpr float kConfirmBodyWidth = 300;

// A body, 300 wide: the header with its icon and title, the message, cancel and the destructive
// confirm button. The clicks of this frame, at most one of them.
using ConfirmBody = widgets::DialogButtonClicks (*)(const theme::ThemePalette& palette);
widgets::DialogButtonClicks confirm_delete_comic(const theme::ThemePalette& palette);
widgets::DialogButtonClicks confirm_remove_comic(const theme::ThemePalette& palette);

// `body` in the modal dialog `id` on the dialog card; the body's clicks.
widgets::DialogButtonClicks confirm_dialog_frame(std::string_view id, ConfirmBody body,
                                                 const theme::ThemePalette& palette);

}  // namespace tolvane::ui::library
