#pragma once

// `LibraryFrame`: what the library window draws one frame with, unpacked from the runner's frame
// so that tests drive the same steps on a GUI context of their own with a fake window and fake
// textures.
//
// Valid for one frame of the main window, UI thread only; `repaint` and `repaint_after` may be
// copied into tasks and called from any thread.

#include <imgui.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <span>

#include "ui/shell/platform_window.hpp"
#include "ui/textures/texture.hpp"

struct GLFWwindow;

namespace tolvane::ui::library {

struct LibraryFrame {
  ImGuiContext* gui = nullptr;
  // The main window's facts and commands (dragging, maximising, the window buttons).
  shell::PlatformWindow& window;
  // Makes the covers' textures.
  textures::TextureContext& textures;
  // A frame of the main window now, or once the delay has passed.
  std::function<void()> repaint;
  std::function<void(std::chrono::steady_clock::duration)> repaint_after;
  // The native window that pickers and menus belong to; none in tests.
  GLFWwindow* native_window = nullptr;
  // The files and folders dropped on the window since its last frame, and whether files are
  // dragged over it.
  std::span<const std::filesystem::path> dropped_paths{};
  bool files_hovering = false;
};

}  // namespace tolvane::ui::library
