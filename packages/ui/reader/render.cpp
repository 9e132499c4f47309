#include "ui/reader/render.hpp"

#include <imgui.h>

#include "ui/reader/page_menu.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/reader/viewer.hpp"

namespace tolvane::ui::reader {

namespace {

constexpr const char* kReaderWindow = "##tolvane-reader";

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

}  // namespace

void render_reader(ReaderView& view, shell::Frame& frame, const theme::ThemePalette& palette) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  keep_decode_size(view, frame, *viewport);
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

void reader_central_area(ReaderView& view, const theme::ThemePalette& palette, const Rect& area,
                         const ViewerInput& input) {
  reader_viewer(view, area, palette, input);
}

}  // namespace tolvane::ui::reader
