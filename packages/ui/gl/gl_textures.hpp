#pragma once

// Textures as OpenGL textures made on the UI thread in the main window's context, which every
// window shares. A texture whose last handle goes is not deleted at once: a draw list of this
// frame may still name it, so its GL name waits until every window has rendered the frame.
//
// UI thread only (the handles' release included).

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ui/textures/texture.hpp"

namespace tolvane::ui::gl {

class GlTextureStore {
 public:
  GlTextureStore() = default;
  GlTextureStore(const GlTextureStore&) = delete;
  GlTextureStore& operator=(const GlTextureStore&) = delete;
  ~GlTextureStore();

  // Linear filtering, clamp to edge, no mipmaps.
  [[nodiscard]] textures::TextureHandle create(const textures::ColorImage& image);
  // Deletes the textures released since the last call; after every window's render.
  void delete_released();
  // GL textures deleted so far (for the tests of the deferred release).
  [[nodiscard]] std::uint64_t deleted_count() const noexcept { return deleted_; }
  [[nodiscard]] std::size_t waiting_count() const noexcept { return released_->names.size(); }

 private:
  struct Released {
    std::vector<unsigned> names;
  };
  std::shared_ptr<Released> released_ = std::make_shared<Released>();
  std::uint64_t deleted_ = 0;
};

// One window's texture context: textures from the shared store, repaints of that window.
class WindowTextureContext final : public textures::TextureContext {
 public:
  WindowTextureContext(GlTextureStore& store, std::function<void()> repaint)
      : store_(store), repaint_(std::move(repaint)) {}
  [[nodiscard]] textures::TextureHandle create_texture(const textures::ColorImage& image,
                                                       std::string_view name) override;
  [[nodiscard]] std::function<void()> repaint_callback() const override { return repaint_; }

 private:
  GlTextureStore& store_;
  std::function<void()> repaint_;
};

}  // namespace tolvane::ui::gl
