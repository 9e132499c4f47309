#pragma once

// The page card: the rounded card beside the sidebar that every library page is drawn on.
//
// UI thread, inside a frame of the library window, with a widget scope open (for the shadow).

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>

#include "ui/theme/theme_palette.hpp"
#include "ui/widgets/widget_scope.hpp"

namespace tolvane::ui::library {

// The card's distance from the central area's edges, its corner radius and outline width.
inline constexpr float kPageCardInset = 8;
inline constexpr float kPageCardRounding = 12;
inline constexpr float kPageCardOutline = 1;
inline constexpr widgets::CardShadow kPageCardShadow{{3, kPageCardRounding}, 0, 1, {0, 0, 0, 25}};
// The page's margins inside the card: left, right and top; none at the bottom.
inline constexpr float kPageMargin = 24;

// The card over `central` (screen points) shrunk by the inset, and `page` drawn inside it in a
// child area of the current window whose content starts at the margins.
void page_card(const ImRect& central, const theme::ThemePalette& palette,
               const std::function<void()>& page);

}  // namespace tolvane::ui::library
