/*
 * Applies the choices waiting for a dropdown, then draws it and lets the user open it.
 * `draw_dropdown` takes queued menu choices before it looks up the label, so a choice made in the
 * native menu shows in the same draw that applies it. After that it goes one of two ways: with a
 * window it draws a button whose click builds the native menu, and without one it draws ImGui's
 * combo box, which applies a pick at once. Both ways reach the edited value only through the
 * callbacks in `DropdownOptions`.
 */
#include "ui/widgets/dropdown.hpp"

#include <imgui_internal.h>

#include <algorithm>

#include <fmt/format.h>

#include "ui/menus/dropdown_queue.hpp"
#include "ui/style/apply_theme_palette.hpp"
#include "ui/widgets/ellipsis_label.hpp"
#include "ui/widgets/internal/pressable.hpp"
#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/item_log.hpp"
#include "ui/widgets/row_layout.hpp"
#include "ui/widgets/shared_widgets.hpp"

namespace tolvane::ui::widgets {
namespace {

// The button's text: the label, two blanks and a small down-pointing triangle.
constexpr std::string_view kOpenMark = "  \u25BE";

// The label drawn over a frame of ImGui's that would cut it at "##", in the style's text colour.
void paint_label(ImDrawList* draw_list, const ImRect& frame, std::string_view label) {
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  const ImVec2 size = internal::text_size(label, style::TextSizes::kBody);
  // ImGui multiplies the style's alpha into this colour, so the label fades with the frame inside
  // a disabled region.
  const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
  internal::paint_text(draw_list, {frame.Min.x + padding.x, IM_FLOOR(frame.GetCenter().y - size.y / 2)},
                       label, style::TextSizes::kBody,
                       {static_cast<std::uint8_t>(colour >> IM_COL32_R_SHIFT),
                        static_cast<std::uint8_t>(colour >> IM_COL32_G_SHIFT),
                        static_cast<std::uint8_t>(colour >> IM_COL32_B_SHIFT),
                        static_cast<std::uint8_t>(colour >> IM_COL32_A_SHIFT)});
}

// A standard button with `label` and the open mark, placed by the layout; whether it was
// clicked. Where the layout has less room than the whole label takes (a row whose own label
// leaves little), the button keeps to that room and its label is cut, whole on hover.
bool open_button(ImGuiID id, std::string_view label) {
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  const float mark = internal::text_size(kOpenMark, style::TextSizes::kBody).x;
  // What is left for the label: 200 available, a padding of 8 on each side and a mark 14 wide
  // leave 200 - 16 - 14 = 170.
  const float room = available_width() - 2 * padding.x - mark;
  const FittedLine line = fit_line(label, style::TextSizes::kBody, std::max(room, 0.0F));
  const std::string text = fmt::format("{}{}", line.text, kOpenMark);
  const ImVec2 size = internal::text_size(text, style::TextSizes::kBody);
  const internal::Pressed pressed = internal::pressable(
      id, {size.x + 2 * padding.x, std::max(size.y + 2 * padding.y, style::kMinControlSize)});
  if (!pressed.visible) return false;
  // The log gets the whole label, even where the button shows a cut one.
  log_item(ItemKind::kDropdown, label, pressed.rect, !internal::region_disabled());
  if (line.cut) attach_tooltip(label);
  const ImGuiCol fill = pressed.held      ? ImGuiCol_ButtonActive
                        : pressed.hovered ? ImGuiCol_ButtonHovered
                                          : ImGuiCol_Button;
  ImGui::RenderFrame(pressed.rect.Min, pressed.rect.Max, ImGui::GetColorU32(fill), true,
                     ImGui::GetStyle().FrameRounding);
  paint_label(ImGui::GetWindowDrawList(), pressed.rect, text);
  return pressed.clicked;
}

void combo_box(std::string_view menu_name, std::string_view label,
               const internal::DropdownOptions& options) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // The box is as wide as its widest possible text, so it keeps its width when the choice changes.
  // The extra `height` is room for ImGui's square arrow button.
  float widest = internal::text_size(label, style::TextSizes::kBody).x;
  for (std::size_t i = 0; i < options.count; ++i) {
    widest = std::max(widest, internal::text_size(options.label(i), style::TextSizes::kBody).x);
  }
  const float height = ImGui::GetFrameHeight();
  const ImRect rect = place_item({widest + 2 * style.FramePadding.x + height, height});
  ImGui::SetNextItemWidth(rect.GetWidth());
  // Fetched before `BeginCombo`: once the combo is open its popup is the current window, and the
  // label would land in the popup's draw list.
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  const std::string id = fmt::format("##{}", menu_name);
  const bool open = ImGui::BeginCombo(id.c_str(), "");
  log_item(ItemKind::kDropdown, label, rect, !internal::region_disabled());
  paint_label(draw_list, rect, label);
  if (!open) return;
  for (std::size_t i = 0; i < options.count; ++i) {
    // The rows share the id "##option"; the index keeps them apart, also when two labels are
    // equal.
    ImGui::PushID(static_cast<int>(i));
    const std::string_view option = options.label(i);
    // `Selectable` moves the cursor on, so the place of the text is taken first and the text is
    // painted over the row's highlight.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (ImGui::Selectable("##option", options.is_current(i), 0,
                          {0, ImGui::GetTextLineHeight()})) {
      options.choose(i);
    }
    ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), option.data(),
                                        option.data() + option.size());
    ImGui::PopID();
  }
  ImGui::EndCombo();
}

}  // namespace

// Two dropdowns with the same menu name get equal ids and would take each other's choices.
std::string dropdown_entry_id(std::string_view menu_name, std::size_t position) {
  return fmt::format("dropdown|{}|{}", menu_name, position);
}

namespace internal {

void draw_dropdown(MenuWindow window, std::optional<PopupMenu>& open_menu,
                   std::string_view menu_name, std::string_view fallback_label,
                   const DropdownOptions& options) {
  // The loop goes on after a hit, so that no choice for a present position stays queued and shows
  // up in a later frame.
  for (std::size_t i = 0; i < options.count; ++i) {
    if (menus::take_dropdown_selection(dropdown_entry_id(menu_name, i))) {
      options.choose(i);
      open_menu.reset();
    }
  }
  std::string_view label = fallback_label;
  for (std::size_t i = 0; i < options.count; ++i) {
    if (options.is_current(i)) {
      label = options.label(i);
      break;
    }
  }
  if (window == nullptr) {
    combo_box(menu_name, label, options);
    return;
  }
  // The id comes from the menu name and not from the label, so the button keeps it when the choice
  // changes.
  if (!open_button(ImGui::GetID(menu_name.data(), menu_name.data() + menu_name.size()), label)) {
    return;
  }
  std::vector<menus::MenuEntry> entries;
  entries.reserve(options.count);
  for (std::size_t i = 0; i < options.count; ++i) {
    entries.push_back({dropdown_entry_id(menu_name, i), std::string(options.label(i)), true,
                       options.is_current(i)});
  }
  // When no menu comes back, `open_menu` keeps what it held.
  if (auto menu = show_native_menu(window, std::move(entries))) open_menu = std::move(menu);
}

}  // namespace internal

}  // namespace tolvane::ui::widgets
