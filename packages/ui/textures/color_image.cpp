#include "ui/textures/color_image.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "infrastructure/image/alpha.hpp"
#include "infrastructure/image/rgb_conversion.hpp"
#include "infrastructure/image/thumbnail.hpp"
#include "infrastructure/image/triangle_resample.hpp"

namespace tolvane::ui::textures {
namespace {

using infrastructure::image::AlphaForm;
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

// Grey spread over the three colours; with alpha, the grey premultiplied when it is straight.
template <bool Alpha>
void spread_grey(const std::uint8_t* grey, std::uint8_t* rgba, std::size_t pixels,
                 AlphaForm form) {
  for (std::size_t i = 0; i < pixels; ++i, rgba += 4) {
    const std::uint8_t value = *grey++;
    const std::uint8_t alpha = Alpha ? *grey++ : 255;
    const std::uint8_t colour =
        Alpha && form == AlphaForm::kStraight
            ? static_cast<std::uint8_t>(infrastructure::image::premultiplied_sample(value, alpha))
            : value;
    rgba[0] = colour;
    rgba[1] = colour;
    rgba[2] = colour;
    rgba[3] = alpha;
  }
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

// A blurred sample back on the 8-bit scale: rounded half up and clamped.
unsigned to_sample(float blurred) {
  return static_cast<unsigned>(std::clamp(std::floor(blurred + 0.5F), 0.0F, 255.0F));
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

ColorImage to_color_image(const DecodedImage& image, AlphaForm form) {
  const std::size_t pixels = std::size_t{image.width} * image.height;
  ColorImage out{image.width, image.height, std::vector<std::uint8_t>(pixels * 4)};
  const std::uint8_t* in = image.pixels.get();
  switch (image.format) {
    case PixelFormat::kGray:
      spread_grey<false>(in, out.rgba.data(), pixels, form);
      break;
    case PixelFormat::kGrayAlpha:
      spread_grey<true>(in, out.rgba.data(), pixels, form);
      break;
    case PixelFormat::kRgb:
      add_opaque_alpha(in, out.rgba.data(), pixels);
      break;
    case PixelFormat::kRgba:
      if (form == AlphaForm::kStraight) {
        infrastructure::image::premultiply_pixels(in, out.rgba.data(), pixels, image.format);
      } else {
        std::copy_n(in, pixels * 4, out.rgba.data());
      }
      break;
  }
  return out;
}

ColorImage decode_fit_color_image(const std::shared_ptr<const DecodedImage>& image,
                                  std::uint32_t max_width, std::uint32_t max_height) {
  const ImageSize source{image->width, image->height};
  // An image the decoder reduced is fitted as its file's full size would be, to the same size.
  const ImageSize stated = image->reduced_from.value_or(source);
  const std::optional<ImageSize> fitted =
      max_width == 0 || max_height == 0 || stated.width == 0 || stated.height == 0
          ? std::nullopt
          : fitted_size(stated, {max_width, max_height});
  if (!fitted || (fitted->width == source.width && fitted->height == source.height)) {
    return to_color_image(*image);
  }
  // Filtered in the page's own channels (no full-size RGBA copy), then made RGBA; an image with
  // alpha is premultiplied row by row as the filter reads it, which the texture wants anyway.
  const DecodedImage resized =
      source.height < 2 * std::uint64_t{fitted->height}
          ? infrastructure::image::resample_triangle(*image, *fitted, AlphaForm::kPremultiplied)
          : infrastructure::image::resample_area_average(*image, size_within(source, *fitted),
                                                         AlphaForm::kPremultiplied);
  return to_color_image(resized, AlphaForm::kPremultiplied);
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
  // blur: its alpha stays 255. With alpha, shrunk and blurred premultiplied, so that transparent
  // pixels lend no colour to the edges next to them.
  const DecodedImage small = infrastructure::image::to_rgb_or_rgba(
      infrastructure::image::resample_area_average(
          image, size_within({image.width, image.height}, {kBackdropBox, kBackdropBox}),
          AlphaForm::kPremultiplied));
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
  // Darkened: a straight colour lowered by 90 is, premultiplied, lowered by 90 · a ÷ 255, and
  // never below 0 nor above its alpha.
  ColorImage out{small.width, small.height, std::vector<std::uint8_t>(pixels * 4)};
  for (std::size_t p = 0; p < pixels; ++p) {
    const float* blurred = &first[p * channels];
    const unsigned alpha = channels == 4 ? to_sample(blurred[3]) : 255;
    const float darkening = static_cast<float>(kBackdropDarkening * alpha) / 255.0F;
    std::uint8_t* target = &out.rgba[p * 4];
    for (std::size_t c = 0; c < 3; ++c) {
      target[c] = static_cast<std::uint8_t>(std::min(to_sample(blurred[c] - darkening), alpha));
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
