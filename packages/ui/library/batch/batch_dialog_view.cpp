/*
 * Draws the dialog anew each frame from the state in `BatchUpscaleDialog`: header, then one of two
 * steps, then the error lines. The widgets write straight into that state, and each step returns
 * an outcome that travels up through `batch_dialog_body` and the modal card to the page. Order
 * matters within a frame: what is drawn later already sees what an earlier widget changed, while a
 * step change from the bottom buttons shows in the next frame.
 */
#include "ui/library/batch/batch_dialog_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "ui/style/apply_theme_palette.hpp"
#include "ui/texts/ui_text.hpp"
#include "ui/texts/upscale_strategy_labels.hpp"
#include "ui/widgets/dropdown.hpp"
#include "ui/widgets/form_widgets.hpp"
#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/row_layout.hpp"
#include "ui/widgets/scroll_area.hpp"
#include "ui/widgets/shared_widgets.hpp"

namespace tolvane::ui::library::batch {
namespace {

using domain::entities::UpscaleStrategy;
using texts::ui_text;
using widgets::CrossAlign;
using widgets::RowDirection;
using widgets::RowLayout;

constexpr float kTitleSize = 16;
constexpr float kHeaderGap = 10;
constexpr float kSmallGap = 4;
constexpr float kSectionGap = 6;
constexpr float kCountSize = 12;
constexpr float kNoteSize = 12.5F;
constexpr float kHintSize = 12;
constexpr float kFolderRowHeight = 32;
constexpr std::string_view kFolderButtonLabel = "\u2026";

// Whether the header's close button was clicked.
bool dialog_header(BatchUpscaleDialog& dialog, const theme::ThemePalette& palette) {
  // The taller of the icon button and the smallest control size, so the row does not change height
  // between the step with a back button and the one without.
  const float height = std::max(widgets::icon_button_size().y, style::kMinControlSize);
  RowLayout row(height, RowDirection::kLeftToRight, CrossAlign::kCentre);
  // The step is tested first, so at step 1 the button is not even drawn.
  if (dialog.step == BatchDialogStep::kOptions &&
      widgets::icon_button("arrow-left", ui_text("dialog.back"), palette).clicked) {
    // The body picks the step after the header has run, so step 1 is drawn in this same frame.
    dialog.step = BatchDialogStep::kChooseComics;
  }
  (void)widgets::internal::strong_label(ui_text("batch_upscale.create_job"), kTitleSize,
                                        palette.text);
  // A second row over the width that is left, filled from the right, puts the close button at the
  // card's edge.
  RowLayout right(row.remaining(), RowDirection::kRightToLeft, CrossAlign::kCentre);
  return widgets::dialog_close_button(palette);
}

// The rows of the listed choices that the area shows; the content as tall as all of them.
void choice_rows(BatchUpscaleDialog& dialog, const std::vector<std::size_t>& listed,
                 float row_step, const theme::ThemePalette& palette) {
  const float top = ImGui::GetCursorPosY();
  const float offset = dialog.scroll.offset();
  const float viewport = ImGui::GetWindowHeight();
  // Only rows in view are laid out. With a step of 30, an offset of 100 and a viewport of 320,
  // `first` is 3 and `last` is 14 + 1, so rows 3 to 14 are drawn, one spare included. The clamp to
  // 0 matters because a negative float must not be cast to an unsigned type. An offset past the
  // end of a shortened list gives `first` >= `last`, and nothing is drawn.
  const auto first = static_cast<std::size_t>(std::max(0.0F, std::floor(offset / row_step)));
  const std::size_t last = std::min(
      listed.size(), static_cast<std::size_t>(std::ceil((offset + viewport) / row_step)) + 1);
  for (std::size_t row = first; row < last; ++row) {
    const core::services::BatchJobChoice& choice = dialog.choices[listed[row]];
    ImGui::SetCursorPosY(top + static_cast<float>(row) * row_step);
    // The ID is the position in `choices`, not the row, so a checkbox keeps its identity when the
    // search moves it, and equal labels do not clash.
    ImGui::PushID(static_cast<int>(listed[row]));
    // `selected_ids` is what counts; the bool is a copy for the widget, written back only on a
    // change. Ticks go by comic ID and so outlast a search that hides the row.
    bool ticked = dialog.selected_ids.contains(choice.comic_id);
    if (widgets::checkbox_row(ticked, choice_label(choice), palette).changed) {
      if (ticked) {
        dialog.selected_ids.insert(choice.comic_id);
      } else {
        dialog.selected_ids.erase(choice.comic_id);
      }
    }
    ImGui::PopID();
  }
  // Ends at the bottom of the whole list, drawn or not, so the scroll range covers every row. 200
  // rows with a step of 30 and a spacing of 4 end at 5996, the `content` height of
  // `choose_comics_step`.
  ImGui::SetCursorPosY(top + static_cast<float>(listed.size()) * row_step -
                       ImGui::GetStyle().ItemSpacing.y);
}

// The search field comes before the list, so a typed letter filters in the same frame. The count
// is drawn before the rows and follows a tick one frame later; it includes ticked comics the
// search hides.
BatchDialogOutcome choose_comics_step(BatchUpscaleDialog& dialog,
                                      const theme::ThemePalette& palette) {
  (void)widgets::input_field(dialog.search_text, ui_text("batch_upscale.search_comics"), false,
                             palette);
  widgets::add_space(kSmallGap);
  (void)widgets::internal::label(
      texts::ui_text_count("batch_upscale.selected_count", dialog.selected_ids.size()),
      kCountSize, palette.text_muted);
  widgets::add_space(kSmallGap);

  const std::vector<std::size_t>& listed = listed_choices(dialog);
  if (!listed.empty()) {
    // Must be the same step that `choice_rows` places rows by, hence passed on to it.
    const float row_step = widgets::kCheckboxRowHeight + ImGui::GetStyle().ItemSpacing.y;
    const float content = static_cast<float>(listed.size()) * row_step -
                          ImGui::GetStyle().ItemSpacing.y;
    // A short list takes just its own height: 5 rows with a step of 30 and a spacing of 4 need
    // 146. Longer ones stop at the maximum and scroll.
    const float height = std::min(content, kChoiceListMaxHeight);
    (void)widgets::scroll_area("batch-choices", {0, height}, dialog.scroll, palette,
                               [&] { choice_rows(dialog, listed, row_step, palette); });
  }

  const widgets::DialogButtonClicks clicks =
      widgets::dialog_buttons(ui_text("dialog.cancel"), ui_text("dialog.next"),
                              widgets::ButtonVariant::kPrimary, !dialog.selected_ids.empty(),
                              palette);
  if (clicks.cancel) return BatchDialogOutcome::closed();
  // Ticks and search text stay in the dialog, so coming back from the options finds them as they
  // were.
  if (clicks.confirm) dialog.step = BatchDialogStep::kOptions;
  return BatchDialogOutcome::open();
}

void strategy_row(BatchUpscaleDialog& dialog, const BatchDialogContext& context,
                  const theme::ThemePalette& palette) {
  widgets::field_label(ui_text("batch_upscale.strategy"), palette);
  std::vector<widgets::DropdownOption<UpscaleStrategy>> options;
  for (auto& [strategy, label] : texts::all_upscale_strategy_labels()) {
    options.push_back({strategy, std::move(label)});
  }
  // Stands in when the context has no place for an open menu. It dies with this call and could not
  // keep a menu open between frames, so the menu window is passed as null in that case too.
  std::optional<widgets::PopupMenu> no_menu;
  std::optional<widgets::PopupMenu>& open_menu =
      context.open_menu != nullptr ? *context.open_menu : no_menu;
  RowLayout row(std::max(widgets::kActionMinHeight, style::kMinControlSize),
                RowDirection::kLeftToRight, CrossAlign::kCentre);
  widgets::dropdown(context.open_menu != nullptr ? context.menu_window : nullptr, open_menu,
                    kStrategyDropdownId, texts::upscale_strategy_label(dialog.strategy),
                    dialog.strategy, options);
}

void output_folder_row(BatchUpscaleDialog& dialog, const BatchDialogContext& context,
                       const theme::ThemePalette& palette) {
  const ImVec2 button = widgets::action_button_size(kFolderButtonLabel);
  RowLayout row(std::max(kFolderRowHeight, button.y), RowDirection::kLeftToRight,
                CrossAlign::kCentre);
  // The picker button keeps its whole width inside the row.
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // What the button and its gap leave, with at least `kFolderFieldInset` kept free. In a row of
  // 500, a button of 36 with a spacing of 8 needs 44 and the field gets 456; a button of 30 needs
  // 38, so the inset of 42 applies and the field gets 458.
  const float field_width =
      std::max(0.0F, row.rect().GetWidth() - std::max(kFolderFieldInset, button.x + spacing));
  {
    // The field has a row of its own, bounded to its width. The block ends that row before the
    // outer one goes on, and `space` then moves the outer row past it.
    RowLayout field({row.rect().Min, {row.rect().Min.x + field_width, row.rect().Max.y}},
                    RowDirection::kLeftToRight, CrossAlign::kCentre);
    (void)widgets::input_field(dialog.custom_output_root,
                               ui_text("batch_upscale.output_root_label"), false, palette);
  }
  row.space(field_width);
  if (widgets::action_button(kFolderButtonLabel, widgets::ButtonVariant::kSecondary, palette)
          .clicked &&
      context.pick_folder) {
    apply_folder_choice(dialog, context.pick_folder());
  }
}

BatchDialogOutcome options_step(BatchUpscaleDialog& dialog, const BatchDialogContext& context,
                                const theme::ThemePalette& palette) {
  strategy_row(dialog, context, palette);
  widgets::add_space(kSectionGap);
  // A remote comic makes the folder compulsory, so the switch is left out and the folder row shown
  // regardless. `use_custom_output` keeps its value meanwhile and applies again once no remote
  // comic is selected.
  const bool remote = remote_selected(dialog);
  if (!remote) {
    (void)widgets::checkbox_row(dialog.use_custom_output,
                                ui_text("batch_upscale.output_custom_toggle"), palette);
  }
  if (remote || dialog.use_custom_output) {
    widgets::add_space(kSmallGap);
    widgets::field_label(ui_text("batch_upscale.output_root_label"), palette);
    output_folder_row(dialog, context, palette);
    // Tested after the field is drawn, so the warning goes in the frame in which the first
    // character is typed.
    if (remote && dialog.custom_output_root.empty()) {
      widgets::add_space(kSmallGap);
      (void)widgets::internal::wrapped_label(ui_text("batch_upscale.output_remote_required"),
                                             kNoteSize, palette.warning);
    }
  }
  widgets::add_space(kSectionGap);
  (void)widgets::internal::wrapped_label(ui_text("batch_upscale.output_hint"), kHintSize,
                                         palette.text_muted);

  // The cancel slot carries "back" here: it returns to step 1 and does not close the dialog.
  const widgets::DialogButtonClicks clicks = widgets::dialog_buttons(
      ui_text("dialog.back"), ui_text("batch_upscale.create_job"),
      widgets::ButtonVariant::kPrimary, can_create(dialog), palette);
  if (clicks.cancel) dialog.step = BatchDialogStep::kChooseComics;
  // When no job could be made this reports kOpen with `error_text` set, and the body, which draws
  // the errors after the step, shows them in this frame.
  if (clicks.confirm) return create_batch_jobs(dialog, context.service);
  return BatchDialogOutcome::open();
}

}  // namespace

std::function<platform::dialogs::FolderChoice()> blocking_folder_picker(
    std::shared_ptr<platform::dialogs::FileDialogs> dialogs,
    std::shared_ptr<platform::runtime::Runtime> runtime) {
  // The function shares ownership of both objects, so they live as long as it is kept.
  return [dialogs = std::move(dialogs),
          runtime = std::move(runtime)]() -> platform::dialogs::FolderChoice {
    if (!dialogs || !runtime) return std::unexpected(std::string("no folder picker"));
    auto answer =
        runtime->block_on(dialogs->pick_folder(std::string(ui_text("file_chooser.batch_output").view())));
    // Only the message of the error goes on, as `FolderChoice` carries its failure as a string.
    if (!answer) return std::unexpected(std::move(answer.error().message));
    return std::move(*answer);
  };
}

BatchDialogOutcome show_batch_upscale_dialog(BatchUpscaleDialog& dialog,
                                             const BatchDialogContext& context,
                                             const theme::ThemePalette& palette) {
  return widgets::show_modal_dialog(kBatchDialogId, kBatchDialogWidth, widgets::kModalCardMargin,
                                    palette,
                                    [&] { return batch_dialog_body(dialog, context, palette); });
}

BatchDialogOutcome batch_dialog_body(BatchUpscaleDialog& dialog, const BatchDialogContext& context,
                                     const theme::ThemePalette& palette) {
  // The click is read first but returned last, so the step and the errors are still drawn in the
  // closing frame.
  const bool closed = dialog_header(dialog, palette);
  widgets::add_space(kHeaderGap);
  BatchDialogOutcome outcome = dialog.step == BatchDialogStep::kChooseComics
                                   ? choose_comics_step(dialog, palette)
                                   : options_step(dialog, context, palette);
  if (dialog.error_text) {
    widgets::add_space(kSectionGap);
    // One failure a line, each wrapped on its own.
    std::string_view rest = *dialog.error_text;
    while (true) {
      const std::size_t stop = rest.find('\n');
      (void)widgets::internal::wrapped_label(rest.substr(0, stop), kNoteSize, palette.danger);
      // The last line has no newline after it. The loop must end before `remove_prefix`, where
      // npos + 1 would wrap to 0 and repeat the same line forever.
      if (stop == std::string_view::npos) break;
      rest.remove_prefix(stop + 1);
    }
  }
  if (closed) return BatchDialogOutcome::closed();
  return outcome;
}

}  // namespace tolvane::ui::library::batch
