#include "ui/widgets/widget_scope.hpp"

#include "ui/widgets/internal/card_shadow.hpp"

namespace tolvane::ui::widgets {
namespace {

thread_local WidgetScope* current_scope = nullptr;

}  // namespace

const textures::Texture* WidgetResources::card_shadow(textures::TextureContext& textures) {
  if (!card_shadow_) {
    card_shadow_ = textures.create_texture(internal::card_shadow_image(), "card-shadow");
  }
  return card_shadow_.get();
}

WidgetScope::WidgetScope(WidgetResources& resources, textures::TextureContext& textures,
                         shell::PlatformWindow& window)
    : resources_(resources), textures_(textures), window_(window), covered_(current_scope) {
  current_scope = this;
}

WidgetScope::~WidgetScope() { current_scope = covered_; }

const textures::Texture* WidgetScope::icon(std::string_view name, theme::Color32 colour,
                                           float size, float stroke_width) {
  return resources_.icons().icon(textures_, name, colour, size, stroke_width);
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

}  // namespace tolvane::ui::widgets
