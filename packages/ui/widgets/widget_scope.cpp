/*
 * Lets widgets reach their window's drawing resources through a per-thread pointer to the
 * innermost open scope. Opening a scope saves the pointer it finds and closing puts that back, so
 * scopes must close in the reverse order of opening. Icons and shadows are looked up through the
 * scope in the long-lived resources, and the draw functions add the textures to a draw list.
 * Animations ask for their next frame through the same scope.
 */
#include "ui/widgets/widget_scope.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ui/widgets/internal/card_shadow.hpp"
#include "ui/widgets/internal/text.hpp"

namespace tolvane::ui::widgets {
namespace {

thread_local WidgetScope* current_scope = nullptr;

}  // namespace

// The list keeps the texture's handle and callers get a bare pointer, so the pointer must not
// outlive these resources. Colour is no part of the key: one image serves shadows of every colour.
const textures::Texture* WidgetResources::card_shadow(textures::TextureContext& textures,
                                                      internal::ShadowShape shape) {
  for (const auto& [made, texture] : card_shadows_) {
    if (made == shape) return texture.get();
  }
  textures::TextureHandle texture = textures.create_texture(
      internal::card_shadow_image(shape),
      fmt::format("card-shadow:{}:{}", shape.blur, shape.radius));
  return card_shadows_.emplace_back(shape, std::move(texture)).second.get();
}

WidgetScope::WidgetScope(
    WidgetResources& resources, textures::TextureContext& textures, shell::PlatformWindow& window,
    std::function<void(std::chrono::steady_clock::duration)> request_frame_after)
    : resources_(resources),
      textures_(textures),
      window_(window),
      request_frame_after_(std::move(request_frame_after)),
      covered_(current_scope) {
  current_scope = this;
}

WidgetScope::~WidgetScope() { current_scope = covered_; }

const textures::Texture* WidgetScope::icon(std::string_view name, theme::Color32 colour,
                                           float size, float stroke_width) {
  return resources_.icons().icon(textures_, name, colour, size, stroke_width);
}

void WidgetScope::request_frame() {
  // The callback is fetched once and then reused by later requests of this scope.
  if (!request_frame_) request_frame_ = textures_.repaint_callback();
  request_frame_();
}

void WidgetScope::request_frame_after(std::chrono::steady_clock::duration delay) {
  // Without a delayed callback the delay is dropped, and an animation still runs, only with more
  // frames.
  if (!request_frame_after_) {
    request_frame();
    return;
  }
  request_frame_after_(delay);
}

WidgetScope* current_widget_scope() { return current_scope; }

void draw_icon(ImDrawList* draw_list, ImVec2 min, std::string_view name, theme::Color32 colour,
               float size, float stroke_width) {
  WidgetScope* scope = current_widget_scope();
  if (scope == nullptr) return;
  const textures::Texture* texture = scope->icon(name, colour, size, stroke_width);
  if (texture == nullptr) return;
  draw_list->AddImage(reinterpret_cast<ImTextureID>(texture->native_id()), min,
                      {min.x + size, min.y + size});
}

// Cuts the shadow into nine patches around the shifted card. A card from 0 to 100 with no offset,
// reach 10 and slice 20 has its outer edges at -10 and 110 and its cuts at 10 and 90.
void draw_card_shadow(ImDrawList* draw_list, const ImRect& rect, const CardShadow& shadow) {
  WidgetScope* scope = current_widget_scope();
  if (scope == nullptr) return;
  const textures::Texture* texture = scope->card_shadow(shadow.shape);
  if (texture == nullptr) return;
  const auto id = reinterpret_cast<ImTextureID>(texture->native_id());
  const auto reach = static_cast<float>(shadow.shape.reach());
  const auto slice = static_cast<float>(shadow.shape.slice());
  const ImRect under{{rect.Min.x + shadow.offset_x, rect.Min.y + shadow.offset_y},
                     {rect.Max.x + shadow.offset_x, rect.Max.y + shadow.offset_y}};
  const ImRect outer{{under.Min.x - reach, under.Min.y - reach},
                     {under.Max.x + reach, under.Max.y + reach}};
  // Each axis in three parts: a corner slice, the stretched middle, a corner slice; the middle
  // of the image is the texel pair around 0.5.
  const ImVec2 centre = under.GetCenter();
  // On a card too small for two slices both cuts stop at the centre instead of crossing: an outer
  // span of 0 to 30 with slice 20 gives 0, 15, 15, 30 and an empty middle.
  const float xs[4] = {outer.Min.x, std::min(outer.Min.x + slice, centre.x),
                       std::max(outer.Max.x - slice, centre.x), outer.Max.x};
  const float ys[4] = {outer.Min.y, std::min(outer.Min.y + slice, centre.y),
                       std::max(outer.Max.y - slice, centre.y), outer.Max.y};
  // The repeated 0.5 makes a middle patch sample one line of the image, so it stretches without
  // distorting the blur.
  const float uv[4] = {0, 0.5F, 0.5F, 1};
  const ImU32 tint = internal::to_u32(shadow.colour);
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      draw_list->AddImage(id, {xs[column], ys[row]}, {xs[column + 1], ys[row + 1]},
                          {uv[column], uv[row]}, {uv[column + 1], uv[row + 1]}, tint);
    }
  }
}

}  // namespace tolvane::ui::widgets
