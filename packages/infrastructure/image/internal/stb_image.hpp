#pragma once

// stb_image as this program builds it (stb_image.cpp beside this), not the copy compiled into
// Debian's libstb, whose build keeps stb's asserts: a check of stb's that fails on the bytes of
// one image throws StbCheckFailed through stb's code (plain C compiled here as C++, with no
// locks and no longjmp) to the decoder that called it, which fails that image alone. What stb
// had allocated for the image is then not freed.

#include <stdexcept>

namespace tolvane::infrastructure::image::internal {

struct StbCheckFailed : std::logic_error {
  using std::logic_error::logic_error;
};

}  // namespace tolvane::infrastructure::image::internal

#define STBI_ASSERT(condition)                                     \
  ((condition) ? static_cast<void>(0)                              \
               : throw ::tolvane::infrastructure::image::internal::StbCheckFailed( \
                     "stb_image: check failed: " #condition))
#define STBI_NO_STDIO
#include <stb_image.h>
