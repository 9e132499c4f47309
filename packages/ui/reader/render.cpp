#include "ui/reader/render.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <optional>
#include <span>

#include "ui/reader/page_menu.hpp"
#include "ui/reader/prompt.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/reader/reader_window.hpp"
#include "ui/reader/settings_sheet.hpp"
#include "ui/reader/sheets.hpp"
#include "ui/reader/viewer.hpp"
#include "ui/shell/animated_bool.hpp"
#include "ui/shell/window_chrome.hpp"
#include "ui/texts/ui_locale.hpp"
#include "ui/texts/ui_text.hpp"
#include "ui/widgets/ellipsis_label.hpp"
#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/keyboard_focus.hpp"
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

// Escape closes the open sheet, unless the page menu or the password prompt above it has the
// keys. The page viewer, drawn before, leaves the keys alone while a sheet is open.
void close_sheets_on_escape(ReaderView& view, std::span<const shell::KeyDown> keys) {
  if (view.password_prompt() || view.context_menu_page) return;
  const bool escape = std::ranges::any_of(
      keys, [](const shell::KeyDown& key) { return key.key == GLFW_KEY_ESCAPE; });
  if (!escape) return;
  view.show_chapters = false;
  view.show_bookmarks = false;
  view.show_settings = false;
}

// Tab or Shift+Tab shows a hidden title bar, whose controls the focus goes to, and the bar stays
// shown while one of them has the focus; a sheet, the page menu or the prompt keeps the keys.
void show_title_bar_for_keyboard(ReaderView& view, std::span<const shell::KeyDown> keys) {
  if (view.title_visible || view.password_prompt() || view.context_menu_page ||
      view.show_chapters || view.show_bookmarks || view.show_settings) {
    return;
  }
  const bool tab = std::ranges::any_of(keys, [](const shell::KeyDown& key) {
    return key.key == GLFW_KEY_TAB &&
           (key.mods & (GLFW_MOD_CONTROL | GLFW_MOD_ALT | GLFW_MOD_SUPER)) == 0;
  });
  if (tab || widgets::keyboard_focus_held()) view.title_visible = true;
}

bool double_page(const ReaderView& view) {
  return view.settings.reading_mode == ReadingMode::Double;
}

// `PushID(scope)` then `GetID(comic id)`, hashed again only when the id stack's top changes.
ImGuiID comic_scoped_id(SeededId& memo, const char* scope, const std::string& comic_id) {
  const ImGuiID seed = ImGui::GetCurrentWindowRead()->IDStack.back();
  if (memo.made && memo.seed == seed) {
    ImGui::KeepAliveID(memo.id);
    return memo.id;
  }
  ImGui::PushID(scope);
  const ImGuiID id = ImGui::GetID(comic_id.c_str());
  ImGui::PopID();
  memo = {seed, id, true};
  return id;
}

// The bar's buttons, in the order of `TitleButtonIds::ids`.
enum TitleButton : std::size_t {
  kBack,
  kChapterList,
  kBookmarks,
  kSwitchToSingle,
  kSwitchToDouble,
  kClose,
  kMinimize,
  kSettings,
  kTitleButtonCount,
};

struct TitleButtonFace {
  std::string_view icon;
  std::string_view text_key;
};
constexpr std::array<TitleButtonFace, kTitleButtonCount> kTitleButtons{{
    {"arrow-left", "reader.title_bar.back"},
    {"list", "reader.title_bar.chapter_list"},
    {"bookmark", "reader.title_bar.bookmarks"},
    {"columns-2", "reader.title_bar.switch_to_single"},
    {"columns-2", "reader.title_bar.switch_to_double"},
    {"x", "window.close"},
    {"minus", "window.minimize"},
    {"settings", "reader.title_bar.settings"},
}};
static_assert(std::tuple_size_v<decltype(TitleButtonIds::ids)> == kTitleButtonCount);

// The buttons' hover texts in the current UI language, looked up again when it changes; each
// change is a new generation.
struct TitleBarTexts {
  std::string_view locale;
  std::uint64_t generation = 0;
  std::array<std::string, kTitleButtonCount> hover;
};

const TitleBarTexts& title_bar_texts() {
  thread_local TitleBarTexts texts;
  // A language's name stays where it is for the whole process: the same place, the same language.
  const std::string_view locale = texts::current_locale();
  if (texts.generation != 0 && locale.data() == texts.locale.data() &&
      locale.size() == texts.locale.size()) {
    return texts;
  }
  // Numbered across threads, so that ids made from one thread's texts never pass for another's.
  static std::atomic<std::uint64_t> generations{0};
  texts.locale = locale;
  texts.generation = ++generations;
  for (std::size_t i = 0; i < kTitleButtonCount; ++i) {
    texts.hover[i] = std::string(texts::ui_text(kTitleButtons[i].text_key).view());
  }
  return texts;
}

// `icon_button` ids of the bar's buttons under the current id stack, made again when it or the
// texts change.
const std::array<ImGuiID, kTitleButtonCount>& title_button_ids(TitleButtonIds& memo,
                                                               const TitleBarTexts& texts) {
  const ImGuiID seed = ImGui::GetCurrentWindowRead()->IDStack.back();
  if (memo.texts == texts.generation && memo.seed == seed) return memo.ids;
  for (std::size_t i = 0; i < kTitleButtonCount; ++i) {
    memo.ids[i] = widgets::icon_button_id(kTitleButtons[i].icon, texts.hover[i]);
  }
  memo.seed = seed;
  memo.texts = texts.generation;
  return memo.ids;
}

// One of the bar's buttons; whether it was clicked.
bool title_button(TitleButton button, const std::array<ImGuiID, kTitleButtonCount>& ids,
                  const TitleBarTexts& texts, const theme::ThemePalette& palette) {
  return widgets::icon_button(ids[button], kTitleButtons[button].icon, texts.hover[button],
                              palette)
      .clicked;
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
  show_title_bar_for_keyboard(view, frame.key_downs());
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
  reader_floating_areas(view, frame, palette);
  ImGui::PopID();
}

void reader_floating_areas(ReaderView& view, shell::Frame& frame,
                           const theme::ThemePalette& palette) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float height = sheet_height(viewport->Size.y);
  close_sheets_on_escape(view, frame.key_downs());
  LayerOrder layers;
  reader_sheet_backdrop(view, layers);
  if (view.show_chapters) {
    sheet_area(view, "reader-chapters", SheetSide::kLeft, kChapterSheetWidth, height, palette,
               layers, [&] { chapter_sheet(palette, view); });
  }
  if (view.show_bookmarks) {
    sheet_area(view, "reader-bookmarks", SheetSide::kLeft, kBookmarkSheetWidth, height, palette,
               layers, [&] { bookmark_sheet(palette, view, frame.textures()); });
  }
  if (view.show_settings) {
    (void)edit_settings(view, [&] {
      sheet_area(view, "reader-settings", SheetSide::kRight, kSettingsSheetWidth, height, palette,
                 layers, [&] { settings_sheet_container(palette, view); });
    });
  }
  reader_page_menu_area(view, palette);
  if (view.context_menu_page && !view.context_menu) {
    // Above a sheet that has just appeared.
    const std::string menu = "reader-context-menu##" + view.comic_id();
    if (ImGuiWindow* window = ImGui::FindWindowByName(menu.c_str())) {
      layers.place(window, false);
    }
  }
  reader_notice_area(view, palette, layers);
  if (view.password_prompt()) reader_password_prompt(view, palette, layers);
}

void reader_password_prompt(ReaderView& view, const theme::ThemePalette& palette,
                            LayerOrder& layers) {
  const PromptResult result = archive_password_prompt(*view.password_prompt(), palette);
  // The modal raises itself when it appears; over an area that has just appeared, again.
  for (const char* name : {"archive-password##backdrop", "archive-password"}) {
    if (ImGuiWindow* window = ImGui::FindWindowByName(name)) layers.place(window, false);
  }
  if (result == PromptResult::kOpen) return;
  view.password_prompt().reset();
  if (result != PromptResult::kCancelledInReader) return;
  view.close_requested = true;
  if (view.embedded()) return;
  if (shell::PlatformWindow* window = reader_platform_window()) window->close();
}

void step_title_bar_height(ReaderView& view) {
  const ImGuiID id =
      comic_scoped_id(view.title_bar_memo.visible_id, "reader-title-visible", view.comic_id());
  const float shown = shell::animate_bool(id, view.title_visible, kTitleBarTransitionSeconds, [] {
    if (widgets::WidgetScope* scope = widgets::current_widget_scope()) scope->request_frame();
  });
  view.title_bar_height = kTitleBarHeight * shown;
}

void reader_central_area(ReaderView& view, const theme::ThemePalette& palette, const Rect& area,
                         const ViewerInput& input) {
  reader_viewer(view, area, palette, input);
  // Sliding in, the bar's controls are there from its first frame: the keyboard focus that
  // showed it goes to them at once.
  if (view.title_bar_height <= kTitleBarShownFrom && !view.title_visible) return;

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
  const ImGuiID strip_id =
      comic_scoped_id(view.title_bar_memo.strip_id, "reader-title-bar", view.comic_id());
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
  // The comic's name as it is, without the copy `reader_window_title` makes of it.
  const std::string unknown = view.comic ? std::string() : reader_window_title(view);
  const std::string_view title = view.comic ? std::string_view(view.comic->name) : unknown;
  (void)widgets::ellipsis_label("reader-title", title, kTitleTextSize, colour, room,
                                view.title_bar_memo.title);
  shell::PlatformWindow* window = reader_platform_window();
  if (window == nullptr) return;
  if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    window->set_maximized(!window->maximized().value_or(false));
  } else {
    shell::drag_window(*window);
  }
  // The bar's empty part drags and maximises as the title does; laid out last, so that the
  // buttons and the title keep the pointer over it.
  shell::header_drag_area(*window, row.Min, row.Max, "reader-title-bar");
}

void reader_title_bar(ReaderView& view, const theme::ThemePalette& title_palette) {
  const TitleBarTexts& texts = title_bar_texts();
  const auto& ids = title_button_ids(view.title_bar_memo.left_buttons, texts);
  if (view.embedded() && title_button(kBack, ids, texts, title_palette)) {
    view.close_requested = true;
  }
  if (has_chapter_list(view.chapters) && title_button(kChapterList, ids, texts, title_palette)) {
    toggle_sheet(view, &ReaderView::show_chapters);
  }
  if (title_button(kBookmarks, ids, texts, title_palette)) {
    toggle_sheet(view, &ReaderView::show_bookmarks);
  }
  const bool paired = double_page(view);
  if (title_button(paired ? kSwitchToSingle : kSwitchToDouble, ids, texts, title_palette)) {
    const persistence::settings::ReaderSettings old = view.settings;
    view.settings.reading_mode = paired ? ReadingMode::Single : ReadingMode::Double;
    view.apply_settings(old);
  }
}

void title_bar_window_buttons(ReaderView& view, theme::Color32 colour,
                              const theme::ThemePalette& title_palette) {
  const TitleBarTexts& texts = title_bar_texts();
  const auto& ids = title_button_ids(view.title_bar_memo.right_buttons, texts);
  shell::PlatformWindow* window = reader_platform_window();
  if (title_button(kClose, ids, texts, title_palette)) {
    view.close_requested = true;
    if (window != nullptr) window->close();
  }
  const bool maximised = window != nullptr && window->maximized().value_or(false);
  if (widgets::window_control_buttons(title_palette, maximised).clicked && window != nullptr) {
    window->set_maximized(!maximised);
  }
  if (title_button(kMinimize, ids, texts, title_palette) && window != nullptr) {
    window->minimize();
  }
  if (title_button(kSettings, ids, texts, title_palette)) {
    toggle_sheet(view, &ReaderView::show_settings);
  }
  // A plain label, measured once per text; none while there is no page to count (loading, an
  // error or an empty chapter), where "0 / 0" would say nothing.
  if (view.pages.empty()) return;
  const std::string& counter = shown_page_counter(view);
  widgets::FittedLineMemo& counter_line = view.title_bar_memo.counter_line;
  (void)counter_line.fit(counter, kCounterTextSize, FLT_MAX);
  const ImRect counter_rect = widgets::place_item(counter_line.label_size());
  widgets::add_plain_item(counter_rect);
  widgets::internal::paint_text(ImGui::GetWindowDrawList(), counter_rect.Min, counter,
                                kCounterTextSize, colour);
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

PageCounter page_counter(const std::vector<infrastructure::layout::PageEntry>& pages,
                         std::int32_t current_page, bool paired) {
  if (pages.empty()) return {};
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
    if (first && *first != last) {
      return {static_cast<std::int64_t>(*first) + 1, static_cast<std::int64_t>(last) + 1,
              pages.size(), true};
    }
  }
  return {std::int64_t{current_page} + 1, std::int64_t{current_page} + 1, pages.size(), false};
}

std::string page_counter_text(const PageCounter& counter) {
  if (counter.total == 0) return "0 / 0";
  if (counter.range) return fmt::format("{} - {} / {}", counter.first, counter.last, counter.total);
  return fmt::format("{} / {}", counter.first, counter.total);
}

std::string page_counter_text(const std::vector<infrastructure::layout::PageEntry>& pages,
                              std::int32_t current_page, bool paired) {
  return page_counter_text(page_counter(pages, current_page, paired));
}

std::string page_counter_text(const ReaderView& view) {
  return page_counter_text(view.pages, view.current_page, double_page(view));
}

const std::string& shown_page_counter(ReaderView& view) {
  TitleBarMemo& memo = view.title_bar_memo;
  const PageCounter counter = page_counter(view.pages, view.current_page, double_page(view));
  if (memo.counter != counter) {
    memo.counter_text = page_counter_text(counter);
    memo.counter = counter;
  }
  return memo.counter_text;
}

bool has_chapter_list(const std::vector<std::string>& chapters) {
  return !chapters.empty() && !(chapters.size() == 1 && chapters.front().empty());
}

}  // namespace tolvane::ui::reader
