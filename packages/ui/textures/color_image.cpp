#include "ui/textures/color_image.hpp"

#include <stb/stb_image_resize.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "infrastructure/image/rgb_conversion.hpp"
#include "infrastructure/image/thumbnail.hpp"

namespace tolvane::ui::textures {
namespace {

using infrastructure::image::PixelFormat;

// Rounded half away from zero, saturated to 32 bits (negative or NaN gives 0), at least 1.
std::uint32_t saturated_side(double value) {
  const double rounded = std::round(value);
  if (!(rounded > 0)) return 1;
  if (rounded >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(rounded));
}

// Every format as 8-bit RGBA, straight alpha.
DecodedImage to_rgba(const DecodedImage& image) {
  DecodedImage colour = infrastructure::image::to_rgb_or_rgba(image);
  if (colour.format == PixelFormat::kRgba) return colour;
  const std::size_t pixels = std::size_t{colour.width} * colour.height;
  auto rgba = std::make_shared<std::uint8_t[]>(pixels * 4);
  const std::uint8_t* in = colour.pixels.get();
  for (std::size_t i = 0; i < pixels; ++i) {
    rgba[i * 4] = in[i * 3];
    rgba[i * 4 + 1] = in[i * 3 + 1];
    rgba[i * 4 + 2] = in[i * 3 + 2];
    rgba[i * 4 + 3] = 255;
  }
  return {colour.width, colour.height, PixelFormat::kRgba, std::move(rgba)};
}

ColorImage premultiplied(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height) {
  ColorImage out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
    const unsigned a = rgba[i + 3];
    for (int c = 0; c < 3; ++c) out.rgba[i + c] = static_cast<std::uint8_t>((rgba[i + c] * a + 127) / 255);
    out.rgba[i + 3] = static_cast<std::uint8_t>(a);
  }
  return out;
}

// One pass of the separable Gaussian along rows or columns, edges clamped. Each line is first
// copied with its edge samples repeated, so the inner loop has no bounds to check.
void blur_pass(const std::vector<float>& in, std::vector<float>& out, std::uint32_t width,
               std::uint32_t height, bool along_rows,
               const std::array<float, 2 * kBackdropBlurRadius + 1>& weights) {
  const std::size_t length = along_rows ? width : height;
  const std::size_t lines = along_rows ? height : width;
  const std::size_t step = along_rows ? 4 : std::size_t{width} * 4;
  const std::size_t line_step = along_rows ? std::size_t{width} * 4 : 4;
  constexpr std::size_t kRadius = kBackdropBlurRadius;
  std::vector<float> padded((length + 2 * kRadius) * 4);
  for (std::size_t line = 0; line < lines; ++line) {
    const std::size_t base = line * line_step;
    for (std::size_t j = 0; j < length + 2 * kRadius; ++j) {
      const std::size_t source = std::clamp<std::ptrdiff_t>(
          static_cast<std::ptrdiff_t>(j) - static_cast<std::ptrdiff_t>(kRadius), 0,
          static_cast<std::ptrdiff_t>(length) - 1);
      for (std::size_t c = 0; c < 4; ++c) padded[j * 4 + c] = in[base + source * step + c];
    }
    for (std::size_t i = 0; i < length; ++i) {
      float sum[4] = {0, 0, 0, 0};
      const float* window = &padded[i * 4];
      for (std::size_t k = 0; k < weights.size(); ++k) {
        for (std::size_t c = 0; c < 4; ++c) sum[c] += weights[k] * window[k * 4 + c];
      }
      float* target = &out[base + i * step];
      for (std::size_t c = 0; c < 4; ++c) target[c] = sum[c];
    }
  }
}

}  // namespace

std::optional<ImageSize> fitted_size(ImageSize source, ImageSize bounds) {
  if (source.width <= bounds.width && source.height <= bounds.height) return std::nullopt;
  const float by_width = static_cast<float>(bounds.width) / static_cast<float>(source.width);
  const float by_height = static_cast<float>(bounds.height) / static_cast<float>(source.height);
  const float scale = std::isnan(by_height) ? by_width : std::fmin(by_width, by_height);
  return ImageSize{saturated_side(static_cast<float>(source.width) * scale),
                   saturated_side(static_cast<float>(source.height) * scale)};
}

ImageSize size_within(ImageSize source, ImageSize box) {
  const double ratio = std::min(static_cast<double>(box.width) / source.width,
                                static_cast<double>(box.height) / source.height);
  return {saturated_side(source.width * ratio), saturated_side(source.height * ratio)};
}

ColorImage to_color_image(const DecodedImage& image) {
  if (image.width == 0 || image.height == 0) return {image.width, image.height, {}};
  const DecodedImage rgba = to_rgba(image);
  return premultiplied(rgba.pixels.get(), rgba.width, rgba.height);
}

ColorImage decode_fit_color_image(const std::shared_ptr<const DecodedImage>& image,
                                  std::uint32_t max_width, std::uint32_t max_height) {
  const ImageSize source{image->width, image->height};
  const std::optional<ImageSize> fitted =
      max_width == 0 || max_height == 0 || source.width == 0 || source.height == 0
          ? std::nullopt
          : fitted_size(source, {max_width, max_height});
  if (!fitted) return to_color_image(*image);
  if (source.height < 2 * std::uint64_t{fitted->height}) {
    const DecodedImage rgba = to_rgba(*image);
    std::vector<std::uint8_t> resized(std::size_t{fitted->width} * fitted->height * 4);
    stbir_resize_uint8_generic(rgba.pixels.get(), static_cast<int>(rgba.width),
                               static_cast<int>(rgba.height), 0, resized.data(),
                               static_cast<int>(fitted->width), static_cast<int>(fitted->height),
                               0, 4, 3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
                               STBIR_COLORSPACE_LINEAR, nullptr);
    return premultiplied(resized.data(), fitted->width, fitted->height);
  }
  return to_color_image(
      infrastructure::image::resample_area_average(*image, size_within(source, *fitted)));
}

ColorImage blurred_backdrop(const DecodedImage& image) {
  if (image.width == 0 || image.height == 0) return {};
  // 8-bit RGBA first, so that the darkening means the same for every source format.
  const DecodedImage rgba = to_rgba(image);
  const DecodedImage small = infrastructure::image::resample_area_average(
      rgba, size_within({rgba.width, rgba.height}, {kBackdropBox, kBackdropBox}));
  std::array<float, 2 * kBackdropBlurRadius + 1> weights{};
  float total = 0;
  for (int k = -kBackdropBlurRadius; k <= kBackdropBlurRadius; ++k) {
    const float w = static_cast<float>(
        std::exp(-(k * k) / (2 * kBackdropBlurSigma * kBackdropBlurSigma)));
    weights[static_cast<std::size_t>(k + kBackdropBlurRadius)] = w;
    total += w;
  }
  for (float& w : weights) w /= total;
  const std::size_t samples = std::size_t{small.width} * small.height * 4;
  std::vector<float> first(samples);
  std::vector<float> second(samples);
  for (std::size_t i = 0; i < samples; ++i) first[i] = small.pixels[i];
  blur_pass(first, second, small.width, small.height, true, weights);
  blur_pass(second, first, small.width, small.height, false, weights);
  std::vector<std::uint8_t> dark(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    const float value = std::round(first[i]);
    const float shifted = i % 4 == 3 ? value : value - kBackdropDarkening;
    dark[i] = static_cast<std::uint8_t>(std::clamp(shifted, 0.0F, 255.0F));
  }
  return premultiplied(dark.data(), small.width, small.height);
}

CoverUv cover_uv(float texture_width, float texture_height, float rect_width,
                 float rect_height) {
  if (texture_width <= 0 || texture_height <= 0 || rect_width <= 0 || rect_height <= 0) {
    return {};
  }
  const float texture_aspect = texture_width / texture_height;
  const float rect_aspect = rect_width / rect_height;
  if (texture_aspect > rect_aspect) {
    const float part = rect_aspect / texture_aspect;
    return {(1 - part) / 2, 0, (1 + part) / 2, 1};
  }
  const float part = texture_aspect / rect_aspect;
  return {0, (1 - part) / 2, 1, (1 + part) / 2};
}

}  // namespace tolvane::ui::textures
