#pragma once

// Test support: a texture context without a GPU. Its textures are numbered in creation order;
// it records their names and counts repaint requests (from any thread).

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ui/textures/texture.hpp"

namespace tolvane::ui::testing {

class FakeTextureContext final : public textures::TextureContext {
 public:
  class FakeTexture final : public textures::Texture {
   public:
    FakeTexture(std::uint32_t width, std::uint32_t height, std::uintptr_t id)
        : Texture(width, height), id_(id) {}
    [[nodiscard]] std::uintptr_t native_id() const noexcept override { return id_; }

   private:
    std::uintptr_t id_;
  };

  [[nodiscard]] textures::TextureHandle create_texture(const textures::ColorImage& image,
                                                       std::string_view name) override {
    created.emplace_back(name);
    return std::make_shared<FakeTexture>(image.width, image.height, created.size());
  }
  [[nodiscard]] std::function<void()> repaint_callback() const override {
    return [repaints = repaints] { ++*repaints; };
  }

  std::vector<std::string> created;
  std::shared_ptr<std::atomic<int>> repaints = std::make_shared<std::atomic<int>>(0);
};

}  // namespace tolvane::ui::testing
