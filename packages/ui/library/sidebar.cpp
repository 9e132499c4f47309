#include "ui/library/sidebar.hpp"

#include "ui/library/library_view.hpp"
#include "ui/shell/window_chrome.hpp"
#include "ui/texts/ui_text.hpp"
#include "ui/widgets/internal/pressable.hpp"
#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/row_layout.hpp"
#include "ui/widgets/shared_widgets.hpp"
#include "ui/widgets/widget_scope.hpp"

namespace tolvane::ui::library {
namespace {

using theme::Color32;

// ImGui 1.86 keeps memory per window only; the implicit fallback window exists from a context's
// first frame to its end, so its memory is the context's.
constexpr const char* kContextMemoryWindow = "Debug##Default";

ImGuiStorage* context_memory(ImGuiContext* gui) {
  auto* window = static_cast<ImGuiWindow*>(
      gui->WindowsById.GetVoidPtr(ImHashStr(kContextMemoryWindow)));
  return window != nullptr ? &window->StateStorage : nullptr;
}

ImGuiID collapsed_key() {
  static const ImGuiID key = ImHashStr("library-sidebar-collapsed");
  return key;
}

Color32 at_alpha(Color32 colour, std::uint8_t alpha) { return {colour.r, colour.g, colour.b, alpha}; }

bool pointer_inside(const ImRect& rect) {
  const ImVec2 pointer = ImGui::GetIO().MousePos;
  // Edges included: ImRect::Contains leaves out the far edges.
  return ImGui::IsMousePosValid(&pointer) && pointer.x >= rect.Min.x && pointer.x <= rect.Max.x &&
         pointer.y >= rect.Min.y && pointer.y <= rect.Max.y;
}

// A section inside its frame at `top_left`; the frame's bottom edge.
float framed_section(ImVec2 top_left, std::string_view title_key,
                     std::span<const SidebarItem> items, LibraryView& view,
                     const theme::ThemePalette& palette) {
  ImGui::SetCursorScreenPos({top_left.x + kSectionMargin, top_left.y + kSectionMargin});
  sidebar_section(texts::ui_text(title_key), items, view, palette);
  return ImGui::GetItemRectMax().y + kSectionMargin;
}

}  // namespace

bool sidebar_collapsed(ImGuiContext* gui) {
  const ImGuiStorage* memory = context_memory(gui);
  return memory != nullptr && memory->GetBool(collapsed_key(), false);
}

void set_sidebar_collapsed(ImGuiContext* gui, bool collapsed) {
  if (ImGuiStorage* memory = context_memory(gui)) memory->SetBool(collapsed_key(), collapsed);
}

void sidebar_panel(LibraryView& view, shell::PlatformWindow& window, const ImRect& panel,
                   const theme::ThemePalette& palette) {
  ImGui::PushClipRect(panel.Min, panel.Max, true);
  const ImRect content{{panel.Min.x + kSidebarMargin, panel.Min.y + kSidebarMargin},
                       {panel.Max.x - kSidebarMargin, panel.Max.y - kSidebarMargin}};
  float below = framed_section(content.Min, kLibrarySectionTitle, kLibrarySection, view, palette);
  below = framed_section({content.Min.x, below + kSectionGap}, kToolboxSectionTitle,
                         kToolboxSection, view, palette);

  // The settings entry at the bottom, lined up with the entries above; then the empty space
  // below the sections, which moves the window (a double click there does nothing). Laid out
  // after the entry, the space leaves the pointer to it where the two overlap.
  ImGui::SetCursorScreenPos(
      {content.Min.x + kSidebarItemIndent, content.Max.y - kSidebarItemHeight});
  sidebar_item(view, kSettingsItem, palette);
  const ImVec2 drag_size{content.Max.x - content.Min.x, content.Max.y - below};
  if (drag_size.x > 0 && drag_size.y > 0) {
    ImGui::SetCursorScreenPos({content.Min.x, below});
    ImGui::InvisibleButton("library-sidebar-drag", drag_size);
    shell::drag_window(window);
  }
  ImGui::PopClipRect();
}

void sidebar_section(std::string_view title, std::span<const SidebarItem> items,
                     LibraryView& view, const theme::ThemePalette& palette) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing,
                      {ImGui::GetStyle().ItemSpacing.x, kSectionItemSpacing});
  const ImRect header = widgets::place_item({kSidebarItemWidth, kSidebarItemHeight});
  widgets::add_plain_item(header);
  const ImVec2 title_size = widgets::internal::text_size(title, kSectionTitleSize);
  widgets::internal::paint_text(
      ImGui::GetWindowDrawList(),
      {header.Min.x + kSectionTitleIndent, IM_FLOOR(header.GetCenter().y - title_size.y / 2)}, title,
      kSectionTitleSize, at_alpha(palette.text, kSectionTitleAlpha));
  for (const SidebarItem& item : items) {
    // Each entry below the last, at the header's left (a new line would start at the window's).
    ImGui::SetCursorScreenPos({header.Min.x, ImGui::GetCursorScreenPos().y});
    sidebar_item(view, item, palette);
  }
  ImGui::PopStyleVar();
}

void sidebar_item(LibraryView& view, const SidebarItem& item, const theme::ThemePalette& palette) {
  const bool selected = view.page == item.page;
  const ImRect rect = widgets::place_item({kSidebarItemWidth, kSidebarItemHeight});
  ImGui::ItemSize(rect);
  const bool hovered = pointer_inside(rect);
  ImGui::PushID("library-sidebar-item");
  const ImGuiID id = ImGui::GetID(item.label.data(), item.label.data() + item.label.size());
  ImGui::PopID();
  const widgets::internal::Pressed pressed = widgets::internal::press(rect, id);
  if (!pressed.visible) return;
  const bool clicked = pressed.clicked;

  const Color32 colour = hovered || selected ? palette.accent : palette.text;
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  if (hovered || selected) {
    draw_list->AddRectFilled(rect.Min, rect.Max,
                             widgets::internal::to_u32(at_alpha(palette.border, kHighlightAlpha)),
                             kSidebarItemRounding);
  }
  {
    widgets::RowLayout row(rect, widgets::RowDirection::kLeftToRight, widgets::CrossAlign::kCentre);
    row.space(kSidebarItemIndent);
    const ImRect icon = row.take({widgets::kIconSize, widgets::kIconSize});
    widgets::draw_icon(draw_list, icon.Min, item.icon, colour, widgets::kIconSize,
                       widgets::kIconStroke);
    const texts::UiText label = texts::ui_text(item.label);
    if (selected) {
      widgets::internal::strong_label(label, kSidebarLabelSize, colour);
    } else {
      widgets::internal::label(label, kSidebarLabelSize, colour);
    }
  }
  // The entry itself is the item its caller sees (the label was laid out inside it).
  ImGui::SetLastItemData(id, ImGuiItemFlags_None, ImGuiItemStatusFlags_None, rect);
  if (clicked) view.select_page(item.page);
}

}  // namespace tolvane::ui::library
