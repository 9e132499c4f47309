#pragma once

// The source rows as the resamplers read them: the image's own rows, or, for an image with
// alpha, copies with the colours premultiplied, so that every filter averages colour by its
// coverage; a row whose pixels are all opaque is its own premultiplied form and is not copied. A
// few rows are kept, one per slot of a ring: the taps of neighbouring target rows overlap, and a
// row still held is not looked at again.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "infrastructure/image/alpha.hpp"
#include "infrastructure/image/decode_image.hpp"

namespace tolvane::infrastructure::image::internal {

class SourceRows {
 public:
  // `window`: how many copies to keep (at least 1); the widest tap of the filter is enough.
  SourceRows(const DecodedImage& image, std::uint32_t window)
      : image_(image),
        premultiply_(has_alpha(image.format)),
        window_(std::max<std::uint32_t>(window, 1)) {
    if (premultiply_) {
      copies_.resize(std::size_t{window_} * image.row_bytes());
      held_.assign(window_, Held{});
    }
  }

  // Row `y`, valid until the next call.
  [[nodiscard]] const std::uint8_t* row(std::uint32_t y) {
    const std::uint8_t* own = image_.pixels.get() + image_.row_bytes() * y;
    if (!premultiply_) return own;
    const std::uint32_t slot = y % window_;
    std::uint8_t* copy = copies_.data() + image_.row_bytes() * slot;
    Held& held = held_[slot];
    if (held.y != y) {
      held = {y, all_opaque(own, image_.width, image_.format)};
      if (!held.opaque) premultiply_pixels(own, copy, image_.width, image_.format);
    }
    return held.opaque ? own : copy;
  }

  // Finishes `count` target pixels of `form`: an image with alpha was filtered premultiplied.
  void finish(std::uint8_t* pixels, std::size_t count, AlphaForm form) const {
    if (premultiply_ && form == AlphaForm::kStraight) {
      unpremultiply_pixels(pixels, count, image_.format);
    }
  }

 private:
  // The row a slot holds, and whether it is opaque (so held as the image's own row).
  struct Held {
    std::uint32_t y = std::numeric_limits<std::uint32_t>::max();
    bool opaque = false;
  };

  const DecodedImage& image_;
  bool premultiply_;
  std::uint32_t window_;
  std::vector<std::uint8_t> copies_;
  std::vector<Held> held_;
};

}  // namespace tolvane::infrastructure::image::internal
