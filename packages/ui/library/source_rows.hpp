#pragma once

// The sources page's list: one card per source, each a row with the source's name, comic count
// and path on the left and, from the card's right edge leftwards, the buttons the page draws for
// it. The list only draws; what the buttons change is the page's (library/sources/).
//
// UI thread, inside a frame, within a `WidgetScope`.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "domain/entities/source.hpp"
#include "ui/theme/theme_palette.hpp"

namespace tolvane::ui::library {

// The card of each source is a list card (widgets/list_card.hpp) in `surface` outlined in
// `border`, with 10 points of space below it.
inline constexpr float kSourceCardGap = 10;

// Draws the buttons of one source into the row's right-to-left group: the first at the right
// edge, each further one to the left of the previous.
using SourceRowActions = std::function<void(const domain::entities::Source& source)>;

// A line a card may show below its path, in `danger`, until a click on it: `text` gives it (none:
// no line), `dismiss` is called for the click.
struct SourceRowNotice {
  std::function<std::optional<std::string>(const domain::entities::Source& source)> text;
  std::function<void(const domain::entities::Source& source)> dismiss;
  // The notice's details, shown while the pointer rests on its line; none without details.
  std::function<std::optional<std::string>(const domain::entities::Source& source)> details;
};

// One card per source, in order, every one taking its space each frame; only the cards in view
// are drawn and have their buttons run. Draws from a copy of `sources` taken first, so that
// actions which replace the caller's list change what is drawn from the next frame on.
void source_list(const std::vector<domain::entities::Source>& sources,
                 const theme::ThemePalette& palette, const SourceRowActions& actions,
                 const SourceRowNotice& notice = {});

// The row inside one card, `width` wide: the info column on the left, cut before the buttons,
// and the action group filling the rest from the right edge, centred on the row's height.
void source_row(const domain::entities::Source& source, float width,
                const theme::ThemePalette& palette, const SourceRowActions& actions,
                const SourceRowNotice& notice = {});

// The name in `text`, strong; then the count text and the path as stored, muted; then the
// notice's line, if any. A remote source's path holds no credentials, and its password is never
// read here.
void source_row_info(const domain::entities::Source& source, const theme::ThemePalette& palette,
                     const SourceRowNotice& notice = {});

// The comic count in the UI language ("1 comic", "300 comics"), 0 when it is absent.
[[nodiscard]] std::string source_count_text(const domain::entities::Source& source);

}  // namespace tolvane::ui::library
