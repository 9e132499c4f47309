// GIF through giflib: the first frame only, record by record (an animation is never read whole),
// composited onto a transparent logical screen at its position.

#include <algorithm>
#include <cstring>

#include "infrastructure/image/internal/gif_reader.hpp"
#include "infrastructure/image/internal/pixel_buffer.hpp"
#include "infrastructure/image/internal/raster_decoders.hpp"

namespace tolvane::infrastructure::image::internal {
namespace {

// Pixel indices are unsigned bytes, 0 to 255, so -1 matches none of them and the comparison in the
// draw step needs no separate flag.
constexpr int kNoTransparency = -1;
constexpr int kGraphicsControlLength = 4;
constexpr int kTransparentFlag = 0x01;

}  // namespace

// Walks the records until the first image descriptor, remembering a transparent index met on the
// way, then draws that one frame and returns. Reaching the terminator first is an error, so
// success means a frame was drawn.
DecodeResult decode_gif(Bytes bytes) {
  auto gif = GifReader::open(bytes);
  if (!gif) return std::unexpected(gif.error());

  // Clamped before the cast: a negative int would turn into a huge unsigned side.
  auto buffer = allocate_pixels(static_cast<std::uint64_t>(std::max((*gif)->SWidth, 0)),
                                static_cast<std::uint64_t>(std::max((*gif)->SHeight, 0)),
                                PixelFormat::kRgba);
  if (!buffer) return std::unexpected(buffer.error());
  // Zero in all four channels is a transparent pixel. Drawing writes opaque pixels only, so
  // whatever the frame skips or does not cover keeps this value.
  std::memset(buffer->data, 0, buffer->image.bytes().size());

  int transparent = kNoTransparency;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif->get(), &record) == GIF_ERROR) {
      return std::unexpected(gif->error());
    }
    if (record == TERMINATE_RECORD_TYPE) return std::unexpected("GIF: no image in the file");
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif->get(), &code, &block) == GIF_ERROR) {
        return std::unexpected(gif->error());
      }
      // The block starts with its length byte, so the index at block[4] is read only when at least
      // 4 data bytes follow.
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr &&
          block[0] >= kGraphicsControlLength && (block[1] & kTransparentFlag) != 0) {
        transparent = block[4];
      }
      // The rest of the extension has to be consumed before the next record type can be read.
      if (!gif->skip_extension(block)) return std::unexpected(gif->error());
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif->get()) == GIF_ERROR) return std::unexpected(gif->error());
    const GifImageDesc& frame = (*gif)->Image;
    // The frame's own table takes precedence over the screen's.
    const ColorMapObject* colors = frame.ColorMap != nullptr ? frame.ColorMap : (*gif)->SColorMap;
    if (colors == nullptr) return std::unexpected("GIF: no colour table");
    if (frame.Width <= 0 || frame.Height <= 0) return std::unexpected("GIF: empty frame");
    // A frame's own size is bounded too: its rows are read even where they leave the screen.
    if (auto checked =
            check_image_size(static_cast<std::uint64_t>(frame.Width),
                             static_cast<std::uint64_t>(frame.Height), PixelFormat::kGray);
        !checked) {
      return std::unexpected(checked.error());
    }
    const int screen_width = (*gif)->SWidth;
    const int screen_height = (*gif)->SHeight;
    const auto draw = [&](int y, const GifPixelType* line) {
      const int screen_y = frame.Top + y;
      if (screen_y < 0 || screen_y >= screen_height) return;
      std::uint8_t* out =
          buffer->data + static_cast<std::size_t>(screen_y) * buffer->image.row_bytes();
      for (int x = 0; x < frame.Width; ++x) {
        const int screen_x = frame.Left + x;
        const int index = line[x];
        // The index is checked against the table's size before the lookup below; a pixel that
        // fails leaves the canvas untouched.
        if (screen_x < 0 || screen_x >= screen_width || index == transparent ||
            index >= colors->ColorCount) {
          continue;
        }
        const GifColorType& c = colors->Colors[index];
        std::uint8_t* px = out + static_cast<std::size_t>(screen_x) * 4;
        px[0] = c.Red;
        px[1] = c.Green;
        px[2] = c.Blue;
        px[3] = 255;
      }
    };
    if (!gif->read_rows(draw)) return std::unexpected(gif->error());
    return std::move(buffer->image);
  }
}

}  // namespace tolvane::infrastructure::image::internal
