#pragma once

// The batch job dialog as drawn each frame: a modal card over the batch page, in two steps. Step
// 1 picks comics from the library by a search (only the rows in view are laid out); step 2 takes
// the strategy and, when needed, the output folder, and creates the jobs.
//
// UI thread, inside a frame with a widget scope open. The folder picker blocks the frame until
// the user has answered it.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/services/batch_upscale_service.hpp"
#include "platform/dialogs/file_dialogs.hpp"
#include "platform/runtime/runtime.hpp"
#include "ui/library/batch/batch_dialog.hpp"
#include "ui/theme/theme_palette.hpp"
#include "ui/widgets/popup_menu.hpp"

namespace tolvane::ui::library::batch {

inline constexpr std::string_view kBatchDialogId = "create-batch-upscale";
inline constexpr std::string_view kStrategyDropdownId = "batch-strategy";
inline constexpr float kBatchDialogWidth = 536;
inline constexpr float kChoiceListMaxHeight = 320;
// The output folder's field leaves this much of the row to the picker button.
inline constexpr float kFolderFieldInset = 42;

// What a frame of the dialog reaches besides its state.
struct BatchDialogContext {
  // Where the jobs are created.
  const core::services::BatchUpscaleService& service;
  // Shows the folder picker and waits for the answer; none: the button does nothing.
  std::function<platform::dialogs::FolderChoice()> pick_folder;
  // The strategy dropdown's menu window (none: ImGui's combo box) and its open menu.
  widgets::MenuWindow menu_window = nullptr;
  std::optional<widgets::PopupMenu>* open_menu = nullptr;
};

// The picker of `dialogs` awaited on `runtime` from the calling thread (the UI thread, which a
// worker may not be); an error when either is missing.
[[nodiscard]] std::function<platform::dialogs::FolderChoice()> blocking_folder_picker(
    std::shared_ptr<platform::dialogs::FileDialogs> dialogs,
    std::shared_ptr<platform::runtime::Runtime> runtime);

// One frame of the dialog in its modal card, 536 wide; what it reports.
[[nodiscard]] BatchDialogOutcome show_batch_upscale_dialog(BatchUpscaleDialog& dialog,
                                                           const BatchDialogContext& context,
                                                           const theme::ThemePalette& palette);

// The card's content alone: header, the current step, the error text.
[[nodiscard]] BatchDialogOutcome batch_dialog_body(BatchUpscaleDialog& dialog,
                                                   const BatchDialogContext& context,
                                                   const theme::ThemePalette& palette);

}  // namespace tolvane::ui::library::batch
