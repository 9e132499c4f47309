#pragma once

// The card of each row of a page's list (the file sources, the saved passwords): a frame filled
// in the style's colour with a 1-point outline, corner radius 12, inner margin 12, no shadow, and
// the style's space below it. A list of thousands of cards takes all their space every frame but
// draws only the cards in view: each drawn card adds vertices, and a draw list holds no more than
// its 16-bit indices can name.
//
// UI thread, inside a frame.

#include <functional>

#include "ui/theme/theme_palette.hpp"

namespace tolvane::ui::widgets {

inline constexpr float kListCardRounding = 12;
inline constexpr float kListCardMargin = 12;
inline constexpr float kListCardOutline = 1;

struct ListCardStyle {
  theme::Color32 fill;
  theme::Color32 border;
  // Below the card, on top of the layout's spacing.
  float gap = 0;
};

// A card `width` wide from the cursor around what `body` draws, `inner_width` wide from the
// cursor at the inner margin; as high as that takes, the style's gap not added. Drawn whether in
// view or not: for a page's few cards of any content.
void content_card(const ListCardStyle& style, float width,
                  const std::function<void(float inner_width)>& body);

// One card across the available width. `body` draws the card's inside, `inner_width` wide from
// the cursor at the inner margin; `body_height` is what it takes when drawn (its rows are of
// fixed height), and all a card out of view takes: then `body` does not run.
void list_card(const ListCardStyle& style, float body_height,
               const std::function<void(float inner_width)>& body);

// A card's row, `width` by `height` from the cursor: `actions` in a right-to-left group from the
// row's right edge, centred on its height (the first item at the edge), then `info` from the left,
// cut before the leftmost action.
void list_row(float width, float height, const std::function<void()>& info,
              const std::function<void()>& actions);

}  // namespace tolvane::ui::widgets
