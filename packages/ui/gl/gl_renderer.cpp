/*
 * Turns ImGui's draw lists into OpenGL calls. The shader program is built first and handed to each
 * renderer, which holds it by shared pointer, so the program lasts as long as its last renderer. A
 * renderer records the vertex layout once in its vertex array, and every render then only refills
 * the two buffers and issues one draw per command. The font atlas takes a separate path: its
 * pixels are converted and uploaded, and the atlas keeps the GL name that its draw commands later
 * bind.
 */
#include "ui/gl/gl_renderer.hpp"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <array>
#include <cstddef>
#include <vector>

namespace tolvane::ui::gl {
namespace {

constexpr const char* kVertexShader = R"(#version 330 core
layout (location = 0) in vec2 Position;
layout (location = 1) in vec2 UV;
layout (location = 2) in vec4 Color;
uniform mat4 ProjMtx;
out vec2 Frag_UV;
out vec4 Frag_Color;
void main() {
  Frag_UV = UV;
  // Vertex colours are straight: premultiplied here, so every texture is read as premultiplied.
  Frag_Color = vec4(Color.rgb * Color.a, Color.a);
  gl_Position = ProjMtx * vec4(Position.xy, 0, 1);
}
)";

// Both factors are premultiplied, so their product is too, and the blend function needs no further
// multiply by alpha.
constexpr const char* kFragmentShader = R"(#version 330 core
in vec2 Frag_UV;
in vec4 Frag_Color;
uniform sampler2D Texture;
layout (location = 0) out vec4 Out_Color;
void main() {
  Out_Color = Frag_Color * texture(Texture, Frag_UV.st);
}
)";

// Returns a shader the caller must delete, or the compiler's log with the shader already deleted.
// GL cuts the log to fit the array and ends it with a null, so a long log loses its tail.
std::expected<GLuint, std::string> compile(GLenum kind, const char* source) {
  const GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return shader;
  std::array<char, 1024> log{};
  glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), nullptr, log.data());
  glDeleteShader(shader);
  return std::unexpected(std::string("shader did not compile: ") + log.data());
}

}  // namespace

std::expected<std::shared_ptr<const GlProgram>, std::string> GlProgram::create() {
  auto vertex = compile(GL_VERTEX_SHADER, kVertexShader);
  if (!vertex) return std::unexpected(vertex.error());
  auto fragment = compile(GL_FRAGMENT_SHADER, kFragmentShader);
  if (!fragment) {
    // The vertex shader has compiled by now and has no other owner, so this early return must free
    // it.
    glDeleteShader(*vertex);
    return std::unexpected(fragment.error());
  }
  // The constructor is private, which rules out make_shared. From here the shared pointer owns the
  // program, so the return after a failed link deletes it through the destructor.
  std::shared_ptr<GlProgram> program(new GlProgram());
  program->program_ = glCreateProgram();
  glAttachShader(program->program_, *vertex);
  glAttachShader(program->program_, *fragment);
  glLinkProgram(program->program_);
  // GL puts off deleting a shader while it is attached, so detaching comes first. The linked
  // program keeps its own code, and doing this before the link check frees the shaders on both
  // outcomes.
  glDetachShader(program->program_, *vertex);
  glDetachShader(program->program_, *fragment);
  glDeleteShader(*vertex);
  glDeleteShader(*fragment);
  GLint linked = GL_FALSE;
  glGetProgramiv(program->program_, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) return std::unexpected("shader program did not link");
  // Uniform locations are assigned by linking, so they can be read only after it has succeeded.
  program->texture_location_ = glGetUniformLocation(program->program_, "Texture");
  program->projection_location_ = glGetUniformLocation(program->program_, "ProjMtx");
  return program;
}

GlProgram::~GlProgram() { glDeleteProgram(program_); }

std::unique_ptr<GlRenderer> GlRenderer::create(std::shared_ptr<const GlProgram> program) {
  std::unique_ptr<GlRenderer> renderer(new GlRenderer(std::move(program)));
  // Vertex arrays are not shared between GL contexts: each window's renderer has its own.
  glGenVertexArrays(1, &renderer->vertex_array_);
  glGenBuffers(1, &renderer->vertex_buffer_);
  glGenBuffers(1, &renderer->index_buffer_);
  // The vertex array must be bound before the index buffer and the attribute calls, because it is
  // what records them. Each attribute pointer also captures the buffer bound to GL_ARRAY_BUFFER at
  // that moment.
  glBindVertexArray(renderer->vertex_array_);
  glBindBuffer(GL_ARRAY_BUFFER, renderer->vertex_buffer_);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, renderer->index_buffer_);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                        reinterpret_cast<void*>(offsetof(ImDrawVert, pos)));
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                        reinterpret_cast<void*>(offsetof(ImDrawVert, uv)));
  // Normalised: each colour byte reaches the shader as 0 to 1, so 255 becomes 1.0. The shader's
  // multiply by alpha depends on that range.
  glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert),
                        reinterpret_cast<void*>(offsetof(ImDrawVert, col)));
  glBindVertexArray(0);
  return renderer;
}

// Needs the same window's context current as in create: a vertex array's name means something only
// in its own context.
GlRenderer::~GlRenderer() {
  glDeleteBuffers(1, &vertex_buffer_);
  glDeleteBuffers(1, &index_buffer_);
  glDeleteVertexArrays(1, &vertex_array_);
}

void GlRenderer::render(const ImDrawData* draw_data, int framebuffer_width,
                        int framebuffer_height) {
  if (draw_data == nullptr || framebuffer_width <= 0 || framebuffer_height <= 0) return;
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  // The source already carries its alpha, so only the destination is weighted: 0.5 at alpha 0.5
  // over 0.4 gives 0.5 + 0.4 × 0.5 = 0.7.
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glEnable(GL_SCISSOR_TEST);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glViewport(0, 0, framebuffer_width, framebuffer_height);

  const float left = draw_data->DisplayPos.x;
  const float right = draw_data->DisplayPos.x + draw_data->DisplaySize.x;
  const float top = draw_data->DisplayPos.y;
  const float bottom = draw_data->DisplayPos.y + draw_data->DisplaySize.y;
  // Maps ImGui's coordinates to clip space, with y turned over. Each brace is a column, as GL
  // expects without transposing. For a display of 800 × 600 at (0, 0), x runs from -1 at 0 to 1 at
  // 800, and y from 1 at 0 to -1 at 600.
  const float projection[4][4] = {
      {2.0F / (right - left), 0.0F, 0.0F, 0.0F},
      {0.0F, 2.0F / (top - bottom), 0.0F, 0.0F},
      {0.0F, 0.0F, -1.0F, 0.0F},
      {(right + left) / (left - right), (top + bottom) / (bottom - top), 0.0F, 1.0F},
  };
  glUseProgram(program_->id());
  glUniform1i(program_->texture_location(), 0);
  glUniformMatrix4fv(program_->projection_location(), 1, GL_FALSE, &projection[0][0]);
  // A sampler object left on unit 0 would override the filtering set on the textures themselves.
  glBindSampler(0, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindVertexArray(vertex_array_);
  glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer_);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer_);

  const ImVec2 clip_offset = draw_data->DisplayPos;
  const ImVec2 clip_scale = draw_data->FramebufferScale;
  for (int n = 0; n < draw_data->CmdListsCount; ++n) {
    const ImDrawList* list = draw_data->CmdLists[n];
    // Each list replaces the contents of both buffers, so its commands must be drawn before the
    // next list is loaded.
    glBufferData(GL_ARRAY_BUFFER,
                 static_cast<GLsizeiptr>(list->VtxBuffer.Size) * static_cast<GLsizeiptr>(sizeof(ImDrawVert)),
                 list->VtxBuffer.Data, GL_STREAM_DRAW);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                 static_cast<GLsizeiptr>(list->IdxBuffer.Size) * static_cast<GLsizeiptr>(sizeof(ImDrawIdx)),
                 list->IdxBuffer.Data, GL_STREAM_DRAW);
    for (const ImDrawCmd& command : list->CmdBuffer) {
      if (command.UserCallback != nullptr) {
        command.UserCallback(list, &command);
        continue;
      }
      // Clip rectangles are in ImGui's coordinates. Taking off the display position and scaling
      // gives framebuffer pixels: x 110 with an offset of 10 and a scale of 2 is pixel 200.
      const ImVec2 clip_min((command.ClipRect.x - clip_offset.x) * clip_scale.x,
                            (command.ClipRect.y - clip_offset.y) * clip_scale.y);
      const ImVec2 clip_max((command.ClipRect.z - clip_offset.x) * clip_scale.x,
                            (command.ClipRect.w - clip_offset.y) * clip_scale.y);
      // Also keeps negative sizes from glScissor, which rejects them with an error and would leave
      // the previous rectangle in force.
      if (clip_max.x <= clip_min.x || clip_max.y <= clip_min.y) continue;
      // GL's y axis points up.
      glScissor(static_cast<int>(clip_min.x), static_cast<int>(framebuffer_height - clip_max.y),
                static_cast<int>(clip_max.x - clip_min.x), static_cast<int>(clip_max.y - clip_min.y));
      glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::intptr_t>(command.GetTexID())));
      // IdxOffset counts indices while GL wants bytes, so 300 two-byte indices become 600.
      // VtxOffset is added to every index, which lets 16-bit indices reach past the first 65,536
      // vertices of a list.
      glDrawElementsBaseVertex(
          GL_TRIANGLES, static_cast<GLsizei>(command.ElemCount),
          sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
          reinterpret_cast<void*>(static_cast<std::intptr_t>(command.IdxOffset * sizeof(ImDrawIdx))),
          static_cast<GLint>(command.VtxOffset));
    }
  }
  glBindVertexArray(0);
  // The scissor also limits glClear, so leaving it on would confine a later clear to the last
  // command's rectangle.
  glDisable(GL_SCISSOR_TEST);
}

FontTexture::~FontTexture() {
  if (texture_ != 0) glDeleteTextures(1, &texture_);
}

void FontTexture::upload(ImFontAtlas& atlas) {
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
  // ImGui's atlas is white with coverage in alpha; premultiplied, every channel is the coverage.
  std::vector<unsigned char> premultiplied(static_cast<std::size_t>(width) * height * 4);
  // Adding 127 before dividing rounds to the nearest value: white at coverage 128 gives (255 × 128
  // + 127) / 255 = 128, the coverage itself.
  for (std::size_t i = 0; i < premultiplied.size(); i += 4) {
    const unsigned a = pixels[i + 3];
    for (std::size_t c = 0; c < 3; ++c) premultiplied[i + c] = static_cast<unsigned char>((pixels[i + c] * a + 127) / 255);
    premultiplied[i + 3] = static_cast<unsigned char>(a);
  }
  // A later upload reuses the same name, so a rebuilt atlas replaces the old pixels instead of
  // leaving a second texture behind.
  if (texture_ == 0) glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  // GL's default minifying filter reads mipmaps. With only level 0 uploaded, the texture would be
  // incomplete and would not sample properly.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               premultiplied.data());
  atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture_)));
}

}  // namespace tolvane::ui::gl
