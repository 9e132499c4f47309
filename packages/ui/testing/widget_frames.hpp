#pragma once

// Test support: frames without a window in which the widgets draw as in the program: an ImGui
// context of the test's own (`ImGuiFrames`), a widget scope over fake textures and a fake
// window, and an item log of what the frames drew, installed for the calling thread while it
// lives (the test clears it when it wants one frame's items only).

#include <imgui.h>

#include "ui/testing/fake_platform_window.hpp"
#include "ui/testing/fake_texture_context.hpp"
#include "ui/testing/imgui_frames.hpp"
#include "ui/theme/theme_palette.hpp"
#include "ui/widgets/item_log.hpp"
#include "ui/widgets/widget_scope.hpp"

namespace tolvane::ui::testing {

class WidgetFrames {
 public:
  explicit WidgetFrames(const theme::ThemePalette& palette = theme::kDarkPalette,
                        ImVec2 display = {800, 600})
      : frames(palette, display) {}
  ~WidgetFrames() { widgets::install_item_log(previous_); }
  WidgetFrames(const WidgetFrames&) = delete;
  WidgetFrames& operator=(const WidgetFrames&) = delete;

  ImGuiFrames frames;
  FakeTextureContext textures;
  FakePlatformWindow window;
  widgets::WidgetResources resources;
  widgets::WidgetScope scope{resources, textures, window};
  widgets::ItemLog log;

 private:
  widgets::ItemLog* previous_ = widgets::install_item_log(&log);
};

}  // namespace tolvane::ui::testing
