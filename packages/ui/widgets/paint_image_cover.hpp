#pragma once

// Draws a texture so that it fills a rectangle, cropping equal parts of what overflows (the
// covers of the library cards). UI thread, inside a frame.

#include <imgui.h>

#include <cstdint>

#include "ui/textures/texture.hpp"

namespace tolvane::ui::widgets {

// An item that occupies exactly `rect_min` to `rect_min + rect_size` (screen points), showing
// `texture` with `corner_radius` on all four corners.
void paint_image_cover(const textures::Texture& texture, ImVec2 rect_min, ImVec2 rect_size,
                       std::uint8_t corner_radius);

// The same picture painted into `draw_list` only, taking no place in the layout: for a cover
// drawn inside an item that has already claimed its cell.
void draw_image_cover(ImDrawList* draw_list, const textures::Texture& texture, ImVec2 rect_min,
                      ImVec2 rect_size, float corner_radius);

}  // namespace tolvane::ui::widgets
