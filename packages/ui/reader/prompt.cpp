#include "ui/reader/prompt.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/services/password_service.hpp"
#include "ui/texts/ui_text.hpp"
#include "ui/widgets/form_widgets.hpp"
#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/keyboard_focus.hpp"
#include "ui/widgets/row_layout.hpp"
#include "ui/widgets/widget_scope.hpp"

namespace tolvane::ui::reader {

namespace {

constexpr std::string_view kPromptId = "archive-password";
constexpr std::string_view kNamePlaceholder = "%{name}";
constexpr std::string_view kReaderContext = "reader";
constexpr float kMessageSpace = 4;
constexpr float kErrorSpace = 6;
constexpr float kFieldSpace = 10;
constexpr float kSwitchSpace = 8;

std::string prompt_message(std::string_view comic_name) {
  std::string message(texts::ui_text("password_prompt.message").view());
  if (const std::size_t at = message.find(kNamePlaceholder); at != std::string::npos) {
    message.replace(at, kNamePlaceholder.size(), comic_name);
  }
  return message;
}

// The failure as the UI language words it: the service's retry text is the table's.
std::string_view shown_error(std::string_view error) {
  if (error == core::services::kWrongPasswordText) {
    return texts::ui_text("password_prompt.wrong_password").view();
  }
  return error;
}

float error_box_height(std::string_view error, float wrap) {
  return widgets::internal::text_size(error, kPromptErrorSize, wrap).y + 2 * kPromptErrorMarginY;
}

// The previous attempt's failure, wrapped, in its rounded box; without one, the room the retry
// text would take, so that the field and the buttons stay where they are when it comes.
void prompt_error_label(std::optional<std::string_view> error, const theme::ThemePalette& palette) {
  const float width = widgets::available_width();
  const float wrap = std::max(width - 2 * kPromptErrorMarginX, 1.0F);
  const float reserved = error_box_height(shown_error(core::services::kWrongPasswordText), wrap);
  if (!error) {
    // Taken as the box would take it, spacing and all.
    widgets::add_plain_item(widgets::place_item({width, reserved}));
    return;
  }
  const std::string_view text = shown_error(*error);
  const ImRect box = widgets::place_item({width, std::max(reserved, error_box_height(text, wrap))});
  widgets::add_plain_item(box);
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  draw_list->AddRectFilled(box.Min, box.Max, widgets::internal::to_u32(palette.danger_soft),
                           kPromptErrorRounding);
  (void)widgets::internal::paint_wrapped_lines(
      draw_list, {box.Min.x + kPromptErrorMarginX, box.Min.y + kPromptErrorMarginY}, wrap, text,
      kPromptErrorSize, palette.danger);
}

// The switch's label on the left, the switch at the row's end.
void save_to_library_row(bool& save_to_library, const theme::ThemePalette& palette) {
  const texts::UiText label = texts::ui_text("password_prompt.save_to_library");
  const ImVec2 text = widgets::internal::text_size(label.view(), kPromptSwitchLabelSize);
  widgets::RowLayout row(std::max(text.y, widgets::kSwitchHeight),
                         widgets::RowDirection::kLeftToRight, widgets::CrossAlign::kCentre);
  (void)widgets::internal::label(label.view(), kPromptSwitchLabelSize, palette.text);
  row.space(std::max(row.remaining().GetWidth() - widgets::kSwitchWidth -
                         ImGui::GetStyle().ItemSpacing.x,
                     0.0F));
  (void)widgets::switch_toggle(save_to_library, palette);
}

bool enter_pressed() {
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

}  // namespace

PromptResult archive_password_prompt(passwords::PasswordPromptState& state,
                                     const theme::ThemePalette& palette) {
  if (!state.request) return PromptResult::kCancelled;
  std::optional<PromptChoice> choice;
  const widgets::CardStyle style = widgets::modal_card_style(palette);
  widgets::dialog_window(kPromptId, {kPromptMinWidth + 2 * style.margin, 0},
                         [&] { choice = password_prompt_card(state, palette); });
  if (!choice) return PromptResult::kOpen;
  passwords::PasswordPromptRequest request = std::move(*state.request);
  state.request.reset();
  if (*choice == PromptChoice::kCancel) {
    const bool in_reader = request.context == kReaderContext;
    passwords::respond(std::move(request), std::nullopt);
    return in_reader ? PromptResult::kCancelledInReader : PromptResult::kCancelled;
  }
  // Sent as typed: an empty field is an empty password, which the service tries like any other.
  passwords::respond(std::move(request),
                     core::services::PasswordAnswer{state.password, state.save_to_library});
  return PromptResult::kUnlocked;
}

bool library_password_prompt(passwords::PasswordPromptState& state,
                             const theme::ThemePalette& palette) {
  return archive_password_prompt(state, palette) != PromptResult::kOpen;
}

std::optional<PromptChoice> password_prompt_card(passwords::PasswordPromptState& state,
                                                 const theme::ThemePalette& palette) {
  return widgets::modal_card(palette, [&] { return password_prompt_dialog(state, palette); });
}

std::optional<PromptChoice> password_prompt_dialog(passwords::PasswordPromptState& state,
                                                   const theme::ThemePalette& palette) {
  if (!state.request) return std::nullopt;
  const passwords::PasswordPromptRequest& request = *state.request;
  (void)widgets::internal::strong_label(texts::ui_text("password_prompt.title").view(),
                                        kPromptTitleSize, palette.text);
  widgets::add_space(kMessageSpace);
  (void)widgets::internal::wrapped_label(prompt_message(request.comic_name), kPromptMessageSize,
                                         palette.text_secondary);
  widgets::add_space(kErrorSpace);
  prompt_error_label(request.previous_error ? std::optional<std::string_view>(*request.previous_error)
                                            : std::nullopt,
                     palette);
  widgets::add_space(kFieldSpace);
  widgets::field_label(texts::ui_text("password_prompt.password_label").view(), palette);
  // The field has the keyboard whenever nothing else is held: when the dialog shows, and again
  // after a click on the backdrop or the switch, which would otherwise leave it without; not
  // while Tab has given the keyboard focus to another of the dialog's controls.
  if (ImGui::GetActiveID() == 0 && !widgets::keyboard_focus_held()) ImGui::SetKeyboardFocusHere();
  const widgets::Response field = widgets::input_field(
      state.password, texts::ui_text("password_prompt.password_placeholder").view(), true,
      palette);
  const bool submitted = field.lost_focus && enter_pressed();
  widgets::add_space(kSwitchSpace);
  save_to_library_row(state.save_to_library, palette);
  const widgets::DialogButtonClicks clicks = widgets::dialog_buttons(
      texts::ui_text("dialog.cancel").view(), texts::ui_text("password_prompt.unlock").view(),
      widgets::ButtonVariant::kPrimary, true, palette);
  if (clicks.cancel) return PromptChoice::kCancel;
  if (clicks.confirm || submitted) return PromptChoice::kUnlock;
  return std::nullopt;
}

}  // namespace tolvane::ui::reader
