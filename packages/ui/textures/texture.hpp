#pragma once

// Textures as the texture cache sees them: shared handles of GPU textures made through a
// `TextureContext`, which the window layer implements over OpenGL and tests with a fake, so the
// cache's rules run without a GPU.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "ui/textures/color_image.hpp"

namespace tolvane::ui::textures {

// A texture on the GPU; released when its last handle goes (the window layer defers the release
// until every window has drawn the frame that may still use it).
class Texture {
 public:
  Texture(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {}
  virtual ~Texture() = default;
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  [[nodiscard]] std::uint32_t width() const noexcept { return width_; }
  [[nodiscard]] std::uint32_t height() const noexcept { return height_; }
  // What the GUI toolkit draws it by (an OpenGL texture name).
  [[nodiscard]] virtual std::uintptr_t native_id() const noexcept = 0;

 private:
  std::uint32_t width_;
  std::uint32_t height_;
};

using TextureHandle = std::shared_ptr<const Texture>;

// The GUI context of a window, as far as textures go.
class TextureContext {
 public:
  virtual ~TextureContext() = default;
  // A texture of the premultiplied image with linear filtering, clamp-to-edge wrapping and no
  // mipmaps; `name` says what it shows. UI thread only.
  [[nodiscard]] virtual TextureHandle create_texture(const ColorImage& image,
                                                     std::string_view name) = 0;
  // Asks the window for a frame; the function may be called from any thread, also after the
  // window is gone (then it does nothing).
  [[nodiscard]] virtual std::function<void()> repaint_callback() const = 0;
};

}  // namespace tolvane::ui::textures
