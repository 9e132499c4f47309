/*
 * Makes GL textures from RGBA images and gathers the names of those no longer used. The store and
 * its textures share one list of names: a texture's destructor adds to it, and the store deletes
 * the whole batch when told to. A window's context only passes images on to the store.
 */
#include "ui/gl/gl_textures.hpp"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

namespace tolvane::ui::gl {
namespace {

class GlTexture final : public textures::Texture {
 public:
  GlTexture(std::uint32_t width, std::uint32_t height, unsigned name,
            std::weak_ptr<std::vector<unsigned>> released)
      : Texture(width, height), name_(name), released_(std::move(released)) {}
  // Makes no GL call, so the handle may go whichever window's context is current.
  ~GlTexture() override {
    if (auto released = released_.lock()) released->push_back(name_);
  }
  [[nodiscard]] std::uintptr_t native_id() const noexcept override { return name_; }

 private:
  unsigned name_;
  // Gone with the store at shutdown, when the GL contexts are gone too.
  std::weak_ptr<std::vector<unsigned>> released_;
};

}  // namespace

GlTextureStore::~GlTextureStore() = default;

textures::TextureHandle GlTextureStore::create(const textures::ColorImage& image) {
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // Zero means rows as wide as the image. A row length left by other code would shear the picture.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(image.width),
               static_cast<GLsizei>(image.height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
               image.rgba.empty() ? nullptr : image.rgba.data());
  // The pointer refers to the name list but shares ownership of the whole Released object. The
  // texture keeps it weakly, so live handles do not prolong the list's life.
  return std::make_shared<GlTexture>(
      image.width, image.height, name,
      std::shared_ptr<std::vector<unsigned>>(released_, &released_->names));
}

void GlTextureStore::delete_released() {
  if (released_->names.empty()) return;
  glDeleteTextures(static_cast<GLsizei>(released_->names.size()), released_->names.data());
  deleted_ += released_->names.size();
  // GL may hand a deleted name out again, so a name left here could take a newer texture with it
  // on the next call.
  released_->names.clear();
}

textures::TextureHandle WindowTextureContext::create_texture(const textures::ColorImage& image,
                                                             std::string_view /*name*/) {
  return store_.create(image);
}

}  // namespace tolvane::ui::gl
