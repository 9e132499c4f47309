#pragma once

// The Unicode code points that the texts of the translation table use, in ascending order, each
// once: the glyphs a font atlas needs for every text of the interface in every language. Made at
// build time with the table; static data, any thread.

#include <span>

namespace tolvane::ui::texts {

[[nodiscard]] std::span<const char32_t> ui_text_code_points() noexcept;

}  // namespace tolvane::ui::texts
