#pragma once

// The Lucide icons built into the program (the list in packages/ui/CMakeLists.txt), as SVG text
// drawn with `currentColor` and a stroke width of 2 on a 24 × 24 view box. Static data.

#include <optional>
#include <string_view>

namespace tolvane::ui::icons {

// The SVG of the icon with that Lucide name; none for a name outside the embedded set.
[[nodiscard]] std::optional<std::string_view> embedded_icon_svg(std::string_view name);

}  // namespace tolvane::ui::icons
