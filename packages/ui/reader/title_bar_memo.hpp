#pragma once

// What a reader's title bar keeps from one frame to the next so as not to make it again in
// every frame: each part is checked against what it was made from before it is used, so the
// bar never shows anything that a fresh frame would not.
//
// UI thread, with the reader locked.

#include <imgui.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ui/widgets/ellipsis_label.hpp"

namespace tolvane::ui::reader {

// The page counter's figures: "{first} - {last} / {total}" for a range, else "{first} / {total}";
// "0 / 0" without pages.
struct PageCounter {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::size_t total = 0;
  bool range = false;
  friend bool operator==(const PageCounter&, const PageCounter&) = default;
};

// An ImGui id as last made under the id stack's top `seed`.
struct SeededId {
  ImGuiID seed = 0;
  ImGuiID id = 0;
  bool made = false;
};

// The ids of the bar's buttons as last made, under the id stack's top `seed` and the bar's texts
// of generation `texts` (0: none made yet).
struct TitleButtonIds {
  ImGuiID seed = 0;
  std::uint64_t texts = 0;
  std::array<ImGuiID, 8> ids{};
};

struct TitleBarMemo {
  std::optional<PageCounter> counter;
  std::string counter_text;
  widgets::FittedLineMemo counter_line;
  widgets::FittedLineMemo title;
  SeededId visible_id;
  SeededId strip_id;
  // One per group: the left group's and the right group's.
  TitleButtonIds left_buttons;
  TitleButtonIds right_buttons;
};

}  // namespace tolvane::ui::reader
