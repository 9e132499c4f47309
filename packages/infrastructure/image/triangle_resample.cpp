#include "infrastructure/image/triangle_resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "infrastructure/image/internal/source_rows.hpp"

namespace tolvane::infrastructure::image {
namespace {

// Weights in 14 fractional bits; the rows filtered along the height keep 7 fractional bits, so
// that the second pass sums at most 255 · 2^7 · 2^14 < 2^31.
constexpr int kWeightBits = 14;
constexpr std::int32_t kWeightOne = std::int32_t{1} << kWeightBits;
constexpr int kMiddleBits = 7;
constexpr int kFirstShift = kWeightBits - kMiddleBits;
constexpr int kSecondShift = kWeightBits + kMiddleBits;

// The taps of every target pixel along one axis: target pixel i weighs `count[i]` source pixels
// from `first[i]` by the weights from `offset[i]`, which sum to kWeightOne.
struct AxisKernel {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::size_t> offset;
  std::vector<std::int32_t> weights;
  std::uint32_t widest = 0;
};

AxisKernel axis_kernel(std::uint32_t source, std::uint32_t target) {
  AxisKernel kernel;
  kernel.first.resize(target);
  kernel.count.resize(target);
  kernel.offset.resize(target);
  const double ratio = static_cast<double>(source) / target;
  const double radius = std::max(ratio, 1.0);
  const auto last = static_cast<std::int64_t>(source) - 1;
  std::vector<double> exact;
  for (std::uint32_t i = 0; i < target; ++i) {
    const double centre = (i + 0.5) * ratio - 0.5;
    // Only the positions strictly within the radius weigh anything.
    const auto from = static_cast<std::int64_t>(std::floor(centre - radius)) + 1;
    const auto to = static_cast<std::int64_t>(std::ceil(centre + radius)) - 1;
    const std::int64_t low = std::clamp<std::int64_t>(from, 0, last);
    const std::int64_t high = std::clamp<std::int64_t>(to, 0, last);
    exact.assign(static_cast<std::size_t>(high - low + 1), 0.0);
    double total = 0;
    for (std::int64_t n = from; n <= to; ++n) {
      const double weight = 1.0 - std::abs(static_cast<double>(n) - centre) / radius;
      if (weight <= 0) continue;
      exact[static_cast<std::size_t>(std::clamp(n, low, high) - low)] += weight;
      total += weight;
    }
    kernel.first[i] = static_cast<std::uint32_t>(low);
    kernel.count[i] = static_cast<std::uint32_t>(exact.size());
    kernel.offset[i] = kernel.weights.size();
    kernel.widest = std::max(kernel.widest, kernel.count[i]);
    // Rounded, then the rounding's remainder given to the largest weight: the sum is exact, so
    // a flat image stays flat.
    std::int32_t sum = 0;
    std::size_t largest = kernel.offset[i];
    for (const double weight : exact) {
      const auto fixed = static_cast<std::int32_t>(std::lround(weight / total * kWeightOne));
      kernel.weights.push_back(fixed);
      sum += fixed;
      if (fixed > kernel.weights[largest]) largest = kernel.weights.size() - 1;
    }
    kernel.weights[largest] += kWeightOne - sum;
  }
  return kernel;
}

// One row already filtered along the height (samples with kMiddleBits fractional bits) along the
// width, into the target row.
template <std::size_t Channels>
void filter_row(const std::uint16_t* source, const AxisKernel& columns, std::uint32_t width,
                std::uint8_t* out) {
  for (std::uint32_t i = 0; i < width; ++i) {
    const std::uint16_t* pixel = source + std::size_t{columns.first[i]} * Channels;
    const std::int32_t* weights = &columns.weights[columns.offset[i]];
    std::int32_t sums[Channels] = {};
    for (std::uint32_t t = 0; t < columns.count[i]; ++t, pixel += Channels) {
      for (std::size_t c = 0; c < Channels; ++c) sums[c] += weights[t] * pixel[c];
    }
    for (std::size_t c = 0; c < Channels; ++c) {
      out[std::size_t{i} * Channels + c] = static_cast<std::uint8_t>(
          std::min((sums[c] + (1 << (kSecondShift - 1))) >> kSecondShift, 255));
    }
  }
}

// Along the height first, over whole source rows (a loop the compiler vectorises), then along
// the width over the fewer target rows.
template <std::size_t Channels>
void resample(const DecodedImage& image, ImageSize target, AlphaForm form, std::uint8_t* out) {
  const AxisKernel columns = axis_kernel(image.width, target.width);
  const AxisKernel rows = axis_kernel(image.height, target.height);
  internal::SourceRows source_rows(image, rows.widest);
  const std::size_t source_samples = image.row_bytes();
  const std::size_t target_samples = std::size_t{target.width} * Channels;
  std::vector<std::int32_t> sums(source_samples);
  std::vector<std::uint16_t> middle(source_samples);
  for (std::uint32_t y = 0; y < target.height; ++y) {
    std::fill(sums.begin(), sums.end(), 0);
    const std::int32_t* weights = &rows.weights[rows.offset[y]];
    for (std::uint32_t t = 0; t < rows.count[y]; ++t) {
      const std::uint8_t* row = source_rows.row(rows.first[y] + t);
      const std::int32_t weight = weights[t];
      for (std::size_t k = 0; k < source_samples; ++k) sums[k] += weight * row[k];
    }
    for (std::size_t k = 0; k < source_samples; ++k) {
      middle[k] = static_cast<std::uint16_t>((sums[k] + (1 << (kFirstShift - 1))) >> kFirstShift);
    }
    std::uint8_t* target_row = out + target_samples * y;
    filter_row<Channels>(middle.data(), columns, target.width, target_row);
    source_rows.finish(target_row, target.width, form);
  }
}

}  // namespace

DecodedImage resample_triangle(const DecodedImage& image, ImageSize target, AlphaForm form) {
  const std::size_t channels = channel_count(image.format);
  auto pixels = std::make_shared_for_overwrite<std::uint8_t[]>(std::size_t{target.width} *
                                                               target.height * channels);
  switch (channels) {
    case 1:
      resample<1>(image, target, form, pixels.get());
      break;
    case 2:
      resample<2>(image, target, form, pixels.get());
      break;
    case 3:
      resample<3>(image, target, form, pixels.get());
      break;
    default:
      resample<4>(image, target, form, pixels.get());
      break;
  }
  return DecodedImage{target.width, target.height, image.format, std::move(pixels)};
}

}  // namespace tolvane::infrastructure::image
