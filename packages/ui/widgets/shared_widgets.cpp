/*
 * Draws the small shared controls and their tooltips. A button gets an id hashed from its texts or
 * given by the caller, reserves its rectangle in `internal::pressable`, and has `internal::press`
 * register it with ImGui and the keyboard focus and work out hover, hold and click. The control
 * then paints itself and answers with a response. Between frames the press state is ImGui's, under
 * that id, so an id must stay the same from frame to frame while the button is held. The keyboard
 * focus and the item log may be absent, and both are checked before use.
 */
#include "ui/widgets/shared_widgets.hpp"

#include <algorithm>
#include <cmath>

#include "ui/fonts/font_atlas.hpp"
#include "ui/style/apply_theme_palette.hpp"
#include "ui/widgets/internal/pressable.hpp"
#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/item_log.hpp"
#include "ui/widgets/keyboard_focus.hpp"
#include "ui/widgets/row_layout.hpp"
#include "ui/widgets/widget_scope.hpp"

namespace tolvane::ui::widgets {
namespace {

using internal::region_disabled;
using internal::to_u32;
using theme::Color32;

// How far the hovered secondary fill moves from `accent_soft` towards `accent`.
constexpr float kSecondaryHoverMix = 0.16F;
constexpr float kDangerHoverOpacity = 0.88F;
constexpr float kDisabledOpacity = 0.5F;

// Rounds, then clamps, before the cast, so a result out of range saturates instead of wrapping:
// 127.5 gives 128 and 260 gives 255.
std::uint8_t channel(float value) {
  return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0F, 255.0F));
}

// Moves each channel, alpha included, by `amount` of the distance: from 200 to 100 at 0.16 gives
// 184.
Color32 mix(Color32 from, Color32 to, float amount) {
  const auto step = [amount](std::uint8_t a, std::uint8_t b) {
    return channel(static_cast<float>(a) + (static_cast<float>(b) - a) * amount);
  };
  return {step(from.r, to.r), step(from.g, to.g), step(from.b, to.b), step(from.a, to.a)};
}

constexpr Color32 kWhite{255, 255, 255, 255};
constexpr Color32 kNone{0, 0, 0, 0};

Response draw_icon_button(ImGuiID id, std::string_view icon, std::string_view tooltip,
                          Color32 colour) {
  Response response = internal::flat_button(id, tooltip);
  const ImVec2 centre = response.rect.GetCenter();
  // The corner is floored so that the icon starts on whole coordinates: a centre at 50.5 less half
  // of 16 is 42.5, drawn at 42.
  draw_icon(ImGui::GetWindowDrawList(),
            {IM_FLOOR(centre.x - kIconSize / 2), IM_FLOOR(centre.y - kIconSize / 2)}, icon, colour,
            kIconSize, kIconStroke);
  // Works on ImGui's last item, which is still the button: drawing the icon adds none.
  attach_tooltip(tooltip);
  return response;
}

}  // namespace

VariantColours variant_colours(ButtonVariant variant, const theme::ThemePalette& palette) {
  switch (variant) {
    case ButtonVariant::kPrimary:
      return {palette.accent, palette.accent_hover, palette.panel};
    case ButtonVariant::kSecondary:
      return {palette.accent_soft, mix(palette.accent_soft, palette.accent, kSecondaryHoverMix),
              palette.accent};
    case ButtonVariant::kGhost:
      // The resting fill has zero alpha, so `action_button` adds no background until the button is
      // hovered.
      return {kNone, palette.accent_soft, palette.text_secondary};
    case ButtonVariant::kDanger:
      return {palette.danger, with_opacity(palette.danger, kDangerHoverOpacity), kWhite};
  }
  // Reached only by a value outside the enumerators, which gets the primary colours.
  return {palette.accent, palette.accent_hover, palette.panel};
}

// Scaling alpha alone is enough because the colour is straight alpha: 255 at 0.88 is 224.4, stored
// as 224.
Color32 with_opacity(Color32 colour, float factor) {
  return {colour.r, colour.g, colour.b, channel(static_cast<float>(colour.a) * factor)};
}

// Follows the current style, so it must be asked for under the style the button is drawn with.
// With a horizontal padding of 4 the width is 16 + 8 = 24, raised to 28; with 10 it is 36.
ImVec2 icon_button_size() {
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  return {std::max(kIconSize + 2 * padding.x, kIconButtonMinSide),
          std::max({kIconSize + 2 * padding.y, kIconButtonMinSide, style::kMinControlSize})};
}

// The icon's id under the current id stack seeds the tooltip's hash, so one icon with two
// different tooltips makes two buttons. Only a call under the same id stack yields the same id
// again.
ImGuiID icon_button_id(std::string_view icon, std::string_view tooltip) {
  return ImHashStr(tooltip.data(), tooltip.size(),
                   ImGui::GetID(icon.data(), icon.data() + icon.size()));
}

Response icon_button(std::string_view icon, std::string_view tooltip,
                     const theme::ThemePalette& palette) {
  return draw_icon_button(icon_button_id(icon, tooltip), icon, tooltip, palette.text);
}

Response icon_button(ImGuiID id, std::string_view icon, std::string_view tooltip,
                     const theme::ThemePalette& palette) {
  return draw_icon_button(id, icon, tooltip, palette.text);
}

Response icon_button_text(std::string_view icon, std::string_view tooltip, Color32 icon_colour) {
  return draw_icon_button(icon_button_id(icon, tooltip), icon, tooltip, icon_colour);
}

void muted_label(std::string_view text, const theme::ThemePalette& palette) {
  internal::label(text, style::TextSizes::kBody, palette.text_muted);
}

// A label measuring 60 × 13 gives 60 + 36 = 96 wide, and 13 + 16 = 29 high, raised to 34.
ImVec2 action_button_size(std::string_view label, float min_width) {
  const ImVec2 text = internal::text_size(label, kActionLabelSize);
  return {std::max(text.x + 2 * kActionPaddingX, min_width),
          std::max(text.y + 2 * kActionPaddingY, kActionMinHeight)};
}

Response action_button(std::string_view label, ButtonVariant variant,
                       const theme::ThemePalette& palette, float min_width) {
  // Seeded, so that an empty label still has an identity of its own.
  const ImGuiID id = ImHashStr(label.data(), label.size(), ImGui::GetID("action-button"));
  const internal::Pressed pressed = internal::pressable(id, action_button_size(label, min_width));
  const ImRect& rect = pressed.rect;
  // A clipped button has already taken its place in the layout, so what follows it does not shift;
  // only logging and painting are skipped.
  if (!pressed.visible) return {rect};
  const bool disabled = region_disabled();
  log_item(ItemKind::kActionButton, label, rect, !disabled);
  const VariantColours colours = variant_colours(variant, palette);
  Color32 fill = colours.fill;
  Color32 text = colours.label;
  // Tested before hover, so a disabled button gets neither the hover fill nor the hand cursor.
  if (disabled) {
    fill = with_opacity(colours.fill, kDisabledOpacity);
    text = palette.text_muted;
  } else if (pressed.hovered) {
    fill = colours.hover_fill;
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  if (fill.a != 0) draw_list->AddRectFilled(rect.Min, rect.Max, to_u32(fill), kActionRounding);
  const ImVec2 size = internal::text_size(label, kActionLabelSize);
  const ImVec2 centre = rect.GetCenter();
  internal::paint_text(draw_list, {IM_FLOOR(centre.x - size.x / 2), IM_FLOOR(centre.y - size.y / 2)},
                       label, kActionLabelSize, text);
  return last_item_response(pressed.clicked);
}

namespace internal {

// Turns a rectangle already placed in the layout into a pressable item. The order matters: the id
// is kept alive and the item registered first, then the keyboard focus is told of it, and only a
// visible item goes on to the pointer's press logic.
Pressed press(const ImRect& rect, ImGuiID id) {
  Pressed pressed{rect};
  // This ImGui keeps an active item alive only through `GetID`, never through `ItemAdd`: an id
  // hashed by the caller (the icon and action buttons', a bar's kept ids) would lose its press
  // after the first frame it is held in, and a held click would end up clicking nothing.
  ImGui::KeepAliveID(id);
  const bool shown = ImGui::ItemAdd(rect, id);
  // A control scrolled out of view keeps its place in the keyboard focus's order: the scroll
  // area brings the one the focus comes to into view.
  const bool activated = !ImGui::GetCurrentWindow()->SkipItems && keyboard_activated(id, rect);
  if (!shown) return pressed;
  pressed.visible = true;
  const bool clicked = ImGui::ButtonBehavior(rect, id, &pressed.hovered, &pressed.held);
  // Pointer and keyboard count alike as a click, and a disabled region cancels both.
  pressed.clicked = (clicked || activated) && !region_disabled();
  return pressed;
}

// `add` is reached only with a focus installed and outside a disabled region, so a disabled
// control is left out of the keyboard order.
bool keyboard_activated(ImGuiID id, const ImRect& rect) {
  KeyboardFocus* focus = installed_keyboard_focus();
  return focus != nullptr && !region_disabled() && focus->add(id, rect);
}

// The layout moves past the rectangle before the press is worked out, so a clipped control takes
// as much space as a visible one.
Pressed pressable(ImGuiID id, ImVec2 size) {
  const ImRect rect = place_item(size);
  ImGui::ItemSize(rect);
  return press(rect, id);
}

Response flat_button(ImGuiID id, std::string_view tooltip) {
  const Pressed pressed = pressable(id, icon_button_size());
  if (!pressed.visible) return {pressed.rect};
  log_item(ItemKind::kIconButton, tooltip, pressed.rect, !region_disabled());
  // `held` can stay true after the pointer is dragged off the button, so it is tested by itself,
  // and it decides the colour when both hold.
  if (pressed.hovered || pressed.held) {
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    draw_list->AddRectFilled(
        pressed.rect.Min, pressed.rect.Max,
        ImGui::GetColorU32(pressed.held ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered),
        kIconButtonRounding);
    draw_list->AddRect(pressed.rect.Min, pressed.rect.Max, ImGui::GetColorU32(ImGuiCol_Border),
                       kIconButtonRounding);
  }
  return last_item_response(pressed.clicked);
}

}  // namespace internal

// Call it directly after the item it explains: hover and rectangle are both read from ImGui's last
// item, so any item added in between would take the tooltip over.
void attach_tooltip(std::string_view text, TooltipWhen when) {
  const ImGuiHoveredFlags flags =
      when == TooltipWhen::kAlsoDisabled ? ImGuiHoveredFlags_AllowWhenDisabled : 0;
  if (text.empty() || !ImGui::IsItemHovered(flags)) return;
  fonts::note_text(text);
  // Below the item, centred on it, where a title bar's or a row's neighbours are not; above it
  // when the window has no room below (a footer); within the window either way.
  const ImVec2 padding = ImGui::GetStyle().WindowPadding;
  const ImVec2 text_extent = ImGui::CalcTextSize(text.data(), text.data() + text.size());
  const ImVec2 size{text_extent.x + 2 * padding.x, text_extent.y + 2 * padding.y};
  const ImRect item(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 area_min = viewport->Pos;
  const ImVec2 area_max{viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y};
  float x = item.GetCenter().x - size.x / 2;
  // The right edge is held first and the left last, so a tooltip too wide for the window starts at
  // the left gap. In a window from 0 to 800, one 100 wide centred on 780 moves from 730 to 696.
  x = std::max(area_min.x + kTooltipGap, std::min(x, area_max.x - kTooltipGap - size.x));
  float y = item.Max.y + kTooltipGap;
  // In a window 600 high, an item from 570 to 598 with a tooltip 24 high would end at 626, past
  // 596, so the tooltip goes to 570 - 4 - 24 = 542.
  if (y + size.y > area_max.y - kTooltipGap) y = item.Min.y - kTooltipGap - size.y;
  y = std::max(y, area_min.y);
  if (ItemLog* log = installed_item_log()) {
    log->tooltips.emplace_back(text);
    log->tooltip_rects.emplace_back(ImVec2{x, y}, ImVec2{x + size.x, y + size.y});
  }
  // Applies to the next window begun, so no other may open before the tooltip. A position set here
  // also stops ImGui from placing the tooltip at the mouse.
  ImGui::SetNextWindowPos({x, y});
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::EndTooltip();
}

Response notice_line(std::string_view text, float width, theme::Color32 colour) {
  const ImGuiID id = ImHashStr(text.data(), text.size(), ImGui::GetID("notice-line"));
  // Measured at the width and text size used for painting below, so that the clickable block
  // matches the wrapped lines.
  const float height = internal::text_size(text, style::TextSizes::kBody, width).y;
  const internal::Pressed pressed = internal::pressable(id, {width, height});
  if (!pressed.visible) return {pressed.rect};
  log_item(ItemKind::kNotice, text, pressed.rect, !region_disabled());
  if (pressed.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  internal::paint_wrapped_lines(ImGui::GetWindowDrawList(), pressed.rect.Min, width, text,
                                style::TextSizes::kBody, colour);
  return last_item_response(pressed.clicked);
}

}  // namespace tolvane::ui::widgets
