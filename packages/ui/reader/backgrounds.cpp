/*
 * Holds the background presets as two constant tables of text key and stored value, and turns them
 * into labelled lists by looking the texts up on request. The swatch row starts from the colour
 * list: it lays out a pressable square per preset, then paints it by hand into the window's draw
 * list. The caller's string is both input and output, so no selection state is kept here.
 */
#include "ui/reader/backgrounds.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <array>

#include "ui/texts/ui_text.hpp"
#include "ui/widgets/internal/pressable.hpp"
#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/item_log.hpp"
#include "ui/widgets/row_layout.hpp"
#include "ui/widgets/shared_widgets.hpp"

namespace tolvane::ui::reader {

namespace {

using widgets::internal::to_u32;

struct PresetKey {
  std::string_view key;
  std::string_view value;
};

// The order here is the order of the swatches, and a preset's position serves as its swatch's
// ImGui ID.
constexpr std::array kColorPresets{
    PresetKey{"reader.settings.bg_soft_white", "#F8F8F8"},
    PresetKey{"reader.settings.bg_comfort_yellow", "#F2EADA"},
    PresetKey{"reader.settings.bg_neutral_gray", "#DCDCDC"},
    PresetKey{"reader.settings.bg_vintage_paper", "#F8F1E5"},
    PresetKey{"reader.settings.bg_mint_light", "#F0F9F0"},
    PresetKey{"reader.settings.bg_midnight", "#2D2D2D"},
};

constexpr std::array kTexturePresets{
    PresetKey{"reader.settings.texture_none", ""},
    PresetKey{"reader.settings.texture_diagonal_fabric", "diagonal_fabric"},
    PresetKey{"reader.settings.texture_natural_paper", "natural_paper"},
    PresetKey{"reader.settings.texture_clean_gray_paper", "clean_gray_paper"},
    PresetKey{"reader.settings.texture_textured_paper", "textured_paper"},
};

}  // namespace

std::vector<ColorPreset> background_color_presets() {
  std::vector<ColorPreset> presets;
  presets.reserve(kColorPresets.size());
  for (const PresetKey& preset : kColorPresets) {
    presets.push_back({std::string(texts::ui_text(preset.key).view()), std::string(preset.value)});
  }
  return presets;
}

std::vector<TexturePreset> background_texture_presets() {
  std::vector<TexturePreset> presets;
  presets.reserve(kTexturePresets.size());
  for (const PresetKey& preset : kTexturePresets) {
    // The fields come in the opposite order to ColorPreset, value before label; both are strings,
    // so a swap would still compile.
    presets.push_back({std::string(preset.value), std::string(texts::ui_text(preset.key).view())});
  }
  return presets;
}

void background_color_swatches(std::string& background_color, const theme::ThemePalette& palette) {
  const std::vector<ColorPreset> presets = background_color_presets();
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // ImGui lays out nothing that wraps: each swatch after the first stays on the line while it
  // fits before the region's right edge.
  const float right_edge = ImGui::GetCursorScreenPos().x + widgets::available_width();
  ImGui::PushID("background-swatches");
  for (std::size_t i = 0; i < presets.size(); ++i) {
    const ColorPreset& preset = presets[i];
    // Measured from the previous item's right edge, hence not for the first swatch. With a spacing
    // of 8 and 120 available, the second swatch ends at 72 and the third at 112; a fourth would
    // end at 152, so it starts a new line.
    if (i > 0 && ImGui::GetItemRectMax().x + spacing + kSwatchSide <= right_edge) {
      ImGui::SameLine(0, spacing);
    }
    // The name "swatch" repeats, so the index on the ID stack is what keeps the items' IDs apart.
    ImGui::PushID(static_cast<int>(i));
    const widgets::internal::Pressed pressed =
        widgets::internal::pressable(ImGui::GetID("swatch"), {kSwatchSide, kSwatchSide});
    // Popped ahead of the skip below, so that an invisible swatch leaves the ID stack balanced.
    ImGui::PopID();
    if (!pressed.visible) continue;
    widgets::log_item(widgets::ItemKind::kSwatch, preset.label, pressed.rect,
                      !widgets::internal::region_disabled());
    // Stored before the comparison, so a clicked swatch gets the accent outline in the same frame.
    if (pressed.clicked) background_color = preset.hex;
    const bool selected = background_color == preset.hex;
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    draw_list->AddRectFilled(pressed.rect.Min, pressed.rect.Max,
                             to_u32(theme::parse_hex_color(preset.hex)), kSwatchRounding);
    // The outline inside the swatch's square, so that the wider one does not stand out of it.
    const float width = selected ? kSwatchSelectedOutline : kSwatchOutline;
    // A stroke is centred on its path, so the path moves in by half the width: 1 for the selected
    // outline, 0.5 for the others.
    const float inset = width / 2;
    draw_list->AddRect({pressed.rect.Min.x + inset, pressed.rect.Min.y + inset},
                       {pressed.rect.Max.x - inset, pressed.rect.Max.y - inset},
                       to_u32(selected ? palette.accent : palette.border), kSwatchRounding, 0,
                       width);
    if (pressed.hovered) widgets::attach_tooltip(preset.label);
  }
  ImGui::PopID();
}

}  // namespace tolvane::ui::reader
