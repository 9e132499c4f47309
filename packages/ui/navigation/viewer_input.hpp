#pragma once

// What the page viewer's keys, wheel and primary clicks ask for, given the reader's scroll axis
// and page direction. Pure functions; no window, any thread.

#include <cstdint>
#include <optional>
#include <variant>

#include "persistence/settings/settings.hpp"
#include "ui/navigation/navigation.hpp"

namespace tolvane::ui::navigation {

using persistence::settings::PageDirection;
using persistence::settings::ScrollAxis;

// The page moves the viewer asks the reader for are `Previous`, `Next`, `First` and `Last` of
// NavigationCommand (navigation.hpp).

// The keys the viewer acts on; the window layer maps its own key codes to these.
enum class ViewerKey : std::uint8_t { Escape, Home, End, Left, Right, Up, Down, PageUp, PageDown };

// Escape in a reader drawn inside the main window: the reader is to close, and no further key of
// the frame is handled.
struct CloseReader {
  friend bool operator==(CloseReader, CloseReader) = default;
};
using KeyCommand = std::variant<NavigationCommand, CloseReader>;

// None for a key the viewer ignores (Escape in a reader window of its own). With the vertical
// axis the arrows and page keys ignore the direction; with the horizontal axis right-to-left
// swaps backward and forward.
[[nodiscard]] std::optional<KeyCommand> key_command(ViewerKey key, ScrollAxis axis,
                                                    PageDirection direction, bool embedded) noexcept;

// The smallest scroll delta, in points, that turns a page.
inline constexpr float kWheelPageDelta = 10.0F;

// `delta` is the frame's vertical scroll in points, positive for the wheel turned away from the
// user, which goes forward. Swapped only for the horizontal axis in right-to-left order.
[[nodiscard]] std::optional<NavigationCommand> wheel_command(float delta, ScrollAxis axis,
                                                             PageDirection direction) noexcept;

// A click into the middle of the area: the title bar is shown or hidden.
struct ToggleTitle {
  friend bool operator==(ToggleTitle, ToggleTitle) = default;
};
using ClickCommand = std::variant<NavigationCommand, ToggleTitle>;

struct ViewerArea {
  float left = 0;
  float top = 0;
  float width = 0;
  float height = 0;
};

// Where a primary click lies along the axis, as a fraction of the whole area (title bar
// included): x across the width for the horizontal axis, y down the height for the vertical one.
// An area with no length along the axis gives the middle.
[[nodiscard]] float click_fraction(float pointer_x, float pointer_y, const ViewerArea& area,
                                   ScrollAxis axis) noexcept;

// Below a quarter goes back, above three quarters forward, in either direction; the rest,
// exact quarters included, toggles the title bar.
[[nodiscard]] ClickCommand click_command(float fraction) noexcept;

}  // namespace tolvane::ui::navigation
