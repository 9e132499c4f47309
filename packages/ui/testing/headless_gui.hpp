#pragma once

// Test support: a GUI context of its own without a window, current while it lives, with a font
// atlas built so that frames can run. The test sets the input and runs frames of fixed length.

#include <imgui.h>

#include <functional>

namespace tolvane::ui::testing {

class HeadlessGui {
 public:
  HeadlessGui(ImVec2 display_size, float frame_seconds) : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = display_size;
    io.DeltaTime = frame_seconds;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  ~HeadlessGui() { ImGui::DestroyContext(context_); }
  HeadlessGui(const HeadlessGui&) = delete;
  HeadlessGui& operator=(const HeadlessGui&) = delete;

  // One frame: `draw` runs between NewFrame and Render; `after` before Render, once drawn.
  void frame(const std::function<void()>& draw, const std::function<void()>& after = {}) {
    ImGui::NewFrame();
    draw();
    if (after) after();
    ImGui::Render();
  }

 private:
  ImGuiContext* context_;
};

}  // namespace tolvane::ui::testing
