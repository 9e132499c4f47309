#pragma once

// The frames of an animated GIF as complete pictures, for pages that play: every frame is drawn
// onto one canvas of the logical screen with its disposal, and the canvas at each frame is the
// frame's picture, fitted into the page box. The pictures of all frames together stay within
// kGifFrameBudget: beyond it only every n-th is kept, with the delays of the frames it stands
// for added to its own, so the animation lasts as long as before.
//
// Synchronous and CPU-bound: callers run it on the blocking pool. Thread-safe. Reads the file
// record by record (two passes: one counts the frames, one draws them), so memory is the canvas,
// the rectangle a "restore to previous" frame draws over, and the pictures kept.

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/image/image_size.hpp"

namespace tolvane::infrastructure::image {

inline constexpr std::string_view kGifLogTarget = "tolvane_ui::reader::gif";

// Pixels of all frames kept, at 4 bytes a pixel.
inline constexpr std::uint64_t kGifFrameBudget = std::uint64_t{192} << 20;

struct GifFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // width × height × 4 bytes, RGBA with alpha premultiplied, rows top first.
  std::vector<std::uint8_t> rgba;
  // As the file says (hundredths of a second, here in milliseconds); 0 stays 0.
  std::chrono::milliseconds delay{0};
};

// The frames in display order, each the size of the screen when it fits `box` (a side of 0
// counts as 1), else scaled into it with its aspect kept by a triangle filter. Errors: "GIF has
// no pixels" (a screen side of 0), "image too large: {w}x{h}" (a screen beyond decode_image's
// limit, before any canvas exists), "GIF has no frames", "GIF: no colour table" (a frame with
// neither a local nor a global one), and giflib's texts after "GIF: " (cut or corrupt data).
// Pixels outside the screen are dropped; an index beyond the colour table is transparent.
[[nodiscard]] std::expected<std::vector<GifFrame>, std::string> decode_gif_frames(
    std::span<const std::uint8_t> bytes, ImageSize box);

}  // namespace tolvane::infrastructure::image
