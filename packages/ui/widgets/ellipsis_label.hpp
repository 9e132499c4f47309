#pragma once

// Labels on one line that are cut to the width they get: the text itself when it fits, else its
// longest start with "…" after it; a cut label shows its whole text while the pointer rests on
// it.
//
// UI thread, inside a frame (the fonts measure).

#include <cstdint>
#include <string>
#include <string_view>

#include <imgui.h>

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

// The fitted line of one label that is drawn frame after frame: fitted again only when its text,
// size, width or font changes (the atlas is built again between frames to bake characters met in
// new text, which changes their measures).
class FittedLineMemo {
 public:
  // `fit_line` of the text, and the size its label takes.
  [[nodiscard]] const FittedLine& fit(std::string_view text, float size, float width);
  [[nodiscard]] ImVec2 label_size() const { return label_size_; }

 private:
  std::string text_;
  float size_ = -1;
  float width_ = -1;
  const ImFont* font_ = nullptr;
  std::uint64_t font_builds_ = 0;
  FittedLine line_;
  ImVec2 label_size_;
};

// A label of `text` at `size` points in `colour` at the layout's next place, at most
// `max_width` wide. It senses clicks and drags under the id `id` (`ImGui::IsItemActive` and the
// chrome's drag helpers work on it as the last item).
Response ellipsis_label(std::string_view id, std::string_view text, float size,
                        theme::Color32 colour, float max_width);
// The same, fitted through `memo`, which the caller keeps for this label.
Response ellipsis_label(std::string_view id, std::string_view text, float size,
                        theme::Color32 colour, float max_width, FittedLineMemo& memo);

}  // namespace tolvane::ui::widgets
