#pragma once

// Test support: an ImGui context of the test's own with simulated input and no window, frames
// drawn into one host window that fills the display, and readers of what the frames drew.

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <vector>

#include "ui/style/apply_theme_palette.hpp"
#include "ui/theme/theme_palette.hpp"

namespace tolvane::ui::testing {

class ImGuiFrames {
 public:
  explicit ImGuiFrames(const theme::ThemePalette& palette = theme::kDarkPalette,
                       ImVec2 display = {800, 600})
      : context_(ImGui::CreateContext()) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = 1.0F / 60;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    style::apply_theme_palette(context_, palette);
  }
  ~ImGuiFrames() { ImGui::DestroyContext(context_); }
  ImGuiFrames(const ImGuiFrames&) = delete;
  ImGuiFrames& operator=(const ImGuiFrames&) = delete;

  // One frame: `draw` inside the host window "host" at (0, 0) of `host_size` (the display's size
  // when 0) without padding. The draw data stays readable until the next frame.
  void frame(const std::function<void()>& draw, ImVec2 host_size = {0, 0}) {
    make_current();
    ImGuiIO& io = ImGui::GetIO();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(host_size.x > 0 ? host_size : io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar();
    draw();
    ImGui::End();
    if (after_windows) after_windows();
    cursor_ = ImGui::GetMouseCursor();
    ImGui::Render();
  }

  // Runs after the host window in every frame, outside every window.
  std::function<void()> after_windows;

  [[nodiscard]] ImGuiContext* context() const noexcept { return context_; }
  void make_current() const { ImGui::SetCurrentContext(context_); }
  void move_to(ImVec2 position) { io().MousePos = position; }
  void press() { io().MouseDown[0] = true; }
  void release() { io().MouseDown[0] = false; }
  // Holds Escape down (key index 27) for the next frame, or lets it go.
  void hold_escape(bool down) {
    io().KeyMap[ImGuiKey_Escape] = kEscapeIndex;
    io().KeysDown[kEscapeIndex] = down;
  }

  // The pointer shape the last frame asked for.
  [[nodiscard]] ImGuiMouseCursor cursor() const noexcept { return cursor_; }

  // The draw list of the host window in the last frame.
  [[nodiscard]] static const ImDrawList* host_draw_list() {
    return ImGui::FindWindowByName("host")->DrawList;
  }
  // Every draw list of the last frame, back to front.
  [[nodiscard]] static std::vector<const ImDrawList*> draw_lists() {
    std::vector<const ImDrawList*> lists;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i) lists.push_back(data->CmdLists[i]);
    return lists;
  }

  // The vertices of `list` in colour `colour` (ImGui's packed straight colour).
  [[nodiscard]] static std::vector<ImDrawVert> vertices_in(const ImDrawList* list, ImU32 colour) {
    std::vector<ImDrawVert> found;
    for (const ImDrawVert& vertex : list->VtxBuffer) {
      if (vertex.col == colour) found.push_back(vertex);
    }
    return found;
  }
  // Whether any vertex in `colour` lies within `area`.
  [[nodiscard]] static bool draws_in(const ImDrawList* list, ImU32 colour, const ImRect& area) {
    for (const ImDrawVert& vertex : vertices_in(list, colour)) {
      if (area.Contains(vertex.pos)) return true;
    }
    return false;
  }
  // The textures the commands of `list` draw with.
  [[nodiscard]] static std::vector<ImTextureID> textures_of(const ImDrawList* list) {
    std::vector<ImTextureID> found;
    for (const ImDrawCmd& command : list->CmdBuffer) {
      if (command.ElemCount > 0) found.push_back(command.TextureId);
    }
    return found;
  }

  // A click at `at` as a hand makes it, over frames of `draw`: rest there, press, `held_frames`
  // frames with the button held (about 100 ms by default), release; what `draw` returned in each
  // is up to the caller.
  void click(ImVec2 at, const std::function<void()>& draw, ImVec2 host_size = {0, 0},
             int held_frames = kHandHeldFrames) {
    move_to(at);
    frame(draw, host_size);
    press();
    frame(draw, host_size);
    for (int i = 0; i < held_frames; ++i) frame(draw, host_size);
    release();
    frame(draw, host_size);
  }

  // The frames a hand's click holds the button through at 60 frames a second.
  static constexpr int kHandHeldFrames = 6;

 private:
  static constexpr int kEscapeIndex = 27;
  [[nodiscard]] ImGuiIO& io() const {
    make_current();
    return ImGui::GetIO();
  }

  ImGuiContext* context_;
  ImGuiMouseCursor cursor_ = ImGuiMouseCursor_Arrow;
};

[[nodiscard]] inline ImU32 packed(theme::Color32 colour) {
  return IM_COL32(colour.r, colour.g, colour.b, colour.a);
}

}  // namespace tolvane::ui::testing
