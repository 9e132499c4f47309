#include "ui/library/library_view.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <utility>

#include "ui/library/page_card.hpp"
#include "ui/library/sidebar.hpp"
#include "ui/library/passwords/password_library_view.hpp"
#include "ui/library/sources/sources_page_view.hpp"
#include "ui/library/title_bar.hpp"
#include "ui/library/wifi/wifi_page_view.hpp"
#include "ui/texts/ui_text.hpp"
#include "ui/widgets/internal/text.hpp"

namespace tolvane::ui::library {
namespace {

// The window the library fills the main window with.
constexpr const char* kLibraryWindow = "library";
constexpr std::uint8_t kBackgroundAlpha = 209;

// What the window's widgets change by a click.
struct ViewState {
  LibraryPage page;
  std::optional<std::string> open_series;
  std::uint64_t refresh_generation;
  bool series_detection_running;
  bool sidebar_collapsed;

  ViewState(const LibraryView& view, ImGuiContext* gui)
      : page(view.page),
        open_series(view.open_series),
        refresh_generation(view.refresh_generation),
        series_detection_running(view.series_detection_running),
        sidebar_collapsed(library::sidebar_collapsed(gui)) {}
  friend bool operator==(const ViewState&, const ViewState&) = default;
};

}  // namespace

LibraryView::LibraryView(update::UpdatePrompt* update_prompt, Options options)
    : LibraryView(update_prompt, std::move(options), platform::runtime::make_channel<TaskDone>()) {}

LibraryView::LibraryView(update::UpdatePrompt* update_prompt, Options options,
                         TaskDoneChannel task_done)
    : covers(options.monotonic_now, options.send_cover_load),
      comic_grid(options.grid_query),
      options_(std::move(options)),
      update_prompt_(update_prompt),
      task_done_tx_(std::move(task_done.first)),
      task_done_rx_(std::move(task_done.second)) {}

void LibraryView::handle_card_action(const std::shared_ptr<core::state::AppState>& /*app_state*/,
                                     std::string_view /*comic_id*/, std::string_view /*action*/,
                                     const std::shared_ptr<platform::runtime::Runtime>& /*runtime*/,
                                     shell::Frame& /*frame*/) {
  // The card menu and its actions are drawn and handled by the comic cards.
}

std::optional<std::string> LibraryView::show(
    shell::Frame& frame, const std::shared_ptr<core::state::AppState>& app_state,
    const std::shared_ptr<platform::runtime::Runtime>& runtime,
    const theme::ThemePalette& palette) {
  LibraryFrame unpacked{
      frame.gui(),
      frame.platform_window(),
      frame.textures(),
      [repaint = frame.repaint()] { repaint.request_repaint(); },
      [repaint = frame.repaint()](std::chrono::steady_clock::duration delay) {
        repaint.request_repaint_after(delay);
      },
      frame.native_handle(),
      frame.dropped_paths(),
      frame.files_hovering()};
  return show(unpacked, app_state, runtime, palette);
}

std::optional<std::string> LibraryView::show(
    LibraryFrame& frame, const std::shared_ptr<core::state::AppState>& app_state,
    const std::shared_ptr<platform::runtime::Runtime>& runtime,
    const theme::ThemePalette& palette) {
  begin_frame(frame);
  std::optional<std::string> opened = draw_window(frame, app_state, runtime, palette);
  end_frame(frame);
  return opened;
}

void LibraryView::begin_frame(LibraryFrame& frame) {
  covers.advance_frame();
  covers.poll(frame.textures);
  while (task_done_rx_.try_recv()) {
    series_detection_running = false;
    ++refresh_generation;
  }
  if (import_notice(import_state, monotonic_now(), frame.repaint_after)) ++refresh_generation;
}

std::optional<std::string> LibraryView::draw_window(
    LibraryFrame& frame, const std::shared_ptr<core::state::AppState>& app_state,
    const std::shared_ptr<platform::runtime::Runtime>& runtime,
    const theme::ThemePalette& palette) {
  const ViewState drawn{*this, frame.gui};
  import_dropped_paths(import_state, {frame.dropped_paths.begin(), frame.dropped_paths.end()},
                       {app_state, runtime, frame.repaint});
  show_import_notice(import_state, palette);
  if (frame.files_hovering) show_drop_overlay(palette);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::Begin(kLibraryWindow, nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar(2);
  const ImRect area{viewport->Pos,
                    {viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y}};
  const theme::Color32 background = palette.background;
  ImGui::GetWindowDrawList()->AddRectFilled(
      area.Min, area.Max,
      widgets::internal::to_u32({background.r, background.g, background.b, kBackgroundAlpha}));

  ImRect central = area;
  if (!sidebar_collapsed(frame.gui)) {
    sidebar_panel(*this, frame.window, {area.Min, {area.Min.x + kSidebarWidth, area.Max.y}},
                  palette);
    central.Min.x += kSidebarWidth;
  }
  std::optional<std::string> opened;
  page_card(central, palette,
            [&] { opened = show_library_page(frame, app_state, runtime, palette); });
  ImGui::End();
  // A click handled in a frame's last pass changes what the window shows: one more frame shows
  // it without waiting for more input.
  if (ViewState{*this, frame.gui} != drawn) frame.repaint();
  return opened;
}

void LibraryView::end_frame(LibraryFrame& /*frame*/) { covers.evict(kCoverTextureLimit); }

std::optional<std::string> LibraryView::show_library_page(
    LibraryFrame& frame, const std::shared_ptr<core::state::AppState>& app_state,
    const std::shared_ptr<platform::runtime::Runtime>& runtime,
    const theme::ThemePalette& palette) {
  switch (page) {
    case LibraryPage::kContinueReading:
    case LibraryPage::kAllComics:
    case LibraryPage::kFavorites:
      return show_comics(frame, app_state, runtime, palette, static_cast<ComicSection>(page));
    case LibraryPage::kFileSources:
      sources::show_sources_page(sources_page, frame, app_state, runtime, palette, open_menu);
      return std::nullopt;
    case LibraryPage::kPasswordLibrary:
      passwords::show_password_library_page(password_library, frame, app_state, runtime, palette);
      return std::nullopt;
    case LibraryPage::kWifiTransfer:
      wifi::show_wifi_transfer_page(wifi_page, frame, app_state, runtime, palette, open_menu);
      return std::nullopt;
    case LibraryPage::kReadingStats:
    case LibraryPage::kBatchUpscale:
    case LibraryPage::kSettings:
      break;
  }
  // Each page plugs in above as it is built; until then it shows its title bar only.
  const texts::UiText title = texts::ui_text(page_title_key(page));
  page_title_bar(
      frame.window, title, palette, [&] { title_bar_left_area(frame.window, title, palette); },
      [&] { window_buttons_area(palette); });
  return std::nullopt;
}

void LibraryView::select_page(LibraryPage chosen) {
  page = chosen;
  open_series.reset();
}

}  // namespace tolvane::ui::library
