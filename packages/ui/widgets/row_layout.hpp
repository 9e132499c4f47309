#pragma once

// Rows of items laid out left to right or right to left, with the items centred on the row's
// middle or aligned to its top. ImGui 1.86 lays items out top to bottom only (and `SameLine` left
// to right, top-aligned); the setting rows, the dialogs' button rows and the header bars need the
// other forms, so every widget here asks `place_item` where it goes, which answers from the
// innermost open row of the current window, or the ImGui cursor outside rows. Widgets measure
// themselves before drawing for that.
//
// UI thread, inside a frame; a row is opened and closed in one window and one scope.

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>

namespace tolvane::ui::widgets {

enum class RowDirection : std::uint8_t { kLeftToRight, kRightToLeft };
enum class CrossAlign : std::uint8_t { kCentre, kTop };

class RowLayout {
 public:
  // A row over `rect` (screen points): its items take places from its start edge on, with the
  // style's horizontal item spacing between them. Claims nothing in the enclosing layout.
  RowLayout(ImRect rect, RowDirection direction, CrossAlign align);
  // A row as wide as `available_width()` and `height` high, claimed at the enclosing layout's
  // next place.
  RowLayout(float height, RowDirection direction, CrossAlign align);
  ~RowLayout();
  RowLayout(const RowLayout&) = delete;
  RowLayout& operator=(const RowLayout&) = delete;

  // The rectangle of the next item of `size`; the row moves on past it.
  [[nodiscard]] ImRect take(ImVec2 size);
  // `points` of extra space before the next item.
  void space(float points);
  // What is left between the last item and the far edge.
  [[nodiscard]] ImRect remaining() const;
  [[nodiscard]] const ImRect& rect() const noexcept { return rect_; }
  // The window the row was opened in.
  [[nodiscard]] ImGuiWindow* window() const noexcept { return window_; }

 private:
  struct SavedCursor {
    ImVec2 position;
    ImVec2 previous_line;
    ImVec2 previous_line_size;
    ImVec2 line_size;
    float previous_line_baseline = 0;
    float line_baseline = 0;
  };
  void open();

  ImRect rect_;
  RowDirection direction_;
  CrossAlign align_;
  // The edge where the next item starts: left edge for left to right, right edge otherwise.
  float edge_;
  bool started_ = false;
  ImGuiWindow* window_ = nullptr;
  RowLayout* enclosing_ = nullptr;
  SavedCursor saved_;
};

// Where the next item of `size` goes, as a rectangle: in the innermost row open in the current
// window, its next place; else at the cursor, which the item's `ImGui::ItemSize` then advances.
// Sets the cursor to the rectangle's top-left either way.
ImRect place_item(ImVec2 size);

// The width left for the next item: the rest of the innermost open row, else the content region.
[[nodiscard]] float available_width();

// `points` of space along the layout: sideways in a row, downwards outside rows (on top of the
// style's item spacing).
void add_space(float points);

// Registers a placed rectangle as one item without identity (so that it counts for the window's
// size and `IsItemHovered`).
void add_plain_item(const ImRect& rect);

}  // namespace tolvane::ui::widgets
