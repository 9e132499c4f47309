// A page-sized texture (2000 × 3000) through `TextureCache::upload` and the OpenGL texture store,
// against a bare glTexImage2D of the same pixels, both waited for with glFinish and the texture
// deleted again. Starts an Xvfb of its own (Mesa's llvmpipe).

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "platform/testing/xvfb_server.hpp"
#include "ui/gl/gl_textures.hpp"
#include "ui/textures/texture_cache.hpp"

namespace {

using namespace tolvane;

constexpr std::uint32_t kWidth = 2000;
constexpr std::uint32_t kHeight = 3000;

// One hidden window with a GL 3.3 core context, current on the benchmark thread.
struct GlSetup {
  platform::testing::XvfbServer server;
  GLFWwindow* window = nullptr;
  GlSetup() {
    auto display = server.start();
    if (!display) return;
    ::setenv("DISPLAY", display->c_str(), 1);
    if (glfwInit() != GLFW_TRUE) return;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    window = glfwCreateWindow(64, 64, "bench", nullptr, nullptr);
    if (window != nullptr) glfwMakeContextCurrent(window);
  }
};

// Never destroyed: the context stays until the process ends.
GlSetup& gl_setup() {
  static GlSetup* const setup = new GlSetup();
  return *setup;
}

ui::textures::ColorImage page() {
  ui::textures::ColorImage image{kWidth, kHeight,
                                 std::vector<std::uint8_t>(std::size_t{kWidth} * kHeight * 4)};
  for (std::size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = static_cast<std::uint8_t>(i % 251);
  return image;
}

void BM_TextureCacheUpload(benchmark::State& state) {
  if (gl_setup().window == nullptr) {
    state.SkipWithError("no OpenGL context (Xvfb or GLFW did not start)");
    return;
  }
  const auto image = page();
  ui::gl::GlTextureStore store;
  ui::gl::WindowTextureContext context(store, [] {});
  ui::textures::TextureCache cache;
  for (auto _ : state) {
    cache.upload(context, "page", image);
    glFinish();
    // Dropped again like the bare texture below, so that both keep one page-sized texture at a
    // time (a second one alive doubles the memory the driver takes from the system each round).
    cache.clear();
    store.delete_released();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.rgba.size()));
}
BENCHMARK(BM_TextureCacheUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawTexImage2D(benchmark::State& state) {
  if (gl_setup().window == nullptr) {
    state.SkipWithError("no OpenGL context (Xvfb or GLFW did not start)");
    return;
  }
  const auto image = page();
  for (auto _ : state) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.rgba.data());
    glFinish();
    glDeleteTextures(1, &name);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.rgba.size()));
}
BENCHMARK(BM_RawTexImage2D)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
