#include "ui/textures/color_image.hpp"

#include <stb/stb_image_resize.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "infrastructure/image/rgb_conversion.hpp"
#include "infrastructure/image/thumbnail.hpp"
#include "infrastructure/image/triangle_resample.hpp"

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

// 8-bit RGB pixels as RGBA with alpha 255.
void add_opaque_alpha(const std::uint8_t* rgb, std::uint8_t* rgba, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i, rgb += 3, rgba += 4) {
    rgba[0] = rgb[0];
    rgba[1] = rgb[1];
    rgba[2] = rgb[2];
    rgba[3] = 255;
  }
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

using BlurWeights = std::array<float, 2 * kBackdropBlurRadius + 1>;
// The line each weight applies to.
using BlurSources = std::array<const float*, 2 * kBackdropBlurRadius + 1>;

// One line of the separable Gaussian: target[j] = Σ weights[k] · sources[k][j]. The weights are
// symmetric, so each pair of sources at the same distance shares one multiplication. Sixteen
// sums at a time stay in registers while every weight is applied.
void blur_line(const BlurSources& sources, const BlurWeights& weights, float* target,
               std::size_t length) {
  constexpr std::size_t kBlock = 16;
  constexpr std::size_t kCentre = kBackdropBlurRadius;
  std::size_t j = 0;
  for (; j + kBlock <= length; j += kBlock) {
    float sums[kBlock];
    const float* middle = sources[kCentre] + j;
    for (std::size_t i = 0; i < kBlock; ++i) sums[i] = weights[kCentre] * middle[i];
    for (std::size_t k = 0; k < kCentre; ++k) {
      const float weight = weights[k];
      const float* before = sources[k] + j;
      const float* after = sources[2 * kCentre - k] + j;
      for (std::size_t i = 0; i < kBlock; ++i) sums[i] += weight * (before[i] + after[i]);
    }
    std::copy_n(sums, kBlock, target + j);
  }
  for (; j < length; ++j) {
    float sum = weights[kCentre] * sources[kCentre][j];
    for (std::size_t k = 0; k < kCentre; ++k) {
      sum += weights[k] * (sources[k][j] + sources[2 * kCentre - k][j]);
    }
    target[j] = sum;
  }
}

// Along rows, edges clamped: each row is copied with its edge pixel repeated, and the k-th
// source of the line is that copy shifted by k pixels.
void blur_rows(const std::vector<float>& in, std::vector<float>& out, std::size_t width,
               std::size_t height, std::size_t channels, const BlurWeights& weights) {
  constexpr std::size_t kRadius = kBackdropBlurRadius;
  const std::size_t row = width * channels;
  std::vector<float> padded(row + 2 * kRadius * channels);
  BlurSources sources{};
  for (std::size_t k = 0; k < sources.size(); ++k) sources[k] = &padded[k * channels];
  for (std::size_t y = 0; y < height; ++y) {
    const float* source = &in[y * row];
    for (std::size_t j = 0; j < kRadius; ++j) {
      std::copy_n(source, channels, &padded[j * channels]);
      std::copy_n(source + row - channels, channels, &padded[(kRadius + width + j) * channels]);
    }
    std::copy_n(source, row, &padded[kRadius * channels]);
    blur_line(sources, weights, &out[y * row], row);
  }
}

// Along columns: the k-th source of an output row is the input row k − radius away, the rows
// beyond the edges clamped to the first and last.
void blur_columns(const std::vector<float>& in, std::vector<float>& out, std::size_t width,
                  std::size_t height, std::size_t channels, const BlurWeights& weights) {
  constexpr auto kRadius = static_cast<std::ptrdiff_t>(kBackdropBlurRadius);
  const std::size_t row = width * channels;
  BlurSources sources{};
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t k = 0; k < sources.size(); ++k) {
      const auto source_y = std::clamp<std::ptrdiff_t>(
          static_cast<std::ptrdiff_t>(y + k) - kRadius, 0, static_cast<std::ptrdiff_t>(height) - 1);
      sources[k] = &in[static_cast<std::size_t>(source_y) * row];
    }
    blur_line(sources, weights, &out[y * row], row);
  }
}

// A blurred sample back on the 8-bit scale, `shift` added: rounded (the sums are never
// negative, so adding a half and truncating rounds halves up) and clamped.
unsigned to_sample(float blurred, int shift) {
  return static_cast<unsigned>(std::clamp(static_cast<int>(blurred + 0.5F) + shift, 0, 255));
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
  const DecodedImage colour = infrastructure::image::to_rgb_or_rgba(image);
  if (colour.format == PixelFormat::kRgba) {
    return premultiplied(colour.pixels.get(), colour.width, colour.height);
  }
  // Opaque: premultiplying changes nothing, so the alpha is added in the one pass.
  ColorImage out{colour.width, colour.height,
                 std::vector<std::uint8_t>(std::size_t{colour.width} * colour.height * 4)};
  add_opaque_alpha(colour.pixels.get(), out.rgba.data(), std::size_t{colour.width} * colour.height);
  return out;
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
    // An opaque page is filtered in its own one or three channels, then made RGBA: no alpha
    // weighting and no full-size copy.
    if (image->format == PixelFormat::kGray || image->format == PixelFormat::kRgb) {
      return to_color_image(infrastructure::image::resample_triangle(*image, *fitted));
    }
    // With alpha, stb's filter weighs each colour by its alpha.
    const DecodedImage colour = infrastructure::image::to_rgb_or_rgba(*image);
    const std::size_t pixels = std::size_t{fitted->width} * fitted->height;
    std::vector<std::uint8_t> resized(pixels * 4);
    stbir_resize_uint8_generic(colour.pixels.get(), static_cast<int>(colour.width),
                               static_cast<int>(colour.height), 0, resized.data(),
                               static_cast<int>(fitted->width), static_cast<int>(fitted->height),
                               0, 4, 3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
                               STBIR_COLORSPACE_LINEAR, nullptr);
    return premultiplied(resized.data(), fitted->width, fitted->height);
  }
  return to_color_image(
      infrastructure::image::resample_area_average(*image, size_within(source, *fitted)));
}

std::expected<ColorImage, std::string> decode_bytes_to_color_image(
    std::span<const std::uint8_t> bytes, std::uint32_t max_width, std::uint32_t max_height) {
  auto decoded = infrastructure::image::decode_image(bytes);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return decode_fit_color_image(std::make_shared<const DecodedImage>(std::move(*decoded)),
                                max_width, max_height);
}

ColorImage blurred_backdrop(const DecodedImage& image) {
  if (image.width == 0 || image.height == 0) return {};
  // Shrunk in the source's own channels, then made RGB or RGBA: averaging commutes exactly
  // with spreading grey, and no full-size copy is made. An opaque page keeps no alpha channel to
  // blur: its alpha stays 255.
  const DecodedImage small = infrastructure::image::to_rgb_or_rgba(
      infrastructure::image::resample_area_average(
          image, size_within({image.width, image.height}, {kBackdropBox, kBackdropBox})));
  const std::size_t channels = infrastructure::image::channel_count(small.format);
  BlurWeights weights{};
  float total = 0;
  for (int k = -kBackdropBlurRadius; k <= kBackdropBlurRadius; ++k) {
    const float w = static_cast<float>(
        std::exp(-(k * k) / (2 * kBackdropBlurSigma * kBackdropBlurSigma)));
    weights[static_cast<std::size_t>(k + kBackdropBlurRadius)] = w;
    total += w;
  }
  for (float& w : weights) w /= total;
  const std::size_t pixels = std::size_t{small.width} * small.height;
  std::vector<float> first(small.pixels.get(), small.pixels.get() + pixels * channels);
  std::vector<float> second(first.size());
  blur_rows(first, second, small.width, small.height, channels, weights);
  blur_columns(second, first, small.width, small.height, channels, weights);
  // Darkened, then premultiplied (which leaves an opaque pixel as it is).
  ColorImage out{small.width, small.height, std::vector<std::uint8_t>(pixels * 4)};
  for (std::size_t p = 0; p < pixels; ++p) {
    const float* blurred = &first[p * channels];
    const unsigned alpha = channels == 4 ? to_sample(blurred[3], 0) : 255;
    std::uint8_t* target = &out.rgba[p * 4];
    for (std::size_t c = 0; c < 3; ++c) {
      target[c] = static_cast<std::uint8_t>(
          (to_sample(blurred[c], -kBackdropDarkening) * alpha + 127) / 255);
    }
    target[3] = static_cast<std::uint8_t>(alpha);
  }
  return out;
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
