#pragma once

// Test support: a hidden window's GL 3.3 core context drawing into an offscreen RGBA8
// framebuffer, which glReadPixels reads back, and one GUI context over the interface's font
// atlas. Include it in GUI tests only; it registers the test process's own Xvfb.

#define GL_GLEXT_PROTOTYPES
#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <GL/gl.h>
#include <GL/glext.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include "ui/fonts/font_atlas.hpp"
#include "ui/gl/gl_renderer.hpp"
#include "ui/testing/xvfb_display.hpp"

namespace tolvane::ui::testing {

// The fixture: each test draws frames with `render_frame` (any renderer) or `draw_with_ours`.
class OffscreenGui : public ::testing::Test {
 public:
  static constexpr int kWidth = 360;
  static constexpr int kHeight = 140;

 protected:
  void SetUp() override {
    ASSERT_EQ(glfwInit(), GLFW_TRUE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    window_ = glfwCreateWindow(kWidth, kHeight, "offscreen", nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    glfwMakeContextCurrent(window_);
    glGenRenderbuffers(1, &colour_);
    glBindRenderbuffer(GL_RENDERBUFFER, colour_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kWidth, kHeight);
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GL_FRAMEBUFFER_COMPLETE);

    fonts_.install(false);
    ASSERT_TRUE(fonts_.rebuild_if_needed());
    gui_ = ImGui::CreateContext(fonts_.atlas());
    fonts_.attach(gui_);
    ImGui::SetCurrentContext(gui_);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {static_cast<float>(kWidth), static_cast<float>(kHeight)};
    io.IniFilename = nullptr;
    io.DeltaTime = 1.0F / 60;
  }

  void TearDown() override {
    if (gui_ != nullptr) ImGui::DestroyContext(gui_);
    if (window_ != nullptr) {
      glDeleteFramebuffers(1, &framebuffer_);
      glDeleteRenderbuffers(1, &colour_);
      glfwDestroyWindow(window_);
    }
    glfwTerminate();
  }

  // One frame of `draw` inside a borderless window filling the display over `background`,
  // drawn by `render`; the framebuffer's pixels, top row first, RGBA.
  std::vector<std::uint8_t> render_frame(ImU32 background, const std::function<void()>& draw,
                                         const std::function<void(ImDrawData*)>& render) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, background);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("frame", nullptr, ImGuiWindowFlags_NoDecoration);
    draw();
    ImGui::End();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    ImGui::Render();
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glViewport(0, 0, kWidth, kHeight);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    render(ImGui::GetDrawData());
    glFinish();
    std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // GL's rows run bottom up.
    std::vector<std::uint8_t> top_down(pixels.size());
    const std::size_t row = std::size_t{kWidth} * 4;
    for (int y = 0; y < kHeight; ++y) {
      std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(row * (kHeight - 1 - y)), row,
                  top_down.begin() + static_cast<std::ptrdiff_t>(row * y));
    }
    return top_down;
  }

  // Draws with our renderer and a font texture of its own.
  std::vector<std::uint8_t> draw_with_ours(ImU32 background, const std::function<void()>& draw) {
    auto program = gl::GlProgram::create();
    EXPECT_TRUE(program.has_value()) << program.error();
    if (!program) return {};
    const auto renderer = gl::GlRenderer::create(*program);
    gl::FontTexture font_texture;
    font_texture.upload(*fonts_.atlas());
    return render_frame(background, draw,
                        [&](ImDrawData* data) { renderer->render(data, kWidth, kHeight); });
  }

  // Written to TOLVANE_SCREENSHOT_DIR when that is set.
  static void save_png(const std::vector<std::uint8_t>& pixels, const char* name) {
    if (const char* folder = std::getenv("TOLVANE_SCREENSHOT_DIR")) {
      EXPECT_NE(stbi_write_png((std::string(folder) + "/" + name).c_str(), kWidth, kHeight, 4,
                               pixels.data(), kWidth * 4),
                0);
    }
  }

  GLFWwindow* window_ = nullptr;
  GLuint framebuffer_ = 0;
  GLuint colour_ = 0;
  fonts::FontAtlas fonts_;
  ImGuiContext* gui_ = nullptr;
};

}  // namespace tolvane::ui::testing
