// decode_gif_frames over animations made by ImageMagick and Pillow
// (tests/fixtures/gif/make_gif_fixtures.py), probed pixel by pixel.

#include "infrastructure/image/gif_frames.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "infrastructure/testing/gif_fixtures.hpp"
#include "platform/logging/log_capture.hpp"

namespace tolvane::infrastructure::image {
namespace {

using namespace std::chrono_literals;
using ::testing::StartsWith;
using testing::load_gif_fixture;

using Rgba = std::array<std::uint8_t, 4>;
constexpr Rgba kClear{0, 0, 0, 0};
constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kLime{0, 255, 0, 255};
constexpr Rgba kBlue{0, 0, 255, 255};
constexpr Rgba kGrey{128, 128, 128, 255};
constexpr Rgba kWhite{255, 255, 255, 255};
// Larger than most screens used here, so those frames keep their size and can be probed by their
// own coordinates.
constexpr ImageSize kLargeBox{2048, 2048};

Rgba pixel(const GifFrame& frame, std::uint32_t x, std::uint32_t y) {
  // y is widened before the multiplication, so the offset is computed in size_t and not in 32
  // bits. Rows are packed, four bytes to a pixel.
  const std::size_t at = (std::size_t{y} * frame.width + x) * 4;
  return {frame.rgba[at], frame.rgba[at + 1], frame.rgba[at + 2], frame.rgba[at + 3]};
}

std::vector<GifFrame> decode(const std::string& fixture, ImageSize box = kLargeBox) {
  auto frames = decode_gif_frames(load_gif_fixture(fixture), box);
  EXPECT_TRUE(frames.has_value()) << fixture << ": " << (frames ? "" : frames.error());
  // A failed decode is recorded above and yields an empty vector. Callers must therefore assert
  // the frame count before indexing.
  return frames ? std::move(*frames) : std::vector<GifFrame>{};
}

TEST(GifFrames, FramesAreDrawnOntoOneCanvasWithTheirDisposal) {
  struct Probe {
    std::uint32_t x;
    std::uint32_t y;
    Rgba expected;
  };
  struct Case {
    const char* fixture;
    std::size_t frames;
    // Counted from 0, while the field before it is the total number of frames. Probes look at the
    // finished canvas after that frame is drawn, not at the frame's own rectangle.
    std::size_t frame;
    std::vector<Probe> probes;
  };
  // In dispose-background.gif, frame 1 shows the blue square and frame 2 shows the hole it left.
  // Probes on both sides of the square's edges, such as (5, 5) clear and (6, 5) red, catch an area
  // that is one pixel too large or too small.
  const Case cases[] = {
      // The blue 4 x 4 at (2, 2) is cleared to transparent, its surroundings stay red.
      {"dispose-background.gif", 3, 1, {{2, 2, kBlue}, {5, 5, kBlue}, {1, 1, kRed}}},
      {"dispose-background.gif", 3, 2,
       {{0, 0, kLime}, {2, 2, kClear}, {5, 5, kClear}, {1, 2, kRed}, {6, 5, kRed}, {2, 6, kRed}}},
      // Restored to previous: the red canvas from before the blue square.
      {"dispose-previous.gif", 3, 2, {{0, 0, kLime}, {2, 2, kRed}, {5, 5, kRed}}},
      // A whole-screen frame, transparent but for a blue square: red shows through.
      {"transparent-keeps.gif", 2, 1, {{0, 0, kRed}, {3, 3, kBlue}, {4, 4, kBlue}, {7, 7, kRed}}},
      // Indices 2 and 3 (columns 4 to 7) lie beyond a table of two colours.
      {"bad-index-beyond-table.gif", 1, 0, {{0, 0, kRed}, {3, 7, kLime}, {4, 0, kClear}, {7, 7, kClear}}},
      // A frame at (4, 6) is cut at the screen's edges; one beyond them draws nothing.
      {"bad-frame-half-outside.gif", 1, 0,
       {{4, 6, kRed}, {7, 7, kLime}, {3, 6, kClear}, {4, 5, kClear}, {0, 0, kClear}}},
      {"bad-frame-outside.gif", 1, 0, {{0, 0, kClear}, {7, 7, kClear}}},
  };
  for (const Case& c : cases) {
    const auto frames = decode(c.fixture);
    // The count is asserted first because the next line indexes with c.frame.
    ASSERT_EQ(frames.size(), c.frames) << c.fixture;
    const GifFrame& frame = frames[c.frame];
    ASSERT_EQ(frame.width, 8u);
    ASSERT_EQ(frame.height, 8u);
    ASSERT_EQ(frame.rgba.size(), 8u * 8u * 4u);
    for (const Probe& p : c.probes) {
      EXPECT_EQ(pixel(frame, p.x, p.y), p.expected)
          << c.fixture << " frame " << c.frame << " at " << p.x << "," << p.y;
    }
  }
}

TEST(GifFrames, InterlacedRowsLandWhereTheyBelong) {
  const auto rows = decode("progressive-rows.gif");
  const auto interlaced = decode("interlaced-rows.gif");
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(interlaced.size(), 1u);
  // Top and bottom rows must differ in the reference, or a wrong row order could still compare
  // equal.
  EXPECT_NE(pixel(rows[0], 0, 0), pixel(rows[0], 0, 15));
  EXPECT_EQ(interlaced[0].rgba, rows[0].rgba);
}

TEST(GifFrames, DelaysAreTheFilesInMilliseconds) {
  // GIF stores delays in hundredths of a second, so 100 ms is a stored 10.
  for (const GifFrame& frame : decode("dispose-background.gif")) EXPECT_EQ(frame.delay, 100ms);
  const auto zero = decode("zero-delays.gif");
  ASSERT_EQ(zero.size(), 3u);
  // A delay of zero is passed on as it is, not raised to some minimum; pacing such a file is left
  // to whoever plays it.
  for (const GifFrame& frame : zero) EXPECT_EQ(frame.delay, 0ms);
  EXPECT_EQ(pixel(zero[1], 0, 0), kBlue);
}

TEST(GifFrames, ScreenFitsTheBoxOrIsScaledWithItsAspect) {
  struct Case {
    ImageSize box;
    ImageSize expected;
  };
  // The screen is 200 x 100 and is never enlarged. The tighter side decides: a box of 30 x 40
  // scales by 0.15 to 30 x 15, and 1000 x 20 scales by 0.2 to 40 x 20. An empty box still gives 1
  // x 1, so no frame is without pixels.
  const Case cases[] = {
      {{1000, 1000}, {200, 100}}, {{200, 100}, {200, 100}}, {{50, 50}, {50, 25}},
      {{30, 40}, {30, 15}},       {{1000, 20}, {40, 20}},   {{0, 0}, {1, 1}},
  };
  for (const Case& c : cases) {
    const auto frames = decode("wide.gif", c.box);
    ASSERT_EQ(frames.size(), 2u);
    for (const GifFrame& frame : frames) {
      EXPECT_EQ(frame.width, c.expected.width) << c.box.width << "x" << c.box.height;
      EXPECT_EQ(frame.height, c.expected.height) << c.box.width << "x" << c.box.height;
      EXPECT_EQ(frame.rgba.size(), std::size_t{frame.width} * frame.height * 4);
    }
  }
  // The second frame's blue right half survives the triangle filter.
  const auto scaled = decode("wide.gif", {50, 50});
  // At 50 x 25 the colours meet near x = 25. Both probes lie 20 columns away, out of reach of the
  // filter's blending at the edge.
  EXPECT_EQ(pixel(scaled[1], 5, 12), kRed);
  EXPECT_EQ(pixel(scaled[1], 45, 12), kBlue);
}

TEST(GifFrames, BudgetKeepsTheFirstOfEachGroupWithTheGroupsDelays) {
  // Frame i of these waits (i + 1) × 10 ms and whitens pixel (i, 0) of a grey screen.
  struct Case {
    const char* fixture;
    std::size_t count;
    std::size_t step;
  };
  // A 1024 x 768 RGBA frame takes 3 MiB, so 65 frames would need 195 MiB and 192 would need 576.
  // Keeping every second or third leaves 33 frames (99 MiB) or 64 (192 MiB).
  const Case cases[] = {{"budget-65.gif", 65, 2}, {"budget-192.gif", 192, 3}};
  for (const Case& c : cases) {
    // The capture has to exist before decoding starts, since the message is logged during the
    // call.
    platform::logging::LogCapture log("tolvane_ui::reader::gif=debug");
    const auto frames = decode(c.fixture);
    // Rounded up, so a short last group still keeps its frame: (65 + 1) / 2 = 33.
    const std::size_t kept = (c.count + c.step - 1) / c.step;
    ASSERT_EQ(frames.size(), kept) << c.fixture;
    for (std::size_t k = 0; k < kept; ++k) {
      const std::size_t first = k * c.step;
      // The last group may be short. For 65 frames and k = 32, first is 64 and last is 64 too, so
      // the delay is 650 ms alone. For k = 0, frames 0 and 1 add up to 10 + 20 = 30 ms, which
      // keeps the total running time.
      const std::size_t last = std::min(first + c.step, c.count) - 1;
      std::chrono::milliseconds delay{0};
      for (std::size_t i = first; i <= last; ++i) delay += std::chrono::milliseconds(10 * (i + 1));
      EXPECT_EQ(frames[k].delay, delay) << c.fixture << " frame " << k;
      ASSERT_EQ(frames[k].width, 1024u);
      ASSERT_EQ(frames[k].height, 768u);
      if (first > 0) {
        EXPECT_EQ(pixel(frames[k], first, 0), kWhite) << c.fixture << " frame " << k;
      }
      // The next frame would have whitened this pixel. Still grey, it shows that the kept picture
      // is the group's first and not a later one.
      EXPECT_EQ(pixel(frames[k], first + 1, 0), kGrey) << c.fixture << " frame " << k;
    }
    EXPECT_TRUE(log.contains(fmt::format(
        "Animated GIF downsampled from {} to {} frames to stay in budget", c.count, kept)))
        << c.fixture;
  }
  // One frame past the budget stays whole.
  const auto single = decode("huge-single.gif", {8192, 8192});
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].width, 7100u);
  EXPECT_EQ(single[0].height, 7100u);
}

// Peak resident memory since the last reset, in KiB (Linux's VmHWM).
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // substr(6) drops the label, and stol reads the number up to the unit.
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

// Lowers the recorded peak to the present level, so each case measures only its own growth.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

TEST(GifFrames, BadFilesFailWithTheirText) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string error;
  };
  // The first, second and fourth texts carry no "GIF: " prefix, so the match is on the whole
  // string, not on a shared start.
  std::vector<Case> cases = {
      {"zero screen", load_gif_fixture("bad-zero-screen.gif"), "GIF has no pixels"},
      {"no frames", load_gif_fixture("bad-no-frames.gif"), "GIF has no frames"},
      {"no colour table", load_gif_fixture("bad-no-colour-table.gif"), "GIF: no colour table"},
      {"huge screen", load_gif_fixture("bad-huge-screen.gif"), "image too large: 60000x60000"},
      {"not a GIF", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'},
       "GIF: Data is not in GIF format"},
  };
  for (const Case& c : cases) {
    // The bytes are already in the table, so the growth measured covers only the decode call.
    // Without the reset, the large budget animations decoded earlier could mask it.
    reset_peak_rss();
    const long before = peak_rss_kib();
    const auto frames = decode_gif_frames(c.bytes, kLargeBox);
    const long grown = peak_rss_kib() - before;
    ASSERT_FALSE(frames.has_value()) << c.name;
    EXPECT_EQ(frames.error(), c.error) << c.name;
    EXPECT_LT(grown, 8 * 1024) << c.name << " grew the peak by " << grown << " KiB";
  }
}

TEST(GifFrames, CutFilesFailWithGiflibsText) {
  const auto whole = load_gif_fixture("dispose-background.gif");
  // In the header, the screen, the colour table, the first frame's data, the last frame, and
  // before the trailer.
  for (const std::size_t length : {0uz, 4uz, 11uz, 20uz, 45uz, 100uz, whole.size() - 1}) {
    // first(length) requires a length within the span, so a fixture that became shorter than 100
    // bytes stops here.
    ASSERT_LT(length, whole.size());
    const auto frames =
        decode_gif_frames(std::span(whole).first(length), kLargeBox);
    ASSERT_FALSE(frames.has_value()) << length;
    // Only the prefix is checked, because the words after it depend on where the cut fell. It
    // still tells these errors apart from "GIF has no frames".
    EXPECT_THAT(frames.error(), StartsWith("GIF: ")) << length;
  }
}

}  // namespace
}  // namespace tolvane::infrastructure::image
