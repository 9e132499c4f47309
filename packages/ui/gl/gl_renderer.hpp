#pragma once

// Draws ImGui's draw data with OpenGL 3.3 core, premultiplied alpha end to end: textures hold
// premultiplied colour, vertex colours and the font atlas are premultiplied in the shader and at
// upload, and blending is GL_ONE, GL_ONE_MINUS_SRC_ALPHA. Derived from Dear ImGui's
// imgui_impl_opengl3.cpp (MIT licence, Omar Cornut and contributors), under names of our own so
// that nothing clashes with the copy of that backend inside libimgui.a.
//
// One renderer per window, each call with that window's GL context current. The shader program
// and the font texture are shared by every window (their contexts share GL objects): compiled and
// made once, with the main window's context current.

#include <imgui.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace tolvane::ui::gl {

// The shader program every renderer draws with.
class GlProgram {
 public:
  // Compiles and links it; GLSL's log when that fails.
  [[nodiscard]] static std::expected<std::shared_ptr<const GlProgram>, std::string> create();
  ~GlProgram();
  GlProgram(const GlProgram&) = delete;
  GlProgram& operator=(const GlProgram&) = delete;

  [[nodiscard]] unsigned id() const noexcept { return program_; }
  [[nodiscard]] int texture_location() const noexcept { return texture_location_; }
  [[nodiscard]] int projection_location() const noexcept { return projection_location_; }

 private:
  GlProgram() = default;
  unsigned program_ = 0;
  int texture_location_ = 0;
  int projection_location_ = 0;
};

class GlRenderer {
 public:
  // Makes the buffers of a window's context that draws with `program`.
  [[nodiscard]] static std::unique_ptr<GlRenderer> create(std::shared_ptr<const GlProgram> program);
  ~GlRenderer();
  GlRenderer(const GlRenderer&) = delete;
  GlRenderer& operator=(const GlRenderer&) = delete;

  // Draws into the current framebuffer of `framebuffer_width` × `framebuffer_height` pixels.
  void render(const ImDrawData* draw_data, int framebuffer_width, int framebuffer_height);

 private:
  explicit GlRenderer(std::shared_ptr<const GlProgram> program) : program_(std::move(program)) {}
  std::shared_ptr<const GlProgram> program_;
  unsigned vertex_array_ = 0;
  unsigned vertex_buffer_ = 0;
  unsigned index_buffer_ = 0;
};

// The font atlas as a texture: (a, a, a, a) for every coverage a, premultiplied white.
class FontTexture {
 public:
  FontTexture() = default;
  ~FontTexture();
  FontTexture(const FontTexture&) = delete;
  FontTexture& operator=(const FontTexture&) = delete;

  // Builds the atlas when it is not built (ImGui's default font then), uploads it again and
  // points the atlas at the texture.
  void upload(ImFontAtlas& atlas);

 private:
  unsigned texture_ = 0;
};

}  // namespace tolvane::ui::gl
