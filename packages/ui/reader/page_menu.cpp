/*
 * One table of three actions feeds both forms of the page menu: the entries of a popup and the
 * buttons drawn inside the reader window. Opening a menu stores the chosen page in the view's
 * context_menu_page, and context_menu beside it holds the popup if one could be shown. A pending
 * page without a popup is the state in which the in-window menu draws itself, so the two fields
 * have to be set and cleared together.
 */
#include "ui/reader/page_menu.hpp"

#include <imgui_internal.h>

#include <array>
#include <string>
#include <utility>

#include "ui/reader/reader_view.hpp"
#include "ui/texts/ui_text.hpp"
#include "ui/widgets/shared_widgets.hpp"

namespace tolvane::ui::reader {

namespace {

// The word ends a popup entry's id and is also what a button hands to handle_page_menu_action, so
// both forms name an action alike.
struct PageMenuAction {
  std::string_view word;
  std::string_view label_key;
};

constexpr std::array<PageMenuAction, 3> kPageMenuActions{{
    {"save", "context_menu.save_image"},
    {"bookmark", "context_menu.add_bookmark"},
    {"cover", "context_menu.set_as_cover"},
}};

constexpr float kMenuMargin = 12;
constexpr float kMenuRounding = 12;
constexpr float kMenuStroke = 1;

ImVec4 to_vec4(theme::Color32 colour) {
  return {colour.r / 255.0F, colour.g / 255.0F, colour.b / 255.0F, colour.a / 255.0F};
}

}  // namespace

std::vector<menus::MenuEntry> page_menu_entries(std::string_view comic_id) {
  std::vector<menus::MenuEntry> entries;
  entries.reserve(kPageMenuActions.size());
  for (const PageMenuAction& action : kPageMenuActions) {
    // For the comic id "c1" the first entry gets the id "reader|c1|save".
    std::string id = "reader|";
    id.append(comic_id).append("|").append(action.word);
    entries.push_back(
        {std::move(id), std::string(texts::ui_text(action.label_key).view()), true, std::nullopt});
  }
  return entries;
}

void open_page_menu(ReaderView& view, const std::vector<PageHit>& hits, ImVec2 pointer,
                    PageMenuOpening opening) {
  const PageHit* hit = nullptr;
  for (const PageHit& candidate : hits) {
    if (candidate.rect.contains(pointer.x, pointer.y)) {
      hit = &candidate;
      break;
    }
  }
  // The middle of the page area can miss the pages, for instance beside a narrow one, so a
  // keyboard opening falls back to the first page drawn. A pointer opening off the pages ends
  // below without a change.
  if (hit == nullptr && opening == PageMenuOpening::kKeyboard && !hits.empty()) hit = &hits.front();
  const std::optional<ImVec2> at =
      opening == PageMenuOpening::kKeyboard ? std::optional<ImVec2>(pointer) : std::nullopt;
  // A hit carries a position in the page list, so it is checked against the present list before it
  // is used as an index.
  if (hit == nullptr || hit->page >= view.pages.size()) return;
  std::string uri = view.pages[hit->page].uri;
  if (view.window_handle) {
    if (std::optional<widgets::PopupMenu> menu =
            widgets::show_native_menu(*view.window_handle, page_menu_entries(view.comic_id()), at)) {
      // Zeros do for the place, because reader_page_menu_area, which reads it, returns early while
      // a popup is held.
      view.context_menu_page = ContextMenuPage{std::move(uri), 0, 0};
      view.context_menu = std::move(menu);
      return;
    }
  }
  // A popup left from an earlier opening has to go, or reader_page_menu_area would return early
  // and this menu would not appear.
  view.context_menu.reset();
  view.context_menu_page = ContextMenuPage{std::move(uri), pointer.x, pointer.y};
}

void drop_dismissed_page_menu(ReaderView& view) {
  // Without a popup the pending page belongs to the in-window menu and must stay.
  if (!view.context_menu || view.context_menu->is_open()) return;
  view.context_menu.reset();
  view.context_menu_page.reset();
}

void reader_page_menu(ReaderView& view, const theme::ThemePalette& palette) {
  for (const PageMenuAction& action : kPageMenuActions) {
    if (widgets::action_button(texts::ui_text(action.label_key), widgets::ButtonVariant::kGhost,
                               palette)
            .clicked) {
      view.handle_page_menu_action(action.word);
    }
  }
}

void reader_page_menu_area(ReaderView& view, const theme::ThemePalette& palette) {
  if (!view.context_menu_page || view.context_menu) return;
  // ImGui does not display what follows "##" but counts it in the window's identity, so different
  // comics get separate windows.
  const std::string name = "reader-context-menu##" + view.comic_id();
  ImGui::SetNextWindowPos({view.context_menu_page->x, view.context_menu_page->y});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {kMenuMargin, kMenuMargin});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, kMenuRounding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, kMenuStroke);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_vec4(palette.surface));
  ImGui::PushStyleColor(ImGuiCol_Border, to_vec4(palette.border));
  ImGui::Begin(name.c_str(), nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
  // Begin has already applied these styles to the window, so they are popped before the buttons,
  // which keep the caller's styles. The counts must match the pushes above.
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  reader_page_menu(view, palette);
  // The rectangle is read before End, while the menu is still the current window.
  const ImRect menu = ImGui::GetCurrentWindow()->Rect();
  ImGui::End();
  // A button's action has already taken the page.
  if (!view.context_menu_page) return;
  // The left button alone counts, so the secondary click that opens the menu does not close it.
  const bool outside_click = ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
                             !menu.Contains(ImGui::GetIO().MousePos);
  if (outside_click || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
    view.context_menu_page.reset();
  }
}

}  // namespace tolvane::ui::reader
