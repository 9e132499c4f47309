#pragma once

// Colour images, the form in which pictures become textures: 8-bit RGBA with premultiplied
// alpha, rows top first. And the helpers that make them from decoded images: the fit rule of
// covers and pages, and the dark blurred backdrop drawn behind a page.
//
// Pure and thread-safe; CPU-bound (callers run them off the UI thread). Allocation failures throw
// std::bad_alloc.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "infrastructure/image/alpha.hpp"
#include "infrastructure/image/decode_image.hpp"
#include "infrastructure/image/image_size.hpp"

namespace tolvane::ui::textures {

using infrastructure::image::DecodedImage;
using infrastructure::image::ImageSize;

struct ColorImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // width × height × 4 bytes, alpha premultiplied.
  std::vector<std::uint8_t> rgba;

  friend bool operator==(const ColorImage&, const ColorImage&) = default;
};

// The size an image of `source` gets within `bounds`: none when it already fits (nothing is ever
// enlarged); else both sides times min(W ÷ w, H ÷ h) in single precision, rounded half away
// from zero, saturated to 32 bits and at least 1.
[[nodiscard]] std::optional<ImageSize> fitted_size(ImageSize source, ImageSize bounds);

// The largest size within `box` with the aspect ratio of `source` kept (up or down), in double
// precision: the size the area-averaging scaler produces for that box.
[[nodiscard]] ImageSize size_within(ImageSize source, ImageSize box);

// The image as 8-bit RGBA with its alpha premultiplied: c · a ÷ 255, rounded, unless `form`
// says its colours are premultiplied already.
[[nodiscard]] ColorImage to_color_image(
    const DecodedImage& image,
    infrastructure::image::AlphaForm form = infrastructure::image::AlphaForm::kStraight);

// `image` fitted into `max_width` × `max_height` and converted; a 0 in either bound (or an empty
// image) converts it unscaled. A fitted image whose height is less than twice the fitted height
// is resized to exactly the fitted size with the triangle filter, a larger one by area
// averaging; either way with the project's own filters, in every pixel format and at every
// ratio, an image with alpha filtered premultiplied. An image the decoder reduced
// (`reduced_from`) is fitted to the size its file's full size fits to. The shared image is left
// untouched.
[[nodiscard]] ColorImage decode_fit_color_image(const std::shared_ptr<const DecodedImage>& image,
                                                std::uint32_t max_width,
                                                std::uint32_t max_height);

// Encoded bytes decoded (`decode_image`) and fitted as `decode_fit_color_image` fits; the
// decoder's error text when they do not decode.
[[nodiscard]] std::expected<ColorImage, std::string> decode_bytes_to_color_image(
    std::span<const std::uint8_t> bytes, std::uint32_t max_width, std::uint32_t max_height);

// The sample radius of the backdrop blur: 51 samples wide for σ 8.
inline constexpr int kBackdropBlurRadius = 25;
inline constexpr double kBackdropBlurSigma = 8.0;
inline constexpr std::uint32_t kBackdropBox = 320;
inline constexpr int kBackdropDarkening = 90;

// A dark, blurred copy of a page: as 8-bit RGBA, scaled into 320 × 320 (up or down) by area
// averaging, blurred with a Gaussian of σ 8, every colour channel lowered by 90 (alpha kept),
// then premultiplied.
[[nodiscard]] ColorImage blurred_backdrop(const DecodedImage& image);

// Texture coordinates that make a texture of `texture` pixels cover a rectangle of `rect`
// points, cropping equal parts of what overflows; the whole texture when any side is 0 or less.
struct CoverUv {
  float u0 = 0;
  float v0 = 0;
  float u1 = 1;
  float v1 = 1;

  friend bool operator==(const CoverUv&, const CoverUv&) = default;
};
[[nodiscard]] CoverUv cover_uv(float texture_width, float texture_height, float rect_width,
                               float rect_height);

}  // namespace tolvane::ui::textures
