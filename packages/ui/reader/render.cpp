#include "ui/reader/render.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "ui/reader/page_menu.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/reader/reader_window.hpp"
#include "ui/reader/viewer.hpp"
#include "ui/shell/animated_bool.hpp"
#include "ui/shell/window_chrome.hpp"
#include "ui/texts/ui_text.hpp"
#include "ui/widgets/ellipsis_label.hpp"
#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/row_layout.hpp"
#include "ui/widgets/shared_widgets.hpp"
#include "ui/widgets/widget_scope.hpp"
#include "ui/widgets/window_controls.hpp"

namespace tolvane::ui::reader {

namespace {

using persistence::settings::ReadingMode;

constexpr const char* kReaderWindow = "##tolvane-reader";
constexpr float kTitleRowInset = 16;
constexpr float kTitleGap = 8;
constexpr float kTitleTextSize = 16;
constexpr float kCounterTextSize = 14;
constexpr float kBottomLine = 1;
// The relative luminance above which a background counts as light.
constexpr double kLightBackground = 0.179;

// Holds `target_size` still while the window is resized; asks for frames until it settles.
void keep_decode_size(ReaderView& view, shell::Frame& frame, const ImGuiViewport& viewport) {
  view.pixels_per_point = frame.platform_window().pixels_per_point();
  DecodeSizeState state{view.last_screen_size, view.resize_settle_at, view.target_size.width,
                        view.target_size.height};
  const bool settling = step_decode_size(state, viewport.Size.x, viewport.Size.y,
                                         view.pixels_per_point, view.environment().now());
  view.last_screen_size = state.last_screen_size;
  view.resize_settle_at = state.resize_settle_at;
  view.target_size = {state.width, state.height};
  if (settling) {
    frame.repaint().request_repaint_of(frame.window());
    frame.repaint().request_repaint();
  }
}

// The window the reader is drawn in, through the open widget scope.
shell::PlatformWindow* reader_platform_window() {
  widgets::WidgetScope* scope = widgets::current_widget_scope();
  return scope != nullptr ? &scope->window() : nullptr;
}

// Opens `sheet` unless it is open, closing the other two; a second click closes it.
void toggle_sheet(ReaderView& view, bool ReaderView::*sheet) {
  const bool open = !(view.*sheet);
  view.show_chapters = false;
  view.show_bookmarks = false;
  view.show_settings = false;
  view.*sheet = open;
}

bool double_page(const ReaderView& view) {
  return view.settings.reading_mode == ReadingMode::Double;
}

double linear_channel(std::uint8_t channel) {
  const double s = channel / 255.0;
  return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

}  // namespace

void render_reader(ReaderView& view, shell::Frame& frame, const theme::ThemePalette& palette) {
  if (!view.embedded()) {
    shell::handle_window_resize(frame.platform_window(), kReaderWindowMinSize.width,
                                kReaderWindowMinSize.height);
  }
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  keep_decode_size(view, frame, *viewport);
  step_title_bar_height(view);
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushID(view.comic_id().c_str());
  ImGui::Begin(kReaderWindow, nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar(2);
  const Rect area{viewport->Pos.x, viewport->Pos.y, viewport->Pos.x + viewport->Size.x,
                  viewport->Pos.y + viewport->Size.y};
  reader_central_area(view, palette, area, {frame.key_downs(), frame.scroll_delta()});
  ImGui::End();
  reader_page_menu_area(view, palette);
  ImGui::PopID();
}

void step_title_bar_height(ReaderView& view) {
  ImGui::PushID("reader-title-visible");
  const ImGuiID id = ImGui::GetID(view.comic_id().c_str());
  ImGui::PopID();
  const float shown = shell::animate_bool(id, view.title_visible, kTitleBarTransitionSeconds, [] {
    if (widgets::WidgetScope* scope = widgets::current_widget_scope()) scope->request_frame();
  });
  view.title_bar_height = kTitleBarHeight * shown;
}

void reader_central_area(ReaderView& view, const theme::ThemePalette& palette, const Rect& area,
                         const ViewerInput& input) {
  reader_viewer(view, area, palette, input);
  if (view.title_bar_height <= kTitleBarShownFrom) return;

  const theme::Color32 colour = title_text_color(view.settings, palette);
  theme::ThemePalette title_palette = palette;
  title_palette.text = colour;
  title_palette.text_muted = colour;
  const ImRect strip({area.min_x, area.min_y},
                     {area.max_x, area.min_y + std::min(view.title_bar_height, area.height())});
  // While the bar moves in or out its row keeps its height and is cut at the strip.
  const ImRect row({strip.Min.x + kTitleRowInset, strip.Max.y - kTitleBarHeight},
                   {strip.Max.x - kTitleRowInset, strip.Max.y});
  ImGui::PushClipRect(strip.Min, strip.Max, true);
  reader_title_bar_row(view, row, title_palette, colour);
  ImGui::PopClipRect();
  // The rest of the bar takes the pointer, so that clicks on it never reach the page; after the
  // row, whose widgets take it first where they lie.
  ImGui::PushID("reader-title-bar");
  const ImGuiID strip_id = ImGui::GetID(view.comic_id().c_str());
  ImGui::PopID();
  if (ImGui::ItemAdd(strip, strip_id)) {
    bool hovered = false;
    bool held = false;
    (void)ImGui::ButtonBehavior(strip, strip_id, &hovered, &held);
  }
  ImGui::GetWindowDrawList()->AddRectFilled({strip.Min.x, strip.Max.y - kBottomLine},
                                            strip.Max, widgets::internal::to_u32(palette.border));
}

void reader_title_bar_row(ReaderView& view, const ImRect& row,
                          const theme::ThemePalette& title_palette, theme::Color32 colour) {
  // The right group first: the title gets what it leaves.
  float right_group_left = row.Max.x;
  {
    widgets::RowLayout right(row, widgets::RowDirection::kRightToLeft,
                             widgets::CrossAlign::kCentre);
    title_bar_window_buttons(view, colour, title_palette);
    right_group_left = right.remaining().Max.x;
  }
  widgets::RowLayout left(ImRect(row.Min, {right_group_left, row.Max.y}),
                          widgets::RowDirection::kLeftToRight, widgets::CrossAlign::kCentre);
  reader_title_bar(view, title_palette);
  widgets::add_space(kTitleGap);
  const float room = widgets::available_width() - ImGui::GetStyle().ItemSpacing.x;
  (void)widgets::ellipsis_label("reader-title", reader_window_title(view), kTitleTextSize, colour,
                                room);
  shell::PlatformWindow* window = reader_platform_window();
  if (window == nullptr) return;
  if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    window->set_maximized(!window->maximized().value_or(false));
  } else {
    shell::drag_window(*window);
  }
}

void reader_title_bar(ReaderView& view, const theme::ThemePalette& title_palette) {
  if (view.embedded() &&
      widgets::icon_button("arrow-left", texts::ui_text("reader.title_bar.back"), title_palette)
          .clicked) {
    view.close_requested = true;
  }
  if (has_chapter_list(view.chapters) &&
      widgets::icon_button("list", texts::ui_text("reader.title_bar.chapter_list"), title_palette)
          .clicked) {
    toggle_sheet(view, &ReaderView::show_chapters);
  }
  if (widgets::icon_button("bookmark", texts::ui_text("reader.title_bar.bookmarks"), title_palette)
          .clicked) {
    toggle_sheet(view, &ReaderView::show_bookmarks);
  }
  const bool paired = double_page(view);
  const texts::UiText switch_text = paired ? texts::ui_text("reader.title_bar.switch_to_single")
                                            : texts::ui_text("reader.title_bar.switch_to_double");
  if (widgets::icon_button("columns-2", switch_text, title_palette).clicked) {
    const persistence::settings::ReaderSettings old = view.settings;
    view.settings.reading_mode = paired ? ReadingMode::Single : ReadingMode::Double;
    view.apply_settings(old);
  }
}

void title_bar_window_buttons(ReaderView& view, theme::Color32 colour,
                              const theme::ThemePalette& title_palette) {
  shell::PlatformWindow* window = reader_platform_window();
  if (widgets::icon_button("x", texts::ui_text("window.close"), title_palette).clicked) {
    view.close_requested = true;
    if (window != nullptr) window->close();
  }
  const bool maximised = window != nullptr && window->maximized().value_or(false);
  if (widgets::window_control_buttons(title_palette, maximised).clicked && window != nullptr) {
    window->set_maximized(!maximised);
  }
  if (widgets::icon_button("minus", texts::ui_text("window.minimize"), title_palette).clicked &&
      window != nullptr) {
    window->minimize();
  }
  if (widgets::icon_button("settings", texts::ui_text("reader.title_bar.settings"), title_palette)
          .clicked) {
    toggle_sheet(view, &ReaderView::show_settings);
  }
  (void)widgets::internal::label(page_counter_text(view), kCounterTextSize, colour);
}

theme::Color32 title_text_color(const persistence::settings::ReaderSettings& settings,
                                const theme::ThemePalette& palette) {
  if (!settings.custom_background) return palette.text;
  const theme::Color32 background = theme::parse_hex_color(settings.background_color);
  const double luminance = 0.2126 * linear_channel(background.r) +
                           0.7152 * linear_channel(background.g) +
                           0.0722 * linear_channel(background.b);
  return luminance > kLightBackground ? kTitleInkOnLight : kTitleInkOnDark;
}

std::string page_counter_text(const std::vector<infrastructure::layout::PageEntry>& pages,
                              std::int32_t current_page, bool paired) {
  if (pages.empty()) return "0 / 0";
  if (paired) {
    const auto shown = static_cast<std::uint32_t>(std::max(current_page, 0));
    const auto first_of = std::ranges::find(pages, shown, &infrastructure::layout::PageEntry::index);
    const std::uint32_t spread = first_of != pages.end() ? first_of->spread : 0;
    std::optional<std::size_t> first;
    std::size_t last = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      if (pages[i].spread != spread) continue;
      if (!first) first = i;
      last = i;
    }
    if (first && *first != last) return fmt::format("{} - {} / {}", *first + 1, last + 1, pages.size());
  }
  return fmt::format("{} / {}", current_page + 1, pages.size());
}

std::string page_counter_text(const ReaderView& view) {
  return page_counter_text(view.pages, view.current_page, double_page(view));
}

bool has_chapter_list(const std::vector<std::string>& chapters) {
  return !chapters.empty() && !(chapters.size() == 1 && chapters.front().empty());
}

}  // namespace tolvane::ui::reader
