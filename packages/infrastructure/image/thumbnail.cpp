#include "infrastructure/image/thumbnail.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

#include <fmt/format.h>
#include <webp/encode.h>

#include "infrastructure/image/internal/source_rows.hpp"
#include "infrastructure/image/rgb_conversion.hpp"

namespace tolvane::infrastructure::image {

namespace {

std::uint32_t fitted_side(std::uint32_t side, double ratio) {
  // std::round rounds halves away from zero.
  const double scaled = std::round(static_cast<double>(side) * ratio);
  return static_cast<std::uint32_t>(std::clamp(scaled, 1.0, 4294967295.0));
}

// Where one target pixel of an axis takes its source pixels from: the block [begin, end), or,
// when that is empty, `begin` and `end` blended by `fraction` (the weight of `end`).
struct AxisTap {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  float fraction = 0;
  bool blend = false;
};

std::vector<AxisTap> axis_taps(std::uint32_t source, std::uint32_t target) {
  std::vector<AxisTap> taps(target);
  const float ratio = static_cast<float>(source) / static_cast<float>(target);
  const auto clamped_ceil = [source](float position) {
    return static_cast<std::uint32_t>(std::min(std::ceil(position), static_cast<float>(source)));
  };
  for (std::uint32_t i = 0; i < target; ++i) {
    const float position = static_cast<float>(i) * ratio;
    const std::uint32_t begin = clamped_ceil(position);
    const std::uint32_t end = clamped_ceil(static_cast<float>(i + 1) * ratio);
    if (begin < end) {
      taps[i] = AxisTap{.begin = begin, .end = end};
      continue;
    }
    const float floor = std::floor(position);
    const auto low = std::min(static_cast<std::uint32_t>(floor), source - 1);
    taps[i] = AxisTap{.begin = low,
                      .end = std::min(low + 1, source - 1),
                      .fraction = position - floor,
                      .blend = true};
  }
  return taps;
}

// The weight by which a tap's sum is divided: the block's length, 1 for a blend.
double tap_divisor(const AxisTap& tap) {
  return tap.blend ? 1.0 : static_cast<double>(tap.end - tap.begin);
}

// One row of column sums (each the sum of a block of source rows, whose divisor is
// `row_divisor`) averaged along the width into the target row. A pixel's channels are summed
// side by side, which the compiler vectorises. Integer sums are added as integers, then made
// double, exact either way: the caller keeps them below 2^32.
template <std::size_t Channels, typename Sum>
void average_row(const Sum* column_sums, const std::vector<AxisTap>& columns, double row_divisor,
                 std::uint8_t* out) {
  for (const AxisTap& tap : columns) {
    const Sum* first = column_sums + std::size_t{tap.begin} * Channels;
    double sums[Channels];
    if (tap.blend) {
      const Sum* second = column_sums + std::size_t{tap.end} * Channels;
      for (std::size_t c = 0; c < Channels; ++c) {
        sums[c] = (1.0 - tap.fraction) * static_cast<double>(first[c]) +
                  tap.fraction * static_cast<double>(second[c]);
      }
    } else {
      Sum block[Channels];
      std::copy_n(first, Channels, block);
      for (std::uint32_t x = tap.begin + 1; x < tap.end; ++x) {
        const Sum* next = column_sums + std::size_t{x} * Channels;
        for (std::size_t c = 0; c < Channels; ++c) block[c] += next[c];
      }
      for (std::size_t c = 0; c < Channels; ++c) sums[c] = static_cast<double>(block[c]);
    }
    const double divisor = row_divisor * tap_divisor(tap);
    for (std::size_t c = 0; c < Channels; ++c) {
      // Sums are never negative, so truncating after adding a half is floor(mean + 0.5),
      // without the library call that floor is on the baseline instruction set.
      const auto mean = static_cast<std::uint32_t>(sums[c] / divisor + 0.5);
      *out++ = static_cast<std::uint8_t>(std::min(mean, 255U));
    }
  }
}

template <typename Sum>
using RowAverager = void (*)(const Sum*, const std::vector<AxisTap>&, double, std::uint8_t*);

template <typename Sum>
RowAverager<Sum> row_averager(std::uint32_t channels) {
  switch (channels) {
    case 1:
      return &average_row<1, Sum>;
    case 2:
      return &average_row<2, Sum>;
    case 3:
      return &average_row<3, Sum>;
    default:
      return &average_row<4, Sum>;
  }
}

}  // namespace

ImageSize thumbnail_size(ImageSize source, std::uint32_t max_width, std::uint32_t max_height) {
  const double ratio = std::min(static_cast<double>(max_width) / source.width,
                                static_cast<double>(max_height) / source.height);
  return {fitted_side(source.width, ratio), fitted_side(source.height, ratio)};
}

DecodedImage resample_area_average(const DecodedImage& image, ImageSize target, AlphaForm form) {
  const std::uint32_t channels = channel_count(image.format);
  const std::vector<AxisTap> columns = axis_taps(image.width, target.width);
  const std::vector<AxisTap> rows = axis_taps(image.height, target.height);
  const std::size_t source_row = image.row_bytes();
  const std::size_t target_row = std::size_t{target.width} * channels;
  auto pixels = std::make_shared_for_overwrite<std::uint8_t[]>(target_row * target.height);
  // Sums are exact in double, so a block's mean is rounded once, from its true value. A block
  // is summed in integers (exact too, and several times faster) unless it is so large that 32
  // bits could overflow; blends are weighed in double.
  std::uint64_t widest_columns = 1;
  for (const AxisTap& tap : columns) {
    if (!tap.blend) widest_columns = std::max<std::uint64_t>(widest_columns, tap.end - tap.begin);
  }
  const std::uint64_t integer_block_rows =
      std::numeric_limits<std::uint32_t>::max() / 255 / widest_columns;
  std::vector<double> column_sums;
  std::vector<std::uint32_t> block_sums;
  const RowAverager<double> average_doubles = row_averager<double>(channels);
  const RowAverager<std::uint32_t> average_integers = row_averager<std::uint32_t>(channels);
  // A blend reads two rows; a block reads each of its rows once.
  internal::SourceRows source_rows(image, 2);
  for (std::uint32_t y = 0; y < target.height; ++y) {
    const AxisTap& row_tap = rows[y];
    std::uint8_t* out = pixels.get() + target_row * y;
    if (!row_tap.blend && row_tap.end - row_tap.begin <= integer_block_rows) {
      block_sums.resize(source_row);
      const std::uint8_t* first = source_rows.row(row_tap.begin);
      std::copy_n(first, source_row, block_sums.begin());
      for (std::uint32_t source_y = row_tap.begin + 1; source_y < row_tap.end; ++source_y) {
        const std::uint8_t* source = source_rows.row(source_y);
        for (std::size_t k = 0; k < source_row; ++k) block_sums[k] += source[k];
      }
      average_integers(block_sums.data(), columns, tap_divisor(row_tap), out);
    } else {
      column_sums.assign(source_row, 0.0);
      const auto add_row = [&](std::uint32_t source_y, double weight) {
        const std::uint8_t* source = source_rows.row(source_y);
        for (std::size_t k = 0; k < source_row; ++k) column_sums[k] += weight * source[k];
      };
      if (row_tap.blend) {
        add_row(row_tap.begin, 1.0 - row_tap.fraction);
        add_row(row_tap.end, row_tap.fraction);
      } else {
        for (std::uint32_t source_y = row_tap.begin; source_y < row_tap.end; ++source_y) {
          add_row(source_y, 1.0);
        }
      }
      average_doubles(column_sums.data(), columns, tap_divisor(row_tap), out);
    }
    source_rows.finish(out, target.width, form);
  }
  return DecodedImage{target.width, target.height, image.format, std::move(pixels)};
}

std::expected<std::vector<std::uint8_t>, std::string> encode_lossless_webp(
    const DecodedImage& image) {
  const DecodedImage colour = to_rgb_or_rgba(image);
  const bool alpha = colour.format == PixelFormat::kRgba;
  const auto failed = [&colour](std::string_view cause) {
    return std::unexpected(fmt::format("Failed to encode thumbnail: WebP encoder {} on {}x{}",
                                       cause, colour.width, colour.height));
  };
  WebPConfig config;
  // The lowest effort: above it the encoder searches a predictor for every tile, which made the
  // encoding most of a scan's work (6x the time on photographic pages) for files 0-20 % smaller.
  constexpr int kLosslessEffort = 0;
  if (WebPConfigInit(&config) == 0 || WebPConfigLosslessPreset(&config, kLosslessEffort) == 0) {
    return failed("setup failed");
  }
  WebPPicture picture;
  if (WebPPictureInit(&picture) == 0) return failed("setup failed");
  picture.use_argb = 1;
  picture.width = static_cast<int>(colour.width);
  picture.height = static_cast<int>(colour.height);
  const std::unique_ptr<WebPPicture, void (*)(WebPPicture*)> picture_owner(&picture,
                                                                           &WebPPictureFree);
  const int stride = static_cast<int>(colour.row_bytes());
  const int imported = alpha ? WebPPictureImportRGBA(&picture, colour.pixels.get(), stride)
                             : WebPPictureImportRGB(&picture, colour.pixels.get(), stride);
  if (imported == 0) return failed("failed");
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  const std::unique_ptr<WebPMemoryWriter, void (*)(WebPMemoryWriter*)> writer_owner(
      &writer, &WebPMemoryWriterClear);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  if (WebPEncode(&config, &picture) == 0) return failed("failed");
  return std::vector<std::uint8_t>(writer.mem, writer.mem + writer.size);
}

std::expected<std::vector<std::uint8_t>, std::string> make_thumbnail(const DecodedImage& image,
                                                                     std::uint32_t max_width,
                                                                     std::uint32_t max_height) {
  const ImageSize target = thumbnail_size(
      image.reduced_from.value_or(ImageSize{image.width, image.height}), max_width, max_height);
  // Refused before the resampled copy, which could be far larger than the source.
  if (target.width > WEBP_MAX_DIMENSION || target.height > WEBP_MAX_DIMENSION) {
    return std::unexpected(fmt::format("Failed to encode thumbnail: {}x{} exceeds WebP's {}",
                                       target.width, target.height, WEBP_MAX_DIMENSION));
  }
  return encode_lossless_webp(resample_area_average(image, target));
}

std::expected<DecodedImage, std::string> decode_for_thumbnail(std::span<const std::uint8_t> bytes,
                                                              std::uint32_t max_width,
                                                              std::uint32_t max_height) {
  const std::optional<ImageSize> header = read_image_size(bytes);
  if (!header) return decode_image(bytes);
  return decode_image_at_least(bytes, thumbnail_size(*header, max_width, max_height));
}

std::expected<std::vector<std::uint8_t>, std::string> make_thumbnail_from_bytes(
    std::span<const std::uint8_t> bytes, std::uint32_t max_width, std::uint32_t max_height) {
  auto image = decode_image(bytes);
  if (!image) return std::unexpected(fmt::format("Failed to load image: {}", image.error()));
  return make_thumbnail(*image, max_width, max_height);
}

}  // namespace tolvane::infrastructure::image
