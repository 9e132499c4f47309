/*
 * Turns keys, wheel scrolls and clicks into reader commands. Keys and wheel first settle on
 * forward or back and then apply the right-to-left swap; clicks are reduced to a fraction of the
 * area, which `click_command` sorts into three zones without any swap.
 */
#include "ui/navigation/viewer_input.hpp"

#include <cmath>

namespace tolvane::ui::navigation {

namespace {

NavigationCommand forward_or_back(bool forward) noexcept {
  return forward ? NavigationCommand::Next : NavigationCommand::Previous;
}

}  // namespace

std::optional<KeyCommand> key_command(ViewerKey key, ScrollAxis axis, PageDirection direction,
                                      bool embedded) noexcept {
  // Whether the key's own meaning (before any swap) is forward.
  bool forward = false;
  switch (key) {
    case ViewerKey::Escape:
      if (embedded) return CloseReader{};
      return std::nullopt;
    // Home and End return before the swap, so they ignore axis and direction.
    case ViewerKey::Home:
      return NavigationCommand::First;
    case ViewerKey::End:
      return NavigationCommand::Last;
    case ViewerKey::Right:
    case ViewerKey::Down:
    case ViewerKey::PageDown:
      forward = true;
      break;
    case ViewerKey::Left:
    case ViewerKey::Up:
    case ViewerKey::PageUp:
      forward = false;
      break;
  }
  const bool swapped = axis == ScrollAxis::Horizontal && direction == PageDirection::RightToLeft;
  // `!=` flips the meaning only when swapped: Left in a horizontal right-to-left reader is false
  // != true, so `Next`.
  return forward_or_back(forward != swapped);
}

std::optional<NavigationCommand> wheel_command(float delta, ScrollAxis axis,
                                               PageDirection direction) noexcept {
  // Written as a negation so that a not-a-number delta also gives none.
  if (!(std::fabs(delta) >= kWheelPageDelta)) return std::nullopt;
  const bool swapped = axis == ScrollAxis::Horizontal && direction == PageDirection::RightToLeft;
  return forward_or_back((delta > 0) != swapped);
}

float click_fraction(float pointer_x, float pointer_y, const ViewerArea& area,
                     ScrollAxis axis) noexcept {
  const bool vertical = axis == ScrollAxis::Vertical;
  const float length = vertical ? area.height : area.width;
  // Catches zero, negative and not-a-number lengths before the division; 0.5 then toggles the
  // title.
  if (!(length > 0)) return 0.5F;
  return vertical ? (pointer_y - area.top) / length : (pointer_x - area.left) / length;
}

ClickCommand click_command(float fraction) noexcept {
  if (fraction < 0.25F) return NavigationCommand::Previous;
  if (fraction > 0.75F) return NavigationCommand::Next;
  return ToggleTitle{};
}

}  // namespace tolvane::ui::navigation
