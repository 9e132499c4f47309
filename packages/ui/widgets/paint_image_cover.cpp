/*
 * Paints a texture over a rectangle, cropping it through texture coordinates; the layout version
 * claims the rectangle as an item first, then hands over to the draw-list version.
 */
#include "ui/widgets/paint_image_cover.hpp"

#include "ui/textures/color_image.hpp"

namespace tolvane::ui::widgets {

void paint_image_cover(const textures::Texture& texture, ImVec2 rect_min, ImVec2 rect_size,
                       std::uint8_t corner_radius) {
  ImGui::SetCursorScreenPos(rect_min);
  ImGui::Dummy(rect_size);
  draw_image_cover(ImGui::GetWindowDrawList(), texture, rect_min, rect_size, corner_radius);
}

void draw_image_cover(ImDrawList* draw_list, const textures::Texture& texture, ImVec2 rect_min,
                      ImVec2 rect_size, float corner_radius) {
  // A 200 by 100 texture in a square rectangle keeps its full height and the middle half of its
  // width, u from 0.25 to 0.75.
  const textures::CoverUv uv =
      textures::cover_uv(static_cast<float>(texture.width()), static_cast<float>(texture.height()),
                         rect_size.x, rect_size.y);
  const ImVec2 rect_max(rect_min.x + rect_size.x, rect_min.y + rect_size.y);
  draw_list->AddImageRounded(reinterpret_cast<ImTextureID>(texture.native_id()), rect_min,
                             rect_max, {uv.u0, uv.v0}, {uv.u1, uv.v1}, IM_COL32_WHITE,
                             corner_radius);
}

}  // namespace tolvane::ui::widgets
