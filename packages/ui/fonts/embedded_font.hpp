#pragma once

// The interface font, LXGW WenKai Screen, built into the program image: a whole TrueType file,
// read in place (never copied). Static data, any thread.

#include <span>
#include <string_view>

namespace tolvane::ui::fonts {

// The name the font is registered under, whichever build of it was embedded.
inline constexpr std::string_view kEmbeddedFontName = "LXGW WenKai Screen";

[[nodiscard]] std::span<const unsigned char> embedded_font() noexcept;

}  // namespace tolvane::ui::fonts
