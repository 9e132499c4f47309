/*
 * Measures the blank margins of a page image and tells which of the left and right ones is clearly
 * larger. A decoded image is reduced to a small raster of rounded grey shades, then lines are
 * tested inwards from each edge until one is not blank or a limit is reached, and the counts
 * become fractions of the reduced size. The path and byte entry points end in the same analysis
 * once the image is decoded. An empty result means nothing to report, while an error text means
 * the input could not be opened, read or decoded.
 */
#include "infrastructure/layout/detection.hpp"

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/logging/log.hpp"

namespace tolvane::infrastructure::layout {
namespace {

using image::DecodedImage;
using image::PixelFormat;
using platform::logging::log_debug;
using platform::logging::log_warn;

constexpr std::string_view kLogTarget = "tolvane_infrastructure::layout::detection";

// Caps the raster at 200 x 200, so the scans cost the same however large the page is.
constexpr float kReducedSide = 200.0f;
constexpr float kNearEdgeLimit = 0.4f;  // left and top scans stop at floor(0.4 n)
constexpr float kFarEdgeStart = 0.6f;   // right and bottom scans stop at n - floor(0.6 n)
constexpr float kDominantShare = 0.9f;
// Shades are multiples of 5, so the darkest blank one is 235, which grey levels from 232 up round
// to.
constexpr std::uint8_t kLightestNonBlankShade = 230;
constexpr double kMinSideMargin = 0.04;
constexpr double kSideDifference = 0.02;
// `binding_side` takes the same thresholds as single-precision numbers.
constexpr float kMinSideMarginFloat = 0.04f;
constexpr float kSideDifferenceFloat = 0.02f;

struct Rgba {
  std::uint8_t r, g, b, a;
};

// Grey and grey+alpha read as R = G = B = L; alpha is not used for the shade.
Rgba pixel_at(const DecodedImage& image, std::size_t x, std::size_t y) {
  // Rows lie `row_bytes()` apart from the top, so x and y must be inside the image; nothing here
  // checks them.
  const std::uint8_t* p =
      image.pixels.get() + y * image.row_bytes() + x * image::channel_count(image.format);
  switch (image.format) {
    case PixelFormat::kGray:
      return {p[0], p[0], p[0], 255};
    case PixelFormat::kGrayAlpha:
      return {p[0], p[0], p[0], p[1]};
    case PixelFormat::kRgb:
      return {p[0], p[1], p[2], 255};
    case PixelFormat::kRgba:
      return {p[0], p[1], p[2], p[3]};
  }
  // Reached only by a format value outside the four above.
  return {0, 0, 0, 0};
}

// The grey level rounded to a multiple of 5, halves up from 2: 0-1 -> 0, 2-6 -> 5, 252-255 -> 255.
std::uint8_t shade_of(Rgba p) {
  const unsigned level = (299u * p.r + 587u * p.g + 114u * p.b) / 1000u;
  return static_cast<std::uint8_t>(5 * (level / 5) + (level % 5 >= 2 ? 5 : 0));
}

// floor(f x n) computed in single precision, as the scan limits are.
std::uint32_t scaled(float f, std::uint32_t n) {
  return static_cast<std::uint32_t>(f * static_cast<float>(n));
}

// The dominant shade of a line of `n` pixels read through `shade_at`.
template <typename ShadeAt>
LineTest test_line(std::uint32_t n, std::optional<std::uint8_t> reference, ShadeAt shade_at) {
  std::array<std::uint32_t, 256> counts{};
  for (std::uint32_t i = 0; i < n; ++i) ++counts[shade_at(i)];
  // On 200 pixels this is 180, so up to 20 stray pixels leave a line blank.
  const std::uint32_t threshold = scaled(kDominantShare, n);
  std::optional<std::uint8_t> dominant;
  for (std::size_t shade = 0; shade < counts.size(); ++shade) {
    // The count test matters when the threshold is 0 (a line of 0 or 1 pixels), where absent
    // shades would otherwise qualify. On a tie the darker shade stays: of two pixels shaded 0 and
    // 255 each reaches the threshold of 1, and 0 wins, so the line is not blank.
    if (counts[shade] > 0 && counts[shade] >= threshold &&
        (!dominant || counts[shade] > counts[*dominant])) {
      dominant = static_cast<std::uint8_t>(shade);
    }
  }
  const bool blank =
      dominant && *dominant > kLightestNonBlankShade && (!reference || *dominant == *reference);
  return {blank, dominant.value_or(0)};
}

// Consecutive blank lines from one edge, each with the first one's shade, at most `limit`.
struct EdgeScan {
  std::uint32_t count = 0;
  bool stopped_by_line = false;
  std::optional<std::uint8_t> first_shade;
};

// `test` gets the distance from the edge, not a coordinate; the callers for the far edges turn it
// round.
template <typename TestLine>
EdgeScan scan_edge(std::uint32_t limit, TestLine test) {
  EdgeScan scan;
  std::optional<std::uint8_t> reference;
  while (scan.count < limit) {
    const LineTest line = test(scan.count, reference);
    if (!line.blank) {
      // Tells a scan ended by content from one that ran into its limit, where the true margin may
      // be wider.
      scan.stopped_by_line = true;
      break;
    }
    // The first line may have any blank shade, but later ones must match it exactly: after a line
    // of 255, one of 250 ends the margin.
    if (!reference) scan.first_shade = line.shade;
    reference = line.shade;
    ++scan.count;
  }
  return scan;
}

// 1 when the right margin is larger by more than `difference`, 2 when the left is, else 0. One
// margin reaching `min_margin` is enough to compare: left 0.05 and right 0.02 give 2 with the
// limits 0.04 and 0.02.
std::uint8_t side_of(double left, double right, double min_margin, double difference) {
  if (left < min_margin && right < min_margin) return 0;
  const double d = right - left;
  if (d > difference) return 1;
  if (d < -difference) return 2;
  return 0;
}

}  // namespace

// `grey` holds shades row by row, width x height of them, and `column` must be below `width`.
// Without a reference any shade light enough will do.
LineTest blank_column(std::span<const std::uint8_t> grey, std::uint32_t width, std::uint32_t height,
                      std::uint32_t column, std::optional<std::uint8_t> reference) {
  return test_line(height, reference,
                   [&](std::uint32_t y) { return grey[std::size_t{y} * width + column]; });
}

// The unnamed height keeps the parameters parallel to `blank_column`; a row needs only the width
// to be found.
LineTest blank_row(std::span<const std::uint8_t> grey, std::uint32_t width, std::uint32_t,
                   std::uint32_t row, std::optional<std::uint8_t> reference) {
  return test_line(width, reference,
                   [&](std::uint32_t x) { return grey[std::size_t{row} * width + x]; });
}

std::optional<MarginAnalysis> detect_blank_margins(const DecodedImage& image) {
  const std::uint32_t w = image.width;
  const std::uint32_t h = image.height;
  if (w == 0 || h == 0) return std::nullopt;

  // The reduction in single precision: a side of 309 pixels becomes 199, not 200.
  const float scale = std::min(
      std::min(kReducedSide / static_cast<float>(w), kReducedSide / static_cast<float>(h)), 1.0f);
  // Small images keep their size. A very narrow side can become 0 (1 x 1000 gives 0 x 200); no
  // line then has a dominant shade, so the function returns before dividing by that side.
  const std::uint32_t rw = scale == 1.0f ? w : scaled(scale, w);
  const std::uint32_t rh = scale == 1.0f ? h : scaled(scale, h);

  // Nearest neighbour: reduced pixel i takes source pixel floor(i x n / n').
  std::vector<std::uint8_t> grey(std::size_t{rw} * rh);
  for (std::uint32_t y = 0; y < rh; ++y) {
    // Rounding down keeps this below `h`: with 400 rows reduced to 200, the last one, 199, reads
    // row 398.
    const std::size_t sy = std::size_t{y} * h / rh;
    for (std::uint32_t x = 0; x < rw; ++x) {
      const std::size_t sx = std::size_t{x} * w / rw;
      grey[std::size_t{y} * rw + x] = shade_of(pixel_at(image, sx, sy));
    }
  }

  const Rgba first = pixel_at(image, 0, 0);
  log_debug(kLogTarget, "orig={}x{} resized={}x{} first_pixel=({},{},{},{})", w, h, rw, rh, first.r,
            first.g, first.b, first.a);

  const auto column = [&](std::uint32_t c, std::optional<std::uint8_t> ref) {
    return blank_column(grey, rw, rh, c, ref);
  };
  const auto row = [&](std::uint32_t r, std::optional<std::uint8_t> ref) {
    return blank_row(grey, rw, rh, r, ref);
  };

  const std::uint32_t left_limit = scaled(kNearEdgeLimit, rw);
  const EdgeScan left = scan_edge(left_limit, column);
  if (left.stopped_by_line) {
    log_debug(kLogTarget, "left scan stopped at col {}/{} (limit {})", left.count, rw, left_limit);
  }
  // Near and far limits can differ by one through rounding: 101 columns allow 40 from the left and
  // 41 from the right. Together they never exceed the width, so no column is counted twice.
  const EdgeScan right = scan_edge(rw - scaled(kFarEdgeStart, rw), [&](std::uint32_t k, auto ref) {
    return column(rw - 1 - k, ref);
  });
  if (right.stopped_by_line) {
    log_debug(kLogTarget, "right scan stopped at col {}/{}", rw - 1 - right.count, rw);
  }
  const std::uint32_t top_limit = scaled(kNearEdgeLimit, rh);
  const EdgeScan top = scan_edge(top_limit, row);
  if (top.stopped_by_line) {
    log_debug(kLogTarget, "top scan stopped at row {}/{} (limit {})", top.count, rh, top_limit);
  }
  const EdgeScan bottom = scan_edge(rh - scaled(kFarEdgeStart, rh), [&](std::uint32_t k, auto ref) {
    return row(rh - 1 - k, ref);
  });
  if (bottom.stopped_by_line) {
    log_debug(kLogTarget, "bottom scan stopped at row {}/{}", rh - 1 - bottom.count, rh);
  }

  log_debug(kLogTarget,
            "scan result: left={}px/{}, right={}px/{}, top={}px/{}, bottom={}px/{} blank_color={}",
            left.count, rw, right.count, rw, top.count, rh, bottom.count, rh,
            left.first_shade ? fmt::to_string(*left.first_shade) : std::string("none"));

  // One blank line on one edge is enough for a result; the other margins are then 0.
  if (left.count == 0 && right.count == 0 && top.count == 0 && bottom.count == 0) {
    log_warn(kLogTarget, "no blank margin detected (resized={}x{})", rw, rh);
    return std::nullopt;
  }
  MarginAnalysis margins;
  margins.left = double(left.count) / rw;
  margins.right = double(right.count) / rw;
  margins.top = double(top.count) / rh;
  margins.bottom = double(bottom.count) / rh;
  log_debug(kLogTarget, "margins: L={:.1f}% R={:.1f}% T={:.1f}% B={:.1f}% (resized={}x{})",
            margins.left * 100, margins.right * 100, margins.top * 100, margins.bottom * 100, rw,
            rh);
  margins.side = side_of(margins.left, margins.right, kMinSideMargin, kSideDifference);
  return margins;
}

MarginResult BlankMarginDetector::detect_path(std::string_view path) const {
  std::error_code error;
  const std::filesystem::path file(path);
  // A missing file, or one whose status cannot be had, counts as no margins rather than as an
  // error.
  if (!std::filesystem::exists(file, error)) return std::optional<MarginAnalysis>();
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot open {}", path));
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) return std::unexpected(fmt::format("cannot read {}", path));
  return detect_bytes(bytes);
}

MarginResult BlankMarginDetector::detect_bytes(std::span<const std::uint8_t> bytes) const {
  auto decoded = image::decode_image(bytes);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return detect_blank_margins(*decoded);
}

std::optional<MarginAnalysis> BlankMarginDetector::detect_image(const DecodedImage& image) const {
  return detect_blank_margins(image);
}

// Exactly 1.5 is still a single page.
bool BlankMarginDetector::is_double_page(double aspect) const {
  return aspect > 1.5;
}

// Works from stored margins, without the image. As doubles the thresholds lie slightly below the
// decimal ones (0.02f is about 0.0199999996), so margins right at a limit can be judged
// differently from `side`.
std::uint8_t BlankMarginDetector::binding_side(const std::optional<MarginAnalysis>& margins) const {
  if (!margins) return 0;
  return side_of(margins->left, margins->right, kMinSideMarginFloat, kSideDifferenceFloat);
}

}  // namespace tolvane::infrastructure::layout
