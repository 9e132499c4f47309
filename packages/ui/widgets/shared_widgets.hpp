#pragma once

// The small controls every page shares: flat icon buttons, the muted label and the rounded action
// button with its variants. Immediate-mode: drawn anew each frame at the layout's next place
// (row_layout.hpp), stateless; what they change belongs to the caller.
//
// Identities come from the texts (an icon button's icon and tooltip, an action button's label):
// callers that draw several alike in one window wrap each in `ImGui::PushID`. Icons need an open
// `WidgetScope`. Outside texts are drawn as their characters, never as format strings.
//
// UI thread, inside a frame.

#include <cstdint>
#include <string_view>

#include "ui/theme/theme_palette.hpp"
#include "ui/widgets/response.hpp"

namespace tolvane::ui::widgets {

// Icons of icon buttons.
inline constexpr float kIconSize = 16;
inline constexpr float kIconStroke = 1.8F;
inline constexpr float kIconButtonMinSide = 28;
inline constexpr float kIconButtonRounding = 6;

// Action buttons: label size, padding around the label, smallest height, corner radius.
inline constexpr float kActionLabelSize = 13;
inline constexpr float kActionPaddingX = 18;
inline constexpr float kActionPaddingY = 8;
inline constexpr float kActionMinHeight = 34;
inline constexpr float kActionRounding = 8;

enum class ButtonVariant : std::uint8_t { kPrimary, kSecondary, kGhost, kDanger };

// The colours of a variant, straight alpha.
struct VariantColours {
  theme::Color32 fill;
  theme::Color32 hover_fill;
  theme::Color32 label;

  friend bool operator==(const VariantColours&, const VariantColours&) = default;
};

[[nodiscard]] VariantColours variant_colours(ButtonVariant variant,
                                             const theme::ThemePalette& palette);

// `colour` at `factor` of its opacity (all four premultiplied channels scaled), rounded.
[[nodiscard]] theme::Color32 with_opacity(theme::Color32 colour, float factor);

// The size of an icon button under the current style: the icon plus the style's frame padding,
// at least 28 × 28 and as high as the theme's interactive height.
[[nodiscard]] ImVec2 icon_button_size();

// A flat button showing the Lucide icon `icon` at 16 points in `text`; background and outline
// only while hovered or pressed; `tooltip` while the pointer rests on it.
Response icon_button(std::string_view icon, std::string_view tooltip,
                     const theme::ThemePalette& palette);
// The same in `icon_colour`.
Response icon_button_text(std::string_view icon, std::string_view tooltip,
                          theme::Color32 icon_colour);
// The id `icon_button` gives the button of `icon` and `tooltip` under the current id stack, and
// the button under an id made so (a bar that draws the same buttons in every frame keeps them).
[[nodiscard]] ImGuiID icon_button_id(std::string_view icon, std::string_view tooltip);
Response icon_button(ImGuiID id, std::string_view icon, std::string_view tooltip,
                     const theme::ThemePalette& palette);

// A plain label in `text_muted` at the body size.
void muted_label(std::string_view text, const theme::ThemePalette& palette);

// The size of an action button for `label`: label plus 18 on each side, at least `min_width`;
// label plus 8 above and below, at least 34.
[[nodiscard]] ImVec2 action_button_size(std::string_view label, float min_width = 0);

// A rounded button with `label` at 13 points in the variant's colours, a pointing hand while
// hovered. In a disabled region (`ImGui::BeginDisabled`) it is drawn at half opacity with its
// label muted and never clicks.
Response action_button(std::string_view label, ButtonVariant variant,
                       const theme::ThemePalette& palette, float min_width = 0);

// Shows `text` as the last item's tooltip while it is hovered; `disabled` also while the item is
// disabled, for a control whose hover text says why it is. It is placed `kTooltipGap` below the
// item (above it where the window ends), centred on it and kept within the window, so that it
// covers no neighbour of a title bar or a footer.
inline constexpr float kTooltipGap = 4;
enum class TooltipWhen : std::uint8_t { kEnabled, kAlsoDisabled };
void attach_tooltip(std::string_view text, TooltipWhen when = TooltipWhen::kEnabled);

// A notice the user may dismiss: `text` at the body size in `colour`, wrapped at `width`, the
// whole block one control that a click answers (a pointing hand while hovered). Logged as
// kNotice with its text.
Response notice_line(std::string_view text, float width, theme::Color32 colour);

}  // namespace tolvane::ui::widgets
