// GIF through giflib: the first frame only, record by record (an animation is never read whole),
// composited onto a transparent logical screen at its position.

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "infrastructure/image/internal/pixel_buffer.hpp"
#include "infrastructure/image/internal/raster_decoders.hpp"

namespace tolvane::infrastructure::image::internal {
namespace {

struct MemoryReader {
  Bytes bytes;
  std::size_t pos = 0;
};

int read_memory(GifFileType* gif, GifByteType* out, int length) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  const std::size_t n =
      std::min(static_cast<std::size_t>(std::max(length, 0)), reader->bytes.size() - reader->pos);
  std::memcpy(out, reader->bytes.data() + reader->pos, n);
  reader->pos += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

std::string gif_error(int code) {
  const char* text = GifErrorString(code);
  return fmt::format("GIF: {}", text != nullptr ? text : "unknown error");
}

constexpr int kNoTransparency = -1;
constexpr int kGraphicsControlLength = 4;
constexpr int kTransparentFlag = 0x01;

// Rows of an interlaced frame come in four passes.
constexpr int kPassStart[] = {0, 4, 2, 1};
constexpr int kPassStep[] = {8, 8, 4, 2};

}  // namespace

DecodeResult decode_gif(Bytes bytes) {
  MemoryReader reader{bytes, 0};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, read_memory, &error));
  if (!gif) return std::unexpected(gif_error(error));

  auto buffer =
      allocate_pixels(static_cast<std::uint64_t>(std::max(gif->SWidth, 0)),
                      static_cast<std::uint64_t>(std::max(gif->SHeight, 0)), PixelFormat::kRgba);
  if (!buffer) return std::unexpected(buffer.error());
  std::memset(buffer->data, 0, buffer->image.bytes().size());

  int transparent = kNoTransparency;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) {
      return std::unexpected(gif_error(gif->Error));
    }
    if (record == TERMINATE_RECORD_TYPE) return std::unexpected("GIF: no image in the file");
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) {
        return std::unexpected(gif_error(gif->Error));
      }
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr &&
          block[0] >= kGraphicsControlLength && (block[1] & kTransparentFlag) != 0) {
        transparent = block[4];
      }
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
          return std::unexpected(gif_error(gif->Error));
        }
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* colors = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (colors == nullptr) return std::unexpected("GIF: no colour table");
    if (frame.Width <= 0 || frame.Height <= 0) return std::unexpected("GIF: empty frame");
    // A frame's own size is bounded too: its rows are read even where they leave the screen.
    if (auto checked =
            check_image_size(static_cast<std::uint64_t>(frame.Width),
                             static_cast<std::uint64_t>(frame.Height), PixelFormat::kGray);
        !checked) {
      return std::unexpected(checked.error());
    }
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    const auto draw = [&](int y) {
      const int screen_y = frame.Top + y;
      if (screen_y < 0 || screen_y >= gif->SHeight) return;
      std::uint8_t* out =
          buffer->data + static_cast<std::size_t>(screen_y) * buffer->image.row_bytes();
      for (int x = 0; x < frame.Width; ++x) {
        const int screen_x = frame.Left + x;
        const int index = line[static_cast<std::size_t>(x)];
        if (screen_x < 0 || screen_x >= gif->SWidth || index == transparent ||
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
    const auto read_row = [&](int y) -> bool {
      if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) return false;
      draw(y);
      return true;
    };
    if (frame.Interlace) {
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = kPassStart[pass]; y < frame.Height; y += kPassStep[pass]) {
          if (!read_row(y)) return std::unexpected(gif_error(gif->Error));
        }
      }
    } else {
      for (int y = 0; y < frame.Height; ++y) {
        if (!read_row(y)) return std::unexpected(gif_error(gif->Error));
      }
    }
    return std::move(buffer->image);
  }
}

}  // namespace tolvane::infrastructure::image::internal
