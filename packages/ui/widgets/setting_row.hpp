#pragma once

// One row of the settings page: a title, perhaps a one-line description under it, on the left;
// the controls that the caller draws on the right, the first drawn at the right edge. Always 40
// points high. UI thread, inside a frame.

#include <functional>
#include <optional>
#include <string_view>

#include "ui/theme/theme_palette.hpp"

namespace tolvane::ui::widgets {

inline constexpr float kSettingRowHeight = 40;
inline constexpr float kSettingTextSize = 12;
inline constexpr float kSettingLineGap = 2;

// `controls` draws into a right-to-left row over what the texts leave; it reads and changes the
// setting itself.
void setting_row(std::string_view title, std::optional<std::string_view> description,
                 theme::Color32 title_colour, theme::Color32 description_colour,
                 const std::function<void()>& controls);

}  // namespace tolvane::ui::widgets
