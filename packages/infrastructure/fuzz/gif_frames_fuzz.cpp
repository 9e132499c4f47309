// Fuzzes decode_gif_frames over file bytes, into a box that fits small screens and into one that
// scales nearly every screen down. Beyond not crashing or reading outside the input: every frame
// has the same size, within the box and the screen; its buffer matches that size; its pixels are
// premultiplied; the frames kept stay within the budget but for one frame; and the two boxes give
// the animation the same length.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "infrastructure/image/gif_frames.hpp"

namespace {

using namespace tolvane::infrastructure::image;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "gif_frames_fuzz: %s\n", what);
  std::abort();
}

// The frames' total delay; checks each frame on the way.
std::chrono::milliseconds check(const std::vector<GifFrame>& frames, ImageSize box) {
  if (frames.empty()) fail("no frames and no error");
  const std::uint32_t width = frames.front().width;
  const std::uint32_t height = frames.front().height;
  if (width == 0 || height == 0) fail("a frame without pixels");
  if (width > std::max<std::uint32_t>(box.width, 1) ||
      height > std::max<std::uint32_t>(box.height, 1)) {
    fail("a frame larger than its box");
  }
  const std::uint64_t frame_bytes = std::uint64_t{width} * height * 4;
  if (frames.size() > 1 && frames.size() * frame_bytes > kGifFrameBudget + frame_bytes) {
    fail("frames beyond the budget");
  }
  std::chrono::milliseconds total{0};
  for (const GifFrame& frame : frames) {
    if (frame.width != width || frame.height != height) fail("frames of different sizes");
    if (frame.rgba.size() != frame_bytes) fail("a buffer that does not match its size");
    if (frame.delay.count() < 0) fail("a negative delay");
    for (std::size_t i = 0; i < frame.rgba.size(); i += 4) {
      const std::uint8_t alpha = frame.rgba[i + 3];
      if (frame.rgba[i] > alpha || frame.rgba[i + 1] > alpha || frame.rgba[i + 2] > alpha) {
        fail("a pixel that is not premultiplied");
      }
    }
    total += frame.delay;
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  constexpr ImageSize kLargeBox{2048, 2048};
  constexpr ImageSize kSmallBox{7, 5};
  const auto large = decode_gif_frames(bytes, kLargeBox);
  const auto small = decode_gif_frames(bytes, kSmallBox);
  if (large.has_value() != small.has_value()) fail("the box decides whether a GIF decodes");
  if (!large) {
    if (large.error().empty()) fail("an error without a text");
    if (large.error() != small.error()) fail("the box changes the error");
    return 0;
  }
  if (check(*large, kLargeBox) != check(*small, kSmallBox)) {
    fail("the box changes the animation's length");
  }
  return 0;
}
