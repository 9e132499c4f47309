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

}  // namespace tolvane::ui::widgets
