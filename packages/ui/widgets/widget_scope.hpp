#pragma once

// What the widgets of one window's pass draw with besides the GUI context: the long-lived
// `WidgetResources` (icon rasters, the card shadow), the texture context they are made through,
// and the platform window being drawn (its focus, and the window buttons' commands). The drawing
// code of a window opens a `WidgetScope` for its pass, as ImGui makes a
// context current; widgets find it with `current_widget_scope`. Outside a scope icons, shadows and
// window buttons draw nothing.
//
// UI thread only; scopes nest, and closing one restores the one it covered.

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/icons/icon_cache.hpp"
#include "ui/shell/platform_window.hpp"
#include "ui/textures/texture.hpp"
#include "ui/theme/theme_palette.hpp"
#include "ui/widgets/internal/card_shadow.hpp"

namespace tolvane::ui::widgets {

// A card's soft shadow: the shape of its blur, how far it lies from the card and its colour
// (straight alpha).
struct CardShadow {
  internal::ShadowShape shape;
  float offset_x = 0;
  float offset_y = 0;
  theme::Color32 colour;
};

// Kept for the life of the interface (by the application object), so that nothing is rasterised
// twice.
class WidgetResources {
 public:
  explicit WidgetResources(float pixels_per_point = 1.0F) : icons_(pixels_per_point) {}

  [[nodiscard]] icons::IconCache& icons() noexcept { return icons_; }
  // The nine-slice image of a card shadow of `shape` (internal/card_shadow.hpp), made on first
  // use of that shape.
  [[nodiscard]] const textures::Texture* card_shadow(textures::TextureContext& textures,
                                                     internal::ShadowShape shape);

 private:
  icons::IconCache icons_;
  // A few shapes at most: a list searched in order.
  std::vector<std::pair<internal::ShadowShape, textures::TextureHandle>> card_shadows_;
};

class WidgetScope {
 public:
  // `request_frame_after` asks the window being drawn for a frame after a delay; without it such
  // requests ask for the next frame.
  WidgetScope(WidgetResources& resources, textures::TextureContext& textures,
              shell::PlatformWindow& window,
              std::function<void(std::chrono::steady_clock::duration)> request_frame_after = {});
  ~WidgetScope();
  WidgetScope(const WidgetScope&) = delete;
  WidgetScope& operator=(const WidgetScope&) = delete;

  // The icon `name` at `size` points square; none outside the embedded set.
  [[nodiscard]] const textures::Texture* icon(std::string_view name, theme::Color32 colour,
                                              float size, float stroke_width);
  [[nodiscard]] const textures::Texture* card_shadow(internal::ShadowShape shape) {
    return resources_.card_shadow(textures_, shape);
  }
  [[nodiscard]] shell::PlatformWindow& window() const noexcept { return window_; }
  // Asks the window being drawn for another frame (an animation that runs without input).
  void request_frame();
  // Asks for a frame `delay` from now: an animation that needs only a few frames a second.
  void request_frame_after(std::chrono::steady_clock::duration delay);

 private:
  WidgetResources& resources_;
  textures::TextureContext& textures_;
  shell::PlatformWindow& window_;
  // Made on the first request of the pass.
  std::function<void()> request_frame_;
  std::function<void(std::chrono::steady_clock::duration)> request_frame_after_;
  WidgetScope* covered_;
};

// The innermost open scope of this thread; none outside every scope.
[[nodiscard]] WidgetScope* current_widget_scope();

// Draws icon `name` into `min`..`min + (size, size)` of `draw_list`; nothing outside a scope or
// for an unknown name.
void draw_icon(ImDrawList* draw_list, ImVec2 min, std::string_view name, theme::Color32 colour,
               float size, float stroke_width);

// Paints `shadow` under the card `rect` into `draw_list` (within its clip rectangle); nothing
// outside a scope.
void draw_card_shadow(ImDrawList* draw_list, const ImRect& rect, const CardShadow& shadow);

}  // namespace tolvane::ui::widgets
