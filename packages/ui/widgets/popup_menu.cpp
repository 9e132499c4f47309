#include "ui/widgets/popup_menu.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <utility>

#include "ui/fonts/font_atlas.hpp"
#include "ui/menus/menu_events.hpp"
#include "ui/widgets/internal/pressable.hpp"
#include "ui/widgets/item_log.hpp"
#include "ui/widgets/keyboard_focus.hpp"

namespace tolvane::ui::widgets {

struct PopupMenu::State {
  std::vector<menus::MenuEntry> entries;
  ImVec2 at;
  ImGuiID popup_id = 0;
  // Opened by the Menu key or Shift+F10: its first entry takes the focus.
  bool by_keyboard = false;
  bool opened = false;
  bool closed = false;
};

namespace {

// A menu shown and not yet closed. Its context and popup are kept beside the state, so that a
// menu whose handle was dropped can still be closed.
struct ShownMenu {
  ImGuiContext* gui;
  ImGuiID popup_id;
  std::weak_ptr<PopupMenu::State> state;
};

// In the order shown; each context draws its own.
thread_local std::vector<ShownMenu> shown_menus;
thread_local unsigned menus_made = 0;

constexpr ImGuiWindowFlags kPopupFlags = ImGuiWindowFlags_AlwaysAutoResize |
                                         ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings;

// Closes the ImGui popup `id` of the current context when it is open.
void close_popup(ImGuiID id) {
  ImGuiContext& g = *GImGui;
  for (int level = 0; level < g.OpenPopupStack.Size; ++level) {
    if (g.OpenPopupStack[level].PopupId == id) {
      ImGui::ClosePopupToLevel(level, true);
      return;
    }
  }
}

// One entry as a full-width selectable row with its label drawn as the characters it holds (an
// ImGui label would cut it at "##"); whether it was chosen.
bool entry_row(const menus::MenuEntry& entry, float label_offset, float width) {
  const float height = ImGui::GetTextLineHeight();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImGuiSelectableFlags flags = entry.enabled ? 0 : ImGuiSelectableFlags_Disabled;
  bool chosen = ImGui::Selectable("##entry", false, flags, {width, height});
  const ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  if (entry.enabled && internal::keyboard_activated(ImGui::GetItemID(), rect)) chosen = true;
  // A popup sizing itself in its first frame is not shown: nothing there can be clicked.
  if (!ImGui::GetCurrentWindow()->Hidden) {
    log_item(ItemKind::kMenuEntry, entry.label, rect, entry.enabled);
  }
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  const ImU32 colour = ImGui::GetColorU32(entry.enabled ? ImGuiCol_Text : ImGuiCol_TextDisabled);
  if (entry.check_mark.value_or(false)) {
    const float mark = height * 0.8F;
    ImGui::RenderCheckMark(draw_list, {at.x, at.y + (height - mark) / 2}, colour, mark);
  }
  fonts::note_text(entry.label);
  draw_list->AddText({at.x + label_offset, at.y}, colour, entry.label.data(),
                     entry.label.data() + entry.label.size());
  return chosen && entry.enabled;
}

// Draws `menu` for this frame; whether it is still open afterwards.
bool draw_menu(PopupMenu::State& menu) {
  LayerOpening opening = LayerOpening::kShown;
  if (!menu.opened) {
    ImGui::OpenPopupEx(menu.popup_id, ImGuiPopupFlags_None);
    menu.opened = true;
    opening = menu.by_keyboard ? LayerOpening::kOpenedByKeyboard : LayerOpening::kAppearing;
  }
  ImGui::SetNextWindowPos(menu.at, ImGuiCond_Appearing);
  if (!ImGui::BeginPopupEx(menu.popup_id, kPopupFlags)) return false;
  const bool any_check = std::any_of(menu.entries.begin(), menu.entries.end(),
                                     [](const menus::MenuEntry& e) { return e.check_mark.has_value(); });
  const float label_offset = any_check ? ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemInnerSpacing.x : 0;
  float width = 0;
  for (const menus::MenuEntry& entry : menu.entries) {
    width = std::max(width, ImGui::CalcTextSize(entry.label.data(),
                                                entry.label.data() + entry.label.size())
                                .x);
  }
  width += label_offset;
  bool open = true;
  const FocusLayer focus_layer(opening);
  for (std::size_t i = 0; i < menu.entries.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    if (entry_row(menu.entries[i], label_offset, width)) {
      menus::post_menu_event(menu.entries[i].id);
      open = false;
    }
    ImGui::PopID();
  }
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) open = false;
  if (!open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  return open;
}

}  // namespace

PopupMenu::~PopupMenu() {
  if (state_) state_->closed = true;
}

PopupMenu& PopupMenu::operator=(PopupMenu&& other) noexcept {
  if (this != &other) {
    if (state_) state_->closed = true;
    state_ = std::move(other.state_);
  }
  return *this;
}

bool PopupMenu::is_open() const { return state_ && !state_->closed; }

const std::vector<menus::MenuEntry>& PopupMenu::entries() const { return state_->entries; }

std::optional<PopupMenu> show_native_menu(MenuWindow window, std::vector<menus::MenuEntry> entries,
                                          std::optional<ImVec2> at) {
  if (window == nullptr) return std::nullopt;
  auto state = std::make_shared<PopupMenu::State>();
  state->entries = std::move(entries);
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(window);
  state->at = at.value_or(ImGui::GetIO().MousePos);
  // Opened from the keyboard: below the control that has the focus, not at the pointer.
  if (const KeyboardFocus* focus = installed_keyboard_focus(); focus != nullptr && window == previous) {
    state->by_keyboard = focus->menu_key();
    if (const std::optional<ImRect> focused = focus->focused_rect(); focused && !at) {
      state->at = {focused->Min.x, focused->Max.y};
    }
  }
  ImGui::SetCurrentContext(previous);
  const std::string name = "tolvane-menu-" + std::to_string(++menus_made);
  state->popup_id = ImHashStr(name.c_str());
  shown_menus.push_back({window, state->popup_id, state});
  return PopupMenu(std::move(state));
}

void draw_popup_menus(const std::function<void()>& wake_main) {
  ImGuiContext* gui = ImGui::GetCurrentContext();
  std::erase_if(shown_menus, [&](const ShownMenu& shown) {
    if (shown.gui != gui) return false;
    const std::shared_ptr<PopupMenu::State> menu = shown.state.lock();
    if (!menu || menu->closed) {
      close_popup(shown.popup_id);
      return true;
    }
    menu->closed = !draw_menu(*menu);
    if (menu->closed && wake_main) wake_main();
    return menu->closed;
  });
}

}  // namespace tolvane::ui::widgets
