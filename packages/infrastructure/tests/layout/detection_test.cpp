// Blank-margin detection on images made in code, each built to put a threshold of the
// measurement just inside or outside, and on bordered pages made by ImageMagick.

#include "infrastructure/layout/detection.hpp"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "infrastructure/testing/image_fixtures.hpp"
#include "platform/logging/log_capture.hpp"

namespace tolvane::infrastructure::layout {
namespace {

using image::DecodedImage;
using image::PixelFormat;
using platform::logging::LogCapture;

constexpr std::uint8_t kWhite = 255;
constexpr std::uint8_t kBlack = 0;

// A grey image whose level at (x, y) is `level(x, y)`.
DecodedImage grey_image(std::uint32_t w, std::uint32_t h,
                        const std::function<std::uint8_t(std::uint32_t, std::uint32_t)>& level) {
  auto pixels = std::make_shared<std::uint8_t[]>(std::size_t{w} * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) pixels[std::size_t{y} * w + x] = level(x, y);
  }
  return {w, h, PixelFormat::kGray, std::move(pixels)};
}

DecodedImage filled(std::uint32_t w, std::uint32_t h, std::uint8_t level) {
  return grey_image(w, h, [=](std::uint32_t, std::uint32_t) { return level; });
}

// Black content inside a border of `level`, `left` and `right` columns wide and `top` and
// `bottom` rows high.
DecodedImage bordered(std::uint32_t w, std::uint32_t h, std::uint8_t level, std::uint32_t left,
                      std::uint32_t right, std::uint32_t top, std::uint32_t bottom) {
  return grey_image(w, h, [=](std::uint32_t x, std::uint32_t y) {
    const bool border = x < left || x >= w - right || y < top || y >= h - bottom;
    return border ? level : kBlack;
  });
}

const BlankMarginDetector detector;

TEST(BlankMargins, ReducesToAtMost200PixelsInSinglePrecision) {
  struct Case {
    std::uint32_t w, h;
    const char* resized;
  };
  const Case cases[] = {
      {1000, 1500, "resized=133x200"},
      {200, 100, "resized=200x100"},
      // In double precision 309 x (200 / 309) is 200; in single precision it is just below.
      {309, 100, "resized=199x64"},
  };
  for (const auto& c : cases) {
    LogCapture log("tolvane_infrastructure::layout::detection=debug");
    (void)detector.detect_image(filled(c.w, c.h, kWhite));
    EXPECT_TRUE(log.contains(
        fmt::format("orig={}x{} {} first_pixel=(255,255,255,255)", c.w, c.h, c.resized)))
        << c.w << "x" << c.h;
  }
}

TEST(BlankMargins, AWhitePageStopsEachScanAtItsLimit) {
  LogCapture log("tolvane_infrastructure::layout::detection=debug");
  const auto margins = detector.detect_image(filled(1000, 1500, kWhite));
  ASSERT_TRUE(margins.has_value());
  // 133 columns: floor(0.4 x 133) = 53 on the left, 133 - floor(0.6 x 133) = 54 on the right.
  EXPECT_DOUBLE_EQ(margins->left, 53.0 / 133);
  EXPECT_DOUBLE_EQ(margins->right, 54.0 / 133);
  EXPECT_NEAR(margins->left, 0.398, 0.0005);
  EXPECT_NEAR(margins->right, 0.406, 0.0005);
  EXPECT_DOUBLE_EQ(margins->top, 0.4);
  EXPECT_DOUBLE_EQ(margins->bottom, 0.4);
  EXPECT_EQ(margins->side, 0);
  EXPECT_TRUE(
      log.contains("scan result: left=53px/133, right=54px/133, top=80px/200, bottom=80px/200 "
                   "blank_color=255"));
  EXPECT_TRUE(log.contains("margins: L=39.8% R=40.6% T=40.0% B=40.0% (resized=133x200)"));
}

TEST(BlankMargins, WhatCountsAsABlankLine) {
  struct Case {
    const char* what;
    DecodedImage image;
    std::optional<double> left;  // none: no margin at all
  };
  const std::vector<Case> cases = [] {
    std::vector<Case> list;
    // Grey 231 rounds to shade 230, 232 to 235 (the lightest shade that is not blank is 230).
    list.push_back({"border grey 231", bordered(200, 200, 231, 10, 10, 10, 10), std::nullopt});
    list.push_back({"border grey 232", bordered(200, 200, 232, 10, 10, 10, 10), 0.05});
    // Column 0 white over 182 of 200 rows (91 %) or 178 (89 %), black below; all else black.
    list.push_back({"91 % white",
                    grey_image(200, 200,
                               [](std::uint32_t x, std::uint32_t y) {
                                 return x == 0 && y < 182 ? kWhite : kBlack;
                               }),
                    0.005});
    list.push_back({"89 % white",
                    grey_image(200, 200,
                               [](std::uint32_t x, std::uint32_t y) {
                                 return x == 0 && y < 178 ? kWhite : kBlack;
                               }),
                    std::nullopt});
    // A blank column of another shade ends the margin: shades chain from the edge's first line.
    list.push_back({"white then shade 250",
                    grey_image(200, 200,
                               [](std::uint32_t x, std::uint32_t) {
                                 return x == 0 ? kWhite : x == 1 ? std::uint8_t{250} : kBlack;
                               }),
                    0.005});
    return list;
  }();
  for (const auto& c : cases) {
    const auto margins = detect_blank_margins(c.image);
    ASSERT_EQ(margins.has_value(), c.left.has_value()) << c.what;
    if (margins) {
      EXPECT_DOUBLE_EQ(margins->left, *c.left) << c.what;
    }
  }
}

TEST(BlankMargins, SideCodeFromTheSideMargins) {
  struct Case {
    std::uint32_t left, right;  // columns of 200
    std::uint8_t side;
  };
  const Case cases[] = {
      {20, 10, 2},  // 0.10 and 0.05
      {10, 20, 1},
      {6, 7, 0},    // 0.03 and 0.035: both below 0.04
      {10, 13, 0},  // 0.05 and 0.065: a difference of 0.015
  };
  for (const auto& c : cases) {
    const auto margins = detect_blank_margins(bordered(200, 200, kWhite, c.left, c.right, 0, 0));
    ASSERT_TRUE(margins.has_value()) << c.left << "/" << c.right;
    EXPECT_DOUBLE_EQ(margins->left, c.left / 200.0);
    EXPECT_DOUBLE_EQ(margins->right, c.right / 200.0);
    EXPECT_EQ(margins->side, c.side) << c.left << "/" << c.right;
  }
}

TEST(BlankMargins, NoBlankEdgeGivesNoneAndAWarning) {
  const std::pair<DecodedImage, const char*> cases[] = {
      {filled(300, 400, kBlack), "no blank margin detected (resized=150x200)"},
      // Reduced to 0 x 200: no columns, rows of no pixels.
      {filled(1, 1000, kWhite), "no blank margin detected (resized=0x200)"},
  };
  for (const auto& [image, warning] : cases) {
    LogCapture log("tolvane_infrastructure::layout::detection=warn");
    EXPECT_EQ(detector.detect_image(image), std::nullopt) << warning;
    EXPECT_EQ(log.count(warning), 1u) << warning;
  }
  EXPECT_EQ(detect_blank_margins(DecodedImage{}), std::nullopt);
}

TEST(BlankMargins, DoublePagesAndBindingSide) {
  EXPECT_FALSE(detector.is_double_page(1.5));
  EXPECT_TRUE(detector.is_double_page(1.5001));
  EXPECT_FALSE(detector.is_double_page(std::numeric_limits<double>::quiet_NaN()));

  // The thresholds are 0.04f = 0.039999999105930328 and 0.02f = 0.019999999552965164.
  const auto side = [&](double left, double right) {
    return detector.binding_side(MarginAnalysis{left, right, 0, 0, 0});
  };
  EXPECT_EQ(side(0.0399999990, 0.0), 0);  // both below 0.04f
  EXPECT_EQ(side(0.0399999992, 0.0), 2);  // above 0.04f, though below 0.04
  EXPECT_EQ(side(0.5, 0.5 + 0.0199999995), 0);
  EXPECT_EQ(side(0.5, 0.5 + 0.0199999997), 1);  // above 0.02f, though below 0.02
  EXPECT_EQ(side(0.5 + 0.0199999997, 0.5), 2);
  EXPECT_EQ(side(std::numeric_limits<double>::quiet_NaN(), 0.5), 0);
  EXPECT_EQ(detector.binding_side(std::nullopt), 0);
}

TEST(BlankMargins, BorderedPagesFromImageMagick) {
  // 300 x 450 pages in borders of 30 columns and 45 rows: 360 x 540, reduced to 133 x 200.
  for (const char* fixture :
       {"bordered-rgb.jpg", "bordered-grey.jpg", "bordered-grey.png", "bordered-rgba.png"}) {
    const auto result = detector.detect_path(image::testing::image_fixture_path(fixture).string());
    ASSERT_TRUE(result.has_value()) << fixture << ": " << result.error();
    ASSERT_TRUE(result->has_value()) << fixture;
    const MarginAnalysis& m = **result;
    const double expected = 30.0 / 360;  // = 45 / 540
    EXPECT_NEAR(m.left, expected, 1.0 / 133) << fixture;
    EXPECT_NEAR(m.right, expected, 1.0 / 133) << fixture;
    EXPECT_NEAR(m.top, expected, 1.0 / 200) << fixture;
    EXPECT_NEAR(m.bottom, expected, 1.0 / 200) << fixture;
    EXPECT_EQ(m.side, 0) << fixture;
  }
}

TEST(BlankMargins, UndecodableBytesAndMissingFiles) {
  const std::vector<std::uint8_t> text{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  const auto bytes = detector.detect_bytes(text);
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error(), image::decode_image(text).error());

  const auto missing = detector.detect_path("/nonexistent/tolvane/page.jpg");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, std::nullopt);
}

}  // namespace
}  // namespace tolvane::infrastructure::layout
