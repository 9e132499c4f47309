#pragma once

// Test support: a log of what the widgets drew, so that a test finds a control by its kind and
// text ("the action button 'Save'") and checks the exact texts a page shows.
//
// A log is installed per thread, not per `WidgetScope`: while one is installed, every widget drawn
// on that thread records into it, in whichever scope (or none) a view opened, the popup menus
// drawn at the end of a pass included. Only tests install one; without it a widget pays one null
// test and draws exactly as before.
//
// Rectangles are ImGui's screen coordinates of the window being drawn, which under X11 are the
// window's pixels. UI thread only: the installing thread owns the log while it is installed.

#include <imgui.h>
#include <imgui_internal.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/theme/theme_palette.hpp"

namespace tolvane::ui::widgets {

// The widgets that take input.
enum class ItemKind : std::uint8_t {
  kActionButton,
  kIconButton,
  kTextField,
  kCheckbox,
  kSwitch,
  kDropdown,
  kMenuEntry,
  kSegment,
  kSwatch,
  // A notice a click dismisses.
  kNotice,
};

// One widget that takes input. `text` is its label, tooltip (icon buttons), hint (text fields),
// check box label or, for a dropdown, the label of its current choice; a segment's label; a
// colour swatch's hover text; empty for a switch.
struct LoggedItem {
  ItemKind kind = ItemKind::kActionButton;
  std::string text;
  ImRect rect;
  bool enabled = true;
};

// One text painted by `internal::paint_text`, with the rectangle it takes and its colour.
struct LoggedText {
  std::string text;
  ImRect rect;
  theme::Color32 colour;
};

struct ItemLog {
  // In the order drawn.
  std::vector<LoggedItem> items;
  std::vector<LoggedText> texts;
  // The modal cards drawn (widgets/form_widgets.hpp), in order.
  std::vector<ImRect> cards;
  // The hover texts shown (`attach_tooltip`), in order.
  std::vector<std::string> tooltips;
  // Where each of them was placed, in the same order.
  std::vector<ImRect> tooltip_rects;
  // Where the keyboard focus frame was drawn (widgets/keyboard_focus.hpp), if anywhere.
  std::optional<ImRect> focus_frame;

  // The `nth` (from 0, in drawing order) item of `kind` whose text is `text` exactly; none when
  // there are fewer.
  [[nodiscard]] const LoggedItem* find(ItemKind kind, std::string_view text,
                                       std::size_t nth = 0) const;
  // The `nth` painted text equal to `text`; none when there are fewer.
  [[nodiscard]] const LoggedText* find_text(std::string_view text, std::size_t nth = 0) const;
  // Every painted text, in drawing order.
  [[nodiscard]] std::vector<std::string> painted_texts() const;

  void clear() {
    items.clear();
    texts.clear();
    cards.clear();
    tooltips.clear();
    tooltip_rects.clear();
    focus_frame.reset();
  }
};

// Installs `log` for this thread (none uninstalls); the log installed before.
ItemLog* install_item_log(ItemLog* log);

// This thread's log; none unless a test installed one.
[[nodiscard]] ItemLog* installed_item_log();

// Records a widget into this thread's log, if any.
inline void log_item(ItemKind kind, std::string_view text, const ImRect& rect, bool enabled) {
  if (ItemLog* log = installed_item_log()) log->items.push_back({kind, std::string(text), rect, enabled});
}

}  // namespace tolvane::ui::widgets
