/*
 * Draws the reader's settings as rows of controls that write straight into `view.settings` while
 * they are drawn. `edit_settings` copies the settings, runs the drawing and compares afterwards,
 * so a control needs no callback of its own and one frame's changes are applied together.
 * `reader_settings_sheet` goes from top to bottom, and a lower row already sees what an upper one
 * changed in the same frame; `hold_sheet_rules` and the disabled groups rely on that order.
 * Choices between enum values go through `segmented_choice`, which knows only bytes.
 */
#include "ui/reader/settings_sheet.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "ui/reader/backgrounds.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/reader/sheets.hpp"
#include "ui/texts/ui_text.hpp"
#include "ui/texts/upscale_strategy_labels.hpp"
#include "ui/widgets/dropdown.hpp"
#include "ui/widgets/form_widgets.hpp"
#include "ui/widgets/internal/pressable.hpp"
#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/item_log.hpp"
#include "ui/widgets/row_layout.hpp"

namespace tolvane::ui::reader {

namespace {

using persistence::settings::PageAnimation;
using persistence::settings::PageDirection;
using persistence::settings::ReaderSettings;
using persistence::settings::ReadingMode;
using persistence::settings::ScrollAxis;
using widgets::internal::to_u32;

std::string text(std::string_view key) { return std::string(texts::ui_text(key).view()); }

// A segmented choice over an enumeration of one byte.
template <typename Enum>
void enum_choice(std::string_view id, Enum& value, const std::vector<SegmentOption>& options,
                 const theme::ThemePalette& palette) {
  // The enum travels through a byte, which comes back unchanged unless a segment was clicked. So a
  // value that has no option here is kept, and merely shows no accented segment.
  auto byte = static_cast<std::uint8_t>(std::to_underlying(value));
  segmented_choice(id, byte, options, palette);
  value = static_cast<Enum>(byte);
}

template <typename Enum>
SegmentOption option(Enum value, std::string_view key) {
  return {static_cast<std::uint8_t>(std::to_underlying(value)), text(key)};
}

// A group drawn faded and inert while `disabled`. The shared widgets paint with palette colours,
// which ImGui's disabled opacity does not reach, so the group is drawn at full opacity and its
// vertices are faded afterwards, all by the one factor ImGui's own widgets would use.
class DisabledGroup {
 public:
  explicit DisabledGroup(bool disabled) : disabled_(disabled) {
    if (!disabled_) return;
    draw_list_ = ImGui::GetWindowDrawList();
    // An index and not a pointer, as the vertex buffer may move when it grows. What the window's
    // draw list gains from here until the destructor is what gets faded.
    first_vertex_ = draw_list_->VtxBuffer.Size;
    const float alpha = ImGui::GetStyle().Alpha;
    ImGui::BeginDisabled();
    // BeginDisabled has just multiplied the style's alpha, so the quotient is its factor: going
    // from 1 to 0.6 gives 0.6. Inside a region that is already disabled ImGui does not multiply
    // again, so the factor is 1 and nothing is faded twice.
    factor_ = ImGui::GetStyle().Alpha / alpha;
    // Puts the full alpha back for the group's own drawing; without it ImGui's widgets would be
    // faded here and once more in the destructor.
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, alpha);
  }
  ~DisabledGroup() {
    if (!disabled_) return;
    // The alpha is popped before EndDisabled, which restores the value from before the group. The
    // other way round, the pop would come last and leave the faded alpha in the style.
    ImGui::PopStyleVar();
    ImGui::EndDisabled();
    for (int i = first_vertex_; i < draw_list_->VtxBuffer.Size; ++i) {
      ImU32& colour = draw_list_->VtxBuffer[i].col;
      // Only the alpha byte changes: at a factor of 0.6 an opaque 255 becomes 153, and the added
      // 0.5 rounds to the nearest whole value.
      const auto alpha = static_cast<float>((colour >> IM_COL32_A_SHIFT) & 0xFF);
      colour = (colour & ~IM_COL32_A_MASK) |
               (static_cast<ImU32>(alpha * factor_ + 0.5F) << IM_COL32_A_SHIFT);
    }
  }
  // A copy's destructor would fade the vertices and pop ImGui's stacks a second time.
  DisabledGroup(const DisabledGroup&) = delete;
  DisabledGroup& operator=(const DisabledGroup&) = delete;

 private:
  bool disabled_;
  ImDrawList* draw_list_ = nullptr;
  int first_vertex_ = 0;
  float factor_ = 1;
};

void background_section(ReaderView& view, const theme::ThemePalette& palette) {
  ReaderSettings& settings = view.settings;
  sheet_section_heading(texts::ui_text("reader.settings.background"), false, palette);
  sheet_toggle_row(texts::ui_text("reader.settings.custom_background"), settings.custom_background,
                   palette);
  // Built after the switch above has run, so turning the custom background on or off shows in the
  // same frame. The switch itself stays outside the group, or it could not be turned back on.
  const DisabledGroup group(!settings.custom_background);
  sheet_toggle_row(texts::ui_text("reader.settings.bg_affects_comic"),
                   settings.background_affects_comic, palette);
  (void)widgets::internal::label(texts::ui_text("reader.settings.bg_color"), kSheetLabelSize,
                                 palette.text);
  background_color_swatches(settings.background_color, palette);
  sheet_row(texts::ui_text("reader.settings.bg_texture"), palette, [&] {
    std::vector<widgets::DropdownOption<std::string>> options;
    for (TexturePreset& preset : background_texture_presets()) {
      options.push_back({std::move(preset.value), std::move(preset.label)});
    }
    // The id holds the comic and the setting: the strategy dropdown is handed the same
    // `settings_menu`, so the two must differ in their ids.
    widgets::dropdown(view.window_handle.value_or(nullptr), view.settings_menu,
                      fmt::format("reader-{}-texture", view.comic_id()), std::string(),
                      settings.background_texture, options);
  });
}

void upscale_section(ReaderView& view, bool available, const theme::ThemePalette& palette) {
  ReaderSettings& settings = view.settings;
  sheet_section_heading(texts::ui_text("reader.settings.upscale"), false, palette);
  if (!available) {
    (void)widgets::internal::wrapped_label(
        texts::ui_text("reader.settings.upscale_gpu_unavailable"), kSheetLabelSize,
        palette.warning);
    (void)widgets::internal::wrapped_label(texts::ui_text("upscaler.install_hint"),
                                           kSheetLabelSize, palette.text_muted);
  }
  const DisabledGroup group(!available);
  sheet_toggle_row(texts::ui_text("reader.settings.upscale_enabled"), settings.upscale_enabled,
                   palette);
  sheet_row(texts::ui_text("reader.settings.upscale_strategy"), palette, [&] {
    std::vector<widgets::DropdownOption<domain::entities::UpscaleStrategy>> options;
    for (auto& [strategy, label] : texts::all_upscale_strategy_labels()) {
      options.push_back({strategy, std::move(label)});
    }
    widgets::dropdown(view.window_handle.value_or(nullptr), view.settings_menu,
                      fmt::format("reader-{}-upscale-strategy", view.comic_id()), std::string(),
                      settings.upscale_strategy, options);
  });
}

}  // namespace

void segmented_choice(std::string_view id, std::uint8_t& value,
                      const std::vector<SegmentOption>& options,
                      const theme::ThemePalette& palette) {
  const ImRect rect = widgets::place_item({widgets::available_width(), kSegmentHeight});
  ImGui::ItemSize(rect);
  const auto found = std::ranges::find(options, value, &SegmentOption::value);
  // -1 matches no `j` in the loops below, so nothing is filled in the accent. It is settled before
  // any click is read: a clicked segment turns accented on the next frame drawn.
  const std::ptrdiff_t selected = found != options.end() ? found - options.begin() : -1;
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  draw_list->AddRectFilled(rect.Min, rect.Max, to_u32(palette.surface), kSegmentRounding);

  const auto count = static_cast<std::ptrdiff_t>(options.size());
  // The `max` avoids a division by zero: with no options only the empty track and its border are
  // drawn. A track 300 wide with 3 options has segments starting at 0, 100 and 200.
  const float width = rect.GetWidth() / static_cast<float>(std::max<std::ptrdiff_t>(count, 1));
  const bool disabled = widgets::internal::region_disabled();
  std::optional<std::uint8_t> clicked;
  bool any_hovered = false;
  // The segments' ids are their positions, so the choice's own id must be on the stack to tell
  // them from another choice in the same window.
  ImGui::PushID(id.data(), id.data() + id.size());
  for (std::ptrdiff_t j = 0; j < count; ++j) {
    const ImRect segment({rect.Min.x + width * static_cast<float>(j), rect.Min.y},
                         {rect.Min.x + width * static_cast<float>(j + 1), rect.Max.y});
    const ImGuiID segment_id = ImGui::GetCurrentWindow()->GetID(static_cast<int>(j));
    const widgets::internal::Pressed pressed = widgets::internal::press(segment, segment_id);
    const bool hovered = pressed.hovered;
    if (pressed.clicked) clicked = options[static_cast<std::size_t>(j)].value;
    widgets::log_item(widgets::ItemKind::kSegment, options[static_cast<std::size_t>(j)].label,
                      segment, !disabled);
    any_hovered = any_hovered || hovered;
    if (j != selected && !hovered) continue;
    // Only the row's outer corners are round; a middle segment's fill is square.
    ImDrawFlags corners = ImDrawFlags_RoundCornersNone;
    // The start value has to be None, since ImGui reads corner flags of zero as all round. A lone
    // option is both first and last and gets all its corners round.
    if (j == 0) corners |= ImDrawFlags_RoundCornersLeft;
    if (j == count - 1) corners |= ImDrawFlags_RoundCornersRight;
    const float rounding = corners == ImDrawFlags_RoundCornersNone ? 0 : kSegmentRounding;
    draw_list->AddRectFilled(segment.Min, segment.Max,
                             to_u32(j == selected ? palette.accent : palette.faint), rounding,
                             corners);
  }
  ImGui::PopID();
  if (any_hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  draw_list->AddRect(rect.Min, rect.Max, to_u32(palette.border), kSegmentRounding, 0, 1);
  // A second pass, so that no neighbour's fill and no border is painted over a label. Each label
  // is centred on its segment: at a width of 100 the second one's centre lies at 150.
  for (std::ptrdiff_t j = 0; j < count; ++j) {
    const std::string& label = options[static_cast<std::size_t>(j)].label;
    const ImVec2 size = widgets::internal::text_size(label, kSegmentTextSize);
    const float centre = rect.Min.x + width * (static_cast<float>(j) + 0.5F);
    widgets::internal::paint_text(
        draw_list, {IM_FLOOR(centre - size.x / 2), IM_FLOOR(rect.GetCenter().y - size.y / 2)},
        label, kSegmentTextSize, j == selected ? palette.panel : palette.text_secondary);
  }
  if (clicked) value = *clicked;
}

void sheet_section_heading(std::string_view title, bool first, const theme::ThemePalette& palette) {
  if (!first) widgets::add_space(kHeadingSpaceAbove);
  const ImRect strip = widgets::place_item({widgets::available_width(), kHeadingHeight});
  ImGui::ItemSize(strip);
  widgets::add_plain_item(strip);
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  const float middle = strip.GetCenter().y;
  // Centred in the strip: with a strip of 14 and a bar of 10, the bar runs from 2 to 12.
  draw_list->AddRectFilled({strip.Min.x, middle - kHeadingBarHeight / 2},
                           {strip.Min.x + kHeadingBarWidth, middle + kHeadingBarHeight / 2},
                           to_u32(palette.accent), kHeadingBarRounding);
  const ImVec2 size = widgets::internal::text_size(title, kHeadingTextSize);
  widgets::internal::paint_text(draw_list,
                                {strip.Min.x + kHeadingTitleInset, IM_FLOOR(middle - size.y / 2)},
                                title, kHeadingTextSize, palette.text_muted);
  widgets::add_space(kHeadingSpaceBelow);
}

void sheet_row(std::string_view label, const theme::ThemePalette& palette,
               const std::function<void()>& contents) {
  const float height = std::max(kSheetRowMinHeight, ImGui::GetFrameHeight());
  widgets::RowLayout row(height, widgets::RowDirection::kLeftToRight, widgets::CrossAlign::kCentre);
  (void)widgets::internal::label(label, kSheetLabelSize, palette.text);
  // `remaining` is asked only after the label is placed, for it is the label that takes from the
  // row. The inner row is declared last and so ends before the outer one.
  widgets::RowLayout right(row.remaining(), widgets::RowDirection::kRightToLeft,
                           widgets::CrossAlign::kCentre);
  contents();
}

void sheet_toggle_row(std::string_view label, bool& flag, const theme::ThemePalette& palette) {
  sheet_row(label, palette, [&] { (void)widgets::switch_toggle(flag, palette); });
}

std::vector<SegmentOption> animation_options(ScrollAxis axis) {
  std::vector<SegmentOption> options{option(PageAnimation::Off, "reader.settings.animation_none"),
                                     option(PageAnimation::Slide, "reader.settings.animation_slide")};
  if (axis == ScrollAxis::Horizontal) {
    options.push_back(option(PageAnimation::Curl, "reader.settings.animation_curl"));
  }
  return options;
}

void hold_sheet_rules(ReaderSettings& settings, bool upscaler_available) {
  // Curl has no option on a vertical axis, so leaving it would show a choice without a selected
  // segment. Since this writes into the settings, `edit_settings` counts it as a change: with no
  // upscaler, merely showing the sheet can turn upscaling off and apply that.
  if (settings.scroll_axis == ScrollAxis::Vertical &&
      settings.page_animation == PageAnimation::Curl) {
    settings.page_animation = PageAnimation::Slide;
  }
  if (!upscaler_available) settings.upscale_enabled = false;
}

void reader_settings_sheet(ReaderView& view, const theme::ThemePalette& palette) {
  ReaderSettings& settings = view.settings;
  // Read once, so that the rule and the upscale section agree within a frame.
  const bool available = view.app_state->upscale_service()->is_available();

  sheet_section_heading(texts::ui_text("reader.settings.reading_mode"), true, palette);
  enum_choice("reader-mode", settings.reading_mode,
              {option(ReadingMode::Single, "reader.settings.mode_single"),
               option(ReadingMode::Double, "reader.settings.mode_double")},
              palette);
  sheet_row(texts::ui_text("reader.settings.page_direction"), palette, [&] {
    enum_choice("reader-direction", settings.page_direction,
                {option(PageDirection::LeftToRight, "reader.settings.direction_ltr"),
                 option(PageDirection::RightToLeft, "reader.settings.direction_rtl")},
                palette);
  });
  sheet_row(texts::ui_text("reader.settings.scroll_axis"), palette, [&] {
    enum_choice("reader-axis", settings.scroll_axis,
                {option(ScrollAxis::Horizontal, "reader.settings.scroll_horizontal"),
                 option(ScrollAxis::Vertical, "reader.settings.scroll_vertical")},
                palette);
  });

  sheet_section_heading(texts::ui_text("reader.settings.page"), false, palette);
  // After the axis row, so that a switch to Vertical drops the page turn in the same frame.
  hold_sheet_rules(settings, available);
  sheet_row(texts::ui_text("reader.settings.page_animation"), palette, [&] {
    enum_choice("reader-animation", settings.page_animation,
                animation_options(settings.scroll_axis), palette);
  });
  // The text key speaks of a blank first page, but this switch is bound to `auto_page_fill`;
  // `add_blank_first_page` has the row below.
  sheet_toggle_row(texts::ui_text("reader.settings.auto_blank_first_page"), settings.auto_page_fill,
                   palette);
  sheet_toggle_row(texts::ui_text("reader.settings.add_blank_first_page"),
                   settings.add_blank_first_page, palette);
  sheet_toggle_row(texts::ui_text("reader.settings.split_wide_images"), settings.split_wide_images,
                   palette);
  sheet_toggle_row(texts::ui_text("reader.settings.trim_white_borders"),
                   settings.trim_white_borders, palette);
  sheet_toggle_row(texts::ui_text("reader.settings.auto_hide_title_bar"),
                   settings.auto_hide_title_bar, palette);

  background_section(view, palette);
  upscale_section(view, available, palette);
}

void settings_sheet_container(const theme::ThemePalette& palette, ReaderView& view) {
  sheet_heading(texts::ui_text("reader.settings.title").view(), palette.text);
  // Its rows hold controls to the right edge: they end before the bar.
  sheet_list("settings-list", kSettingsListMargin, view.settings_scroll, palette,
             [&] { reader_settings_sheet(view, palette); }, widgets::BarSpace::kBesideContent);
}

bool edit_settings(ReaderView& view, const std::function<void()>& draw) {
  // A full copy, as the controls write into `view.settings` directly and `apply_settings` is given
  // the state from before.
  const ReaderSettings old = view.settings;
  draw();
  // Compares the end state only: a key changed and changed back within `draw` applies nothing.
  if (view.settings == old) return false;
  view.apply_settings(old);
  return true;
}

}  // namespace tolvane::ui::reader
