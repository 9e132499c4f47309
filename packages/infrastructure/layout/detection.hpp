#pragma once

// Blank-margin detection: how many near-white columns lie at the left and right edges of a page
// and how many rows at its top and bottom, measured on a copy reduced to at most 200 pixels a
// side, as fractions of that copy's size, with a judgement of which side margin is wider.
// Reading white-border trimming and the automatic leading blank page use it.
//
// A line is blank when at least 90 % of its pixels have one grey shade (grey levels rounded to
// multiples of 5) and that shade is at least 235; within one edge every blank line must have the
// shade of the edge's first line. Each scan stops at the first line that is not blank and never
// passes 40 % of the side.
//
// Every operation is synchronous, CPU-bound, free of state and callable from any thread. Logs go
// to the target "tolvane_infrastructure::layout::detection".

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "infrastructure/image/decode_image.hpp"

namespace tolvane::infrastructure::layout {

// The blank margins of one page. Fractions of the reduced image's width (left, right) or height
// (top, bottom), each between 0 and about 0.4.
struct MarginAnalysis {
  double left = 0;
  double right = 0;
  double top = 0;
  double bottom = 0;
  // 0: neither side margin is clearly wider, or both are below 0.04; 1: the right margin is
  // wider by more than 0.02; 2: the left one is.
  std::uint8_t side = 0;

  friend bool operator==(const MarginAnalysis&, const MarginAnalysis&) = default;
};

// Margins found, none found (no edge has a blank line), or the decoder's error text.
using MarginResult = std::expected<std::optional<MarginAnalysis>, std::string>;

class LayoutDetector {
 public:
  virtual ~LayoutDetector() = default;

  // None when the file does not exist; the decoder's error text when it cannot be read or
  // decoded; otherwise the margins of its image. Blocks on the file read.
  [[nodiscard]] virtual MarginResult detect_path(std::string_view path) const = 0;
  // The margins of encoded image bytes, or `decode_image`'s error text.
  [[nodiscard]] virtual MarginResult detect_bytes(std::span<const std::uint8_t> bytes) const = 0;
  [[nodiscard]] virtual std::optional<MarginAnalysis> detect_image(
      const image::DecodedImage& image) const = 0;
  // A page wider than 1.5 times its height; false for 1.5 itself and for NaN.
  [[nodiscard]] virtual bool is_double_page(double aspect) const = 0;
  // The side code of the margins with the thresholds 0.04 and 0.02 taken in single precision;
  // 0 for none.
  [[nodiscard]] virtual std::uint8_t binding_side(
      const std::optional<MarginAnalysis>& margins) const = 0;
};

// The one implementation, shared by the reader service.
class BlankMarginDetector final : public LayoutDetector {
 public:
  [[nodiscard]] MarginResult detect_path(std::string_view path) const override;
  [[nodiscard]] MarginResult detect_bytes(std::span<const std::uint8_t> bytes) const override;
  [[nodiscard]] std::optional<MarginAnalysis> detect_image(
      const image::DecodedImage& image) const override;
  [[nodiscard]] bool is_double_page(double aspect) const override;
  [[nodiscard]] std::uint8_t binding_side(
      const std::optional<MarginAnalysis>& margins) const override;
};

// The measurement itself: none for an image without pixels and for one without any blank edge
// (logged at warn), never four zeros.
[[nodiscard]] std::optional<MarginAnalysis> detect_blank_margins(const image::DecodedImage& image);

// One line of the reduced grey buffer (one shade a pixel, rows from the top): whether it is
// blank, compared with `reference` when given, and its dominant shade (meaningful when blank).
struct LineTest {
  bool blank;
  std::uint8_t shade;
};
[[nodiscard]] LineTest blank_column(std::span<const std::uint8_t> grey, std::uint32_t width,
                                    std::uint32_t height, std::uint32_t column,
                                    std::optional<std::uint8_t> reference);
[[nodiscard]] LineTest blank_row(std::span<const std::uint8_t> grey, std::uint32_t width,
                                 std::uint32_t height, std::uint32_t row,
                                 std::optional<std::uint8_t> reference);

}  // namespace tolvane::infrastructure::layout
