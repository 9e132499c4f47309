/*
 * Draws the parts that forms and dialogs are built from: titles, fields, switches, status lines,
 * buttons, the dialog window and the card inside it. Most widgets take a rectangle from the
 * layout, register it as an item and paint into the current window's draw list. Clickable ones
 * change the caller's value before painting, so the new state shows in the same frame. A dialog is
 * a pair of windows, a backdrop and the dialog above it, and a card is painted behind its contents
 * once their height is known, which is why its begin and end calls must pair up.
 */
#include "ui/widgets/form_widgets.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <vector>

#include "ui/fonts/font_atlas.hpp"
#include "ui/style/apply_theme_palette.hpp"
#include "ui/texts/ui_text.hpp"
#include "ui/widgets/internal/card_shadow.hpp"
#include "ui/widgets/internal/pressable.hpp"
#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/item_log.hpp"
#include "ui/widgets/keyboard_focus.hpp"
#include "ui/widgets/row_layout.hpp"
#include "ui/widgets/widget_scope.hpp"

namespace tolvane::ui::widgets {
namespace {

using internal::region_disabled;
using internal::to_u32;
using theme::Color32;

// The name of a dialog's backdrop window is the dialog's followed by this.
constexpr std::string_view kBackdropSuffix = "##backdrop";
constexpr Color32 kWhite{255, 255, 255, 255};

constexpr float kEmptyStateTop = 64;
constexpr float kEmptyStateIcon = 48;
constexpr float kEmptyStateGap = 16;
constexpr float kEmptyStateTextSize = 16;
constexpr float kEmptyStateStroke = 1.8F;

constexpr float kSectionTitleSize = 16;
constexpr float kSectionTitleSpace = 8;
constexpr float kFieldLabelSize = 12.5F;
constexpr float kFieldLabelSpace = 2;

constexpr float kAlertSquare = 40;
constexpr float kAlertRounding = 10;
constexpr float kAlertIcon = 20;
constexpr float kAlertStroke = 1.8F;
constexpr float kAlertTitleGap = 4;
constexpr float kAlertTitleSize = 16;

constexpr float kFormTitleSize = 18;
constexpr float kFormSubtitleSize = 13;
constexpr float kFormSubtitleGap = 2;
constexpr float kFormRowSpaceAfter = 6;

constexpr float kSwitchRounding = 9;
constexpr float kKnobRadius = 8.2F;
// The knob's centre lies 9.2 from the switch's end and its radius is 8.2, which leaves a gap of 1.
constexpr float kKnobInset = 9.2F;

constexpr float kCheckBox = 18;
constexpr float kCheckRounding = 5;
constexpr float kCheckIcon = 13;
constexpr float kCheckStroke = 2.6F;
constexpr float kCheckOutline = 1.5F;
constexpr float kCheckOutlineOpacity = 0.7F;
// The box is 18 wide, so the label starts 10 after it.
constexpr float kCheckLabelOffset = 28;
constexpr float kCheckLabelSize = 13;
constexpr float kCheckHighlightGrowX = 6;
constexpr float kCheckHighlightGrowY = 2;
constexpr float kCheckHighlightRounding = 6;

constexpr float kStatusTextSize = 12.5F;
constexpr float kStatusMarginX = 10;
constexpr float kStatusMarginY = 8;
constexpr float kStatusRounding = 8;

constexpr float kDialogButtonsSpaceBefore = 6;
constexpr float kDialogButtonsGap = 4;

constexpr float kCardOutline = 0.5F;
constexpr std::uint8_t kCardOutlineAlpha = 77;
constexpr float kCardShadowOffsetY = 12;
constexpr float kDialogCardRounding = 20;
constexpr float kCardShadowBlur = 48;
// The dialog card's fills in straight alpha: the renderer premultiplies them to 0x313131 and
// 0xF0F0F0 at alpha 0xF5.
constexpr Color32 kDarkDialogCardFill{0x33, 0x33, 0x33, 0xF5};
// 0xFA is 250, and 250 * 245 / 255 is about 240, which is 0xF0.
constexpr Color32 kLightDialogCardFill{0xFA, 0xFA, 0xFA, 0xF5};

// An outline of `width` drawn inside `rect`.
void stroke_inside(ImDrawList* draw_list, const ImRect& rect, float rounding, Color32 colour,
                   float width) {
  // A stroke is centred on its path, so the path moves in by half the width to keep the outer half
  // within `rect`.
  const float half = width / 2;
  draw_list->AddRect({rect.Min.x + half, rect.Min.y + half}, {rect.Max.x - half, rect.Max.y - half},
                     to_u32(colour), rounding, 0, width);
}

// Whether the window being drawn has the focus: ImGui's window (or one of its children) among
// ImGui's windows, and the platform window among the desktop's (ImGui keeps a text edit active
// when the platform window loses the focus).
bool window_focused() {
  // Without a widget scope there is no platform window to ask, and ImGui's answer alone decides.
  const WidgetScope* scope = current_widget_scope();
  return ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
         (scope == nullptr || scope->window().focused());
}

}  // namespace

void empty_state(std::string_view icon, std::string_view message,
                 const theme::ThemePalette& palette) {
  const float width = available_width();
  // Measured with the same wrap width that paints it below, so the item is as tall as the lines it
  // shows.
  const float text_height = internal::text_size(message, kEmptyStateTextSize, width).y;
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  // With a spacing of 8 and a message 16 tall, the height is 64 + 48 + 8 + 16 + 16 = 152.
  const ImRect rect = place_item(
      {width, kEmptyStateTop + kEmptyStateIcon + spacing + kEmptyStateGap + text_height});
  add_plain_item(rect);
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  const float centre_x = (rect.Min.x + rect.Max.x) / 2;
  const float icon_top = rect.Min.y + kEmptyStateTop;
  draw_icon(draw_list, {IM_FLOOR(centre_x - kEmptyStateIcon / 2), icon_top}, icon,
            palette.text_muted, kEmptyStateIcon, kEmptyStateStroke);
  internal::paint_centred_lines(draw_list, centre_x,
                                icon_top + kEmptyStateIcon + spacing + kEmptyStateGap, width,
                                message, kEmptyStateTextSize, palette.text_muted);
}

void section_title(std::string_view text, const theme::ThemePalette& palette) {
  internal::label(text, kSectionTitleSize, palette.text);
  add_space(kSectionTitleSpace);
}

void field_label(std::string_view text, const theme::ThemePalette& palette) {
  internal::label(text, kFieldLabelSize, palette.text_secondary);
  add_space(kFieldLabelSpace);
}

void alert_header(std::string_view icon, std::string_view title,
                  const theme::ThemePalette& palette) {
  const ImRect square = place_item({kAlertSquare, kAlertSquare});
  add_plain_item(square);
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  draw_list->AddRectFilled(square.Min, square.Max, to_u32(palette.accent_soft), kAlertRounding);
  const ImVec2 centre = square.GetCenter();
  // The icon is placed by its top left corner: 20 wide in a square of 40, it starts 10 in from
  // each side.
  draw_icon(draw_list, {centre.x - kAlertIcon / 2, centre.y - kAlertIcon / 2}, icon,
            palette.accent, kAlertIcon, kAlertStroke);
  add_space(kAlertTitleGap);
  internal::label(title, kAlertTitleSize, palette.text);
}

bool form_row(std::string_view title, std::optional<std::string_view> subtitle,
              const theme::ThemePalette& palette) {
  const ImVec2 title_size = internal::text_size(title, kFormTitleSize);
  // The text column is as wide as the wider line and as tall as both with the gap: a title of 120
  // by 18 over a subtitle of 150 by 13 gives 150 by 33.
  ImVec2 column = title_size;
  ImVec2 subtitle_size;
  if (subtitle) {
    subtitle_size = internal::text_size(*subtitle, kFormSubtitleSize);
    column = {std::max(column.x, subtitle_size.x),
              column.y + kFormSubtitleGap + subtitle_size.y};
  }
  // The row is at least as tall as the close button, also when the title stands alone.
  const float height = std::max({column.y, icon_button_size().y, style::kMinControlSize});
  bool closed = false;
  {
    // Both layouts end with this block, the inner one first, so the space added after it belongs
    // to the surrounding layout again.
    RowLayout row(height, RowDirection::kLeftToRight, CrossAlign::kCentre);
    const ImRect heading = place_item(column);
    add_plain_item(heading);
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    internal::paint_text(draw_list, heading.Min, title, kFormTitleSize, palette.text);
    if (subtitle) {
      internal::paint_text(draw_list, {heading.Min.x, heading.Min.y + title_size.y + kFormSubtitleGap},
                           *subtitle, kFormSubtitleSize, palette.text_muted);
    }
    // Filling what the heading left from the right puts the close button at the row's far end.
    RowLayout right(row.remaining(), RowDirection::kRightToLeft, CrossAlign::kTop);
    closed = dialog_close_button(palette);
  }
  add_space(kFormRowSpaceAfter);
  return closed;
}

bool dialog_close_button(const theme::ThemePalette& palette) {
  return icon_button("x", texts::ui_text("dialog.cancel"), palette).clicked;
}

// The field's frame is painted here, and ImGui's edit runs inside it with its own background,
// border and padding turned off. The edit's state hangs on the address of `text`, so the caller
// must keep the string in one place from frame to frame.
Response input_field(std::string& text, std::string_view hint, bool masked,
                     const theme::ThemePalette& palette) {
  const float width = available_width();
  ImFont* font = internal::font_for(style::TextSizes::kBody);
  // With no frame padding, ImGui's edit is as tall as its font.
  const float edit_height = style::TextSizes::kBody;
  const float inset_x = kFieldMarginX + kFieldOutline;
  const float inset_y = kFieldMarginY + kFieldOutline;
  const ImRect frame = place_item({width, edit_height + 2 * inset_y});
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  draw_list->AddRectFilled(frame.Min, frame.Max, to_u32(palette.panel), kFieldRounding);
  stroke_inside(draw_list, frame, kFieldRounding, palette.border, kFieldOutline);

  fonts::note_text(text);
  fonts::note_text(hint);
  // ImGui needs a terminated string, which a view does not promise.
  const std::string hint_text(hint);
  ImGui::SetCursorScreenPos({frame.Min.x + inset_x, frame.Min.y + inset_y});
  ImGui::PushID(&text);
  ImGui::PushFont(font);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {0, 0});
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32(0, 0, 0, 0));
  // ImGui draws the hint in the disabled text colour.
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, to_u32(palette.text_muted));
  ImGui::SetNextItemWidth(std::max(0.0F, width - 2 * inset_x));
  // Taken inside the pushed id, so it equals the id the edit gets below and the keyboard focus can
  // name the edit before it is drawn.
  const ImGuiID edit_id = ImGui::GetID("##edit");
  // A field in a disabled region stays out of the keyboard focus.
  KeyboardFocus* focus = region_disabled() ? nullptr : installed_keyboard_focus();
  // The keyboard focus came to the field: it edits as if clicked.
  if (focus != nullptr && focus->take_edit(edit_id)) ImGui::SetKeyboardFocusHere();
  const bool changed = ImGui::InputTextWithHint("##edit", hint_text.c_str(), &text,
                                                masked ? ImGuiInputTextFlags_Password : 0);
  if (focus != nullptr) (void)focus->add(edit_id, frame, FocusRole::kTextField);
  ImGui::PopStyleColor(4);
  ImGui::PopStyleVar(2);
  ImGui::PopFont();
  ImGui::PopID();
  Response response = last_item_response(false, changed);
  // Asked while the edit is still ImGui's last item; an item added before this would answer in its
  // place.
  response.has_focus = ImGui::IsItemActive();
  // The accent outline is painted over the border drawn earlier, as whether the edit is active is
  // known only after it has run.
  if (response.has_focus && window_focused()) {
    stroke_inside(draw_list, frame, kFieldRounding, palette.accent, kFieldOutline);
  }
  // The frame, not the edit inside it, is what the layout holds.
  ImGui::SetCursorScreenPos(frame.Min);
  ImGui::ItemSize(frame);
  response.rect = frame;
  // The log names the field by its hint and leaves out the text typed.
  log_item(ItemKind::kTextField, hint, frame, !region_disabled());
  return response;
}

Response switch_toggle(bool& on, const theme::ThemePalette& palette) {
  // The address of `on` is the switch's id, so a press is followed across frames only while the
  // value stays where it is.
  const internal::Pressed pressed = internal::pressable(ImGui::GetID(&on), {kSwitchWidth, kSwitchHeight});
  const ImRect& rect = pressed.rect;
  if (!pressed.visible) return {rect};
  const bool clicked = pressed.clicked;
  // Flipped before painting, so the track and the knob show the new state in the frame of the
  // click.
  if (clicked) on = !on;
  log_item(ItemKind::kSwitch, {}, rect, !region_disabled());
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  draw_list->AddRectFilled(rect.Min, rect.Max, to_u32(on ? palette.accent : palette.border),
                           kSwitchRounding);
  // With the switch's left edge at 100, the knob of a switch that is off is centred at 109.2;
  // switched on, it lies as far from the right edge.
  const float knob_x = on ? rect.Max.x - kKnobInset : rect.Min.x + kKnobInset;
  draw_list->AddCircleFilled({knob_x, (rect.Min.y + rect.Max.y) / 2}, kKnobRadius, to_u32(kWhite));
  return last_item_response(clicked, clicked);
}

Response checkbox_row(bool& on, std::string_view label, const theme::ThemePalette& palette) {
  const internal::Pressed pressed =
      internal::pressable(ImGui::GetID(&on), {available_width(), kCheckboxRowHeight});
  const ImRect& rect = pressed.rect;
  if (!pressed.visible) return {rect};
  const bool clicked = pressed.clicked;
  if (clicked) on = !on;
  log_item(ItemKind::kCheckbox, label, rect, !region_disabled());
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  // The highlight reaches past the row by 6 at the sides and 2 above and below, without taking
  // that room in the layout.
  if (pressed.hovered) {
    draw_list->AddRectFilled({rect.Min.x - kCheckHighlightGrowX, rect.Min.y - kCheckHighlightGrowY},
                             {rect.Max.x + kCheckHighlightGrowX, rect.Max.y + kCheckHighlightGrowY},
                             to_u32(palette.accent_soft), kCheckHighlightRounding);
  }
  const float middle = (rect.Min.y + rect.Max.y) / 2;
  // With the row's middle at 114, the box runs from 105 to 123.
  const ImRect box{{rect.Min.x, middle - kCheckBox / 2}, {rect.Min.x + kCheckBox, middle + kCheckBox / 2}};
  if (on) {
    draw_list->AddRectFilled(box.Min, box.Max, to_u32(palette.accent), kCheckRounding);
    const ImVec2 centre = box.GetCenter();
    draw_icon(draw_list, {centre.x - kCheckIcon / 2, centre.y - kCheckIcon / 2}, "check",
              palette.panel, kCheckIcon, kCheckStroke);
  } else {
    stroke_inside(draw_list, box, kCheckRounding,
                  with_opacity(palette.text_muted, kCheckOutlineOpacity), kCheckOutline);
  }
  const ImVec2 label_size = internal::text_size(label, kCheckLabelSize);
  internal::paint_text(draw_list, {rect.Min.x + kCheckLabelOffset, IM_FLOOR(middle - label_size.y / 2)},
                       label, kCheckLabelSize, palette.text);
  return last_item_response(clicked, clicked);
}

void status_line(std::string_view text, Color32 background, Color32 text_colour) {
  // Failure texts name whole server addresses: they take lines rather than run past the card.
  const float wrap = std::max(1.0F, available_width() - 2 * kStatusMarginX);
  // The background shrinks to the wrapped text: a text measuring 200 by 30 gets 220 by 46.
  // Painting must use the same wrap width, or the lines would not match the background.
  const ImVec2 size = internal::text_size(text, kStatusTextSize, wrap);
  const ImRect rect = place_item({size.x + 2 * kStatusMarginX, size.y + 2 * kStatusMarginY});
  add_plain_item(rect);
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  draw_list->AddRectFilled(rect.Min, rect.Max, to_u32(background), kStatusRounding);
  internal::paint_wrapped_lines(draw_list, {rect.Min.x + kStatusMarginX, rect.Min.y + kStatusMarginY},
                                wrap, text, kStatusTextSize, text_colour);
}

DialogButtonClicks dialog_buttons(std::string_view cancel_label, std::string_view confirm_label,
                                  ButtonVariant confirm_variant, bool confirm_enabled,
                                  const theme::ThemePalette& palette) {
  add_space(kDialogButtonsSpaceBefore);
  const float height =
      std::max(action_button_size(cancel_label).y, action_button_size(confirm_label).y);
  // The row fills from the right, so the confirm button, drawn first, ends up rightmost with the
  // cancel button to its left.
  RowLayout row(height, RowDirection::kRightToLeft, CrossAlign::kCentre);
  DialogButtonClicks clicks;
  // Covers the confirm button alone: ending it before the cancel button keeps the dialog
  // dismissable while confirming is not allowed.
  ImGui::BeginDisabled(!confirm_enabled);
  {
    // Lives just for the confirm button, so the cancel button is drawn without it.
    const PrimaryControl primary;
    clicks.confirm = action_button(confirm_label, confirm_variant, palette).clicked;
  }
  ImGui::EndDisabled();
  add_space(kDialogButtonsGap);
  clicks.cancel = action_button(cancel_label, ButtonVariant::kSecondary, palette).clicked;
  return clicks;
}

// Draws the dialog `id` over its backdrop and runs `contents` inside it; called in each frame in
// which the dialog shows. An axis of `size` that is zero or less fits the contents, and a positive
// one is fixed.
void dialog_window(std::string_view id, ImVec2 size, const std::function<void()>& contents) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const std::string name(id);
  // `dialog_window_shown` finds open dialogs by this suffix, so the two must agree on it.
  const std::string backdrop_name = name + std::string(kBackdropSuffix);
  constexpr ImGuiWindowFlags kBare = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_NoSavedSettings |
                                     ImGuiWindowFlags_NoBackground;
  const ImGuiWindow* shown = ImGui::FindWindowByName(name.c_str());
  // Appearing means the window has never existed or was not drawn in the last frame, so a dialog
  // opened again is raised, focused and centred anew.
  const bool appearing = shown == nullptr || !shown->WasActive;
  // These hold for both windows, as ImGui reads them in `Begin`. They are popped before the
  // contents run, which therefore see the caller's style.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  // A window over the whole viewport below the dialog: it takes every pointer event the dialog
  // does not, so nothing behind it is hovered or clicked.
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  // A click on the backdrop must not raise it over the dialog, nor may it take the focus when it
  // appears.
  ImGui::Begin(backdrop_name.c_str(), nullptr, kBare | ImGuiWindowFlags_NoNav |
                                                   ImGuiWindowFlags_NoBringToFrontOnFocus |
                                                   ImGuiWindowFlags_NoFocusOnAppearing);
  ImGui::GetWindowDrawList()->AddRectFilled(viewport->Pos,
                                            {viewport->Pos.x + viewport->Size.x,
                                             viewport->Pos.y + viewport->Size.y},
                                            to_u32(kBackdropColour));
  // Above everything when it appears; popups opened from the dialog later go above it.
  if (appearing) ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  ImGui::End();

  // Centred while it first fits its contents (hidden in its first frame, then shown); from then
  // on it keeps its top edge, so that a line appearing in it or a list filtering grows or shrinks
  // it downwards instead of moving it under the pointer, as long as it stays inside the window.
  const float centre_x = viewport->Pos.x + viewport->Size.x / 2;
  // `shown` is null only when `appearing` is true, so the order of this test guards the access,
  // and the branch below can use it freely.
  if (appearing || shown->Hidden) {
    ImGui::SetNextWindowPos({centre_x, viewport->Pos.y + viewport->Size.y / 2}, ImGuiCond_Always,
                            {0.5F, 0.5F});
  } else {
    // Moved up only as far as it must to stay whole inside the window.
    const float lowest = viewport->Pos.y + viewport->Size.y - shown->Size.y;
    // In a viewport 600 tall starting at 0, a dialog 400 tall has its lowest top at 200, so one at
    // 250 moves up to 200. For a dialog 700 tall that limit is -100, and the outer bound holds its
    // top at 0.
    const float top = std::max(viewport->Pos.y, std::min(shown->Pos.y, lowest));
    ImGui::SetNextWindowPos({centre_x, top}, ImGuiCond_Always, {0.5F, 0.0F});
  }
  ImGui::SetNextWindowSize(size);
  // Asked for only when appearing; in every frame it would take the focus back from popups opened
  // over the dialog.
  if (appearing) ImGui::SetNextWindowFocus();
  ImGui::Begin(name.c_str(), nullptr, kBare);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The backdrop was raised first, so raising the dialog now puts it on top.
  if (appearing) ImGui::BringWindowToDisplayFront(window);
  ImGui::PopStyleVar(3);
  {
    const FocusLayer focus_layer(appearing ? LayerOpening::kAppearing : LayerOpening::kShown);
    contents();
  }
  // A fitted axis takes the size the contents had in the last frame: when they changed (a task's
  // answer arrived, a line appeared), one more frame shows them whole without waiting for input.
  // Compared with what the last frame drew, so that contents that keep their size ask for none.
  const ImVec2 drawn{IM_FLOOR(window->DC.CursorMaxPos.x - window->DC.CursorStartPos.x),
                     IM_FLOOR(window->DC.CursorMaxPos.y - window->DC.CursorStartPos.y)};
  // This is the dialog window's own storage, which outlasts the frame, so it must be read before
  // `End`. The default of -1 equals no drawn size, so a fitted axis asks for another frame the
  // first time.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID drawn_width_id = ImGui::GetID("##drawn-width");
  const ImGuiID drawn_height_id = ImGui::GetID("##drawn-height");
  const bool refit = (size.x <= 0 && drawn.x != storage->GetFloat(drawn_width_id, -1)) ||
                     (size.y <= 0 && drawn.y != storage->GetFloat(drawn_height_id, -1));
  // Stored after the comparison, or the sizes would always match.
  storage->SetFloat(drawn_width_id, drawn.x);
  storage->SetFloat(drawn_height_id, drawn.y);
  ImGui::End();
  if (refit) {
    if (WidgetScope* scope = current_widget_scope()) scope->request_frame();
  }
}

bool dialog_window_shown() {
  const ImGuiContext* gui = ImGui::GetCurrentContext();
  for (const ImGuiWindow* window : gui->Windows) {
    // A window counts if it was drawn in this frame or the last one, so the answer does not depend
    // on whether the dialog has been drawn yet. It stays true for one frame after the dialog
    // closes.
    if (!(window->Active || window->WasActive)) continue;
    if (std::string_view(window->Name).ends_with(kBackdropSuffix)) return true;
  }
  return false;
}

// The outline's width is added to the margin here, so contents start inside the outline;
// `modal_card_frame` takes its margin as given.
CardStyle modal_card_style(const theme::ThemePalette& palette) {
  return {.fill = palette.surface,
          .outline = {palette.text.r, palette.text.g, palette.text.b, kCardOutlineAlpha},
          .outline_width = kCardOutline,
          .rounding = internal::kCardRounding,
          .margin = kModalCardMargin + kCardOutline,
          .shadow = {internal::kModalCardShadow, 0, kCardShadowOffsetY, kCardShadowColour}};
}

CardStyle modal_card_frame(const theme::ThemePalette& palette, float margin) {
  // Both fills are slightly see-through, with an alpha of 245 out of 255.
  return {.fill = theme::is_dark_palette(palette) ? kDarkDialogCardFill : kLightDialogCardFill,
          .outline = {palette.text.r, palette.text.g, palette.text.b, kCardOutlineAlpha},
          .outline_width = kCardOutline,
          .rounding = kDialogCardRounding,
          .margin = margin,
          .shadow = {{kCardShadowBlur, kDialogCardRounding}, 0, kCardShadowOffsetY,
                     kCardShadowColour}};
}

namespace internal {
namespace {

// What `begin_modal_card` changes or measures and `end_modal_card` needs again: the card's place
// and width, and the window's two right edges to put back.
struct OpenCard {
  ImVec2 start;
  float width = 0;
  float work_max_x = 0;
  float content_max_x = 0;
};

// A stack, so that a card opened while another is open gives back its own values first. Each
// thread has its own.
thread_local std::vector<OpenCard> open_cards;

}  // namespace

// Opens a card at the cursor, as wide as the layout allows. It must be followed by
// `end_modal_card` in the same window and with the same style, or the margins and the split draw
// list are left wrong.
void begin_modal_card(const CardStyle& style) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  OpenCard card{ImGui::GetCursorScreenPos(), available_width(), window->WorkRect.Max.x,
                window->ContentRegionRect.Max.x};
  open_cards.push_back(card);
  // The card's height is not known yet, so contents go to the upper channel and the card is
  // painted into the lower one at the end. A draw list takes one split at a time, so a card inside
  // a card needs a window with a draw list of its own.
  window->DrawList->ChannelsSplit(2);
  window->DrawList->ChannelsSetCurrent(1);
  // The card's content ends at its inner margin: what asks for the available width gets that.
  window->WorkRect.Max.x = card.start.x + card.width - style.margin;
  // A card starting at 20, 400 wide with a margin of 24, has its contents end at 396 and start at
  // 44, which leaves them 352.
  window->ContentRegionRect.Max.x = window->WorkRect.Max.x;
  ImGui::SetCursorScreenPos({card.start.x + style.margin, card.start.y + style.margin});
  // The group gathers the contents into one item, whose bottom edge later gives the card's height.
  ImGui::BeginGroup();
}

void end_modal_card(const CardStyle& style) {
  ImGui::EndGroup();
  // Takes the card opened last; with none open, `back` would be undefined.
  const OpenCard card = open_cards.back();
  open_cards.pop_back();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  window->WorkRect.Max.x = card.work_max_x;
  window->ContentRegionRect.Max.x = card.content_max_x;
  // The last item is the group just ended: contents ending at 210 with a margin of 24 put the
  // card's bottom at 234.
  const ImRect rect{card.start,
                    {card.start.x + card.width, ImGui::GetItemRectMax().y + style.margin}};
  ImDrawList* draw_list = window->DrawList;
  draw_list->ChannelsSetCurrent(0);
  // The shadow reaches past the window the card fills (a dialog is as large as its card).
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Replaces the window's clip rectangle instead of narrowing it.
  draw_list->PushClipRect(viewport->Pos,
                          {viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y});
  // Shadow, fill and outline go from back to front within the lower channel.
  draw_card_shadow(draw_list, rect, style.shadow);
  draw_list->PopClipRect();
  draw_list->AddRectFilled(rect.Min, rect.Max, to_u32(style.fill), style.rounding);
  stroke_inside(draw_list, rect, style.rounding, style.outline, style.outline_width);
  draw_list->ChannelsMerge();
  // Back to the card's corner, so that the item added next covers the whole card, margins
  // included, and the layout continues below it.
  ImGui::SetCursorScreenPos(rect.Min);
  add_plain_item(rect);
  if (ItemLog* log = installed_item_log()) log->cards.push_back(rect);
}

}  // namespace internal

}  // namespace tolvane::ui::widgets
