#pragma once

// Labels on one line that are cut to the width they get: the text itself when it fits, else its
// longest start with "…" after it; a cut label shows its whole text while the pointer rests on
// it.
//
// UI thread, inside a frame (the fonts measure).

#include <string>
#include <string_view>

#include "ui/theme/theme_palette.hpp"
#include "ui/widgets/response.hpp"

namespace tolvane::ui::widgets {

inline constexpr std::string_view kEllipsis = "…";

struct FittedLine {
  std::string text;
  bool cut = false;
  float width = 0;  // of what is drawn
};

// `text` on one line at `size` points within `width`, cut at a character boundary.
[[nodiscard]] FittedLine fit_line(std::string_view text, float size, float width);

// A label of `text` at `size` points in `colour` at the layout's next place, at most
// `max_width` wide. It senses clicks and drags under the id `id` (`ImGui::IsItemActive` and the
// chrome's drag helpers work on it as the last item).
Response ellipsis_label(std::string_view id, std::string_view text, float size,
                        theme::Color32 colour, float max_width);

}  // namespace tolvane::ui::widgets
