// Run-length-encoded bitmaps (BI_RLE8 and BI_RLE4), which stb_image does not read. A pair is a
// run (count, colour index; RLE4 alternates the index's two nibbles) or, with count 0, an
// escape: 0 ends the row, 1 the bitmap, 2 moves the pen right and down by the next two bytes,
// and 3 or more starts that many literal indices, padded to an even number of bytes. Pixels the
// stream skips keep colour index 0. Rows are stored bottom-up, or top-down for a negative
// height. Encoders may fill a row up to its stored width (a multiple of 32 bits, as an
// uncompressed row): those pixels are dropped. Every read is checked against the end of the
// bytes; a run past the stored width or the last row, or a move past the image, fails.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "infrastructure/image/internal/bmp_header.hpp"
#include "infrastructure/image/internal/pixel_buffer.hpp"
#include "infrastructure/image/internal/raster_decoders.hpp"

namespace tolvane::infrastructure::image::internal {
namespace {

struct Colour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

class RleCanvas {
 public:
  RleCanvas(std::uint32_t width, std::uint32_t height, std::uint32_t bits,
            std::vector<Colour> palette, std::uint8_t* pixels)
      : width_(width),
        stored_width_(
            static_cast<std::uint32_t>((std::uint64_t{width} * bits + 31) / 32 * 32 / bits)),
        height_(height),
        palette_(std::move(palette)),
        pixels_(pixels) {}

  // One pixel of index `index` at the pen, which moves right.
  [[nodiscard]] std::expected<void, std::string> put(std::uint8_t index) {
    if (row_ >= height_) return std::unexpected("BMP: a run lies past the last row");
    if (x_ >= stored_width_) return std::unexpected("BMP: a run passes the end of its row");
    if (index >= palette_.size()) return std::unexpected("BMP: a colour index past the palette");
    if (x_ >= width_) {
      ++x_;
      return {};
    }
    const Colour colour = palette_[index];
    std::uint8_t* pixel = pixels_ + (std::size_t{image_row()} * width_ + x_) * 3;
    pixel[0] = colour.red;
    pixel[1] = colour.green;
    pixel[2] = colour.blue;
    ++x_;
    return {};
  }
  void end_row() {
    x_ = 0;
    ++row_;
  }
  [[nodiscard]] std::expected<void, std::string> move(std::uint32_t right, std::uint32_t down) {
    if (std::uint64_t{x_} + right > width_ || std::uint64_t{row_} + down > height_) {
      return std::unexpected("BMP: a move passes the edge of the image");
    }
    x_ += right;
    row_ += down;
    return {};
  }
  void set_top_down(bool top_down) { top_down_ = top_down; }

 private:
  // The stream's rows run from the bottom of the picture unless the height was negative.
  [[nodiscard]] std::uint32_t image_row() const { return top_down_ ? row_ : height_ - 1 - row_; }

  std::uint32_t width_;
  std::uint32_t stored_width_;
  std::uint32_t height_;
  std::vector<Colour> palette_;
  std::uint8_t* pixels_;
  std::uint32_t x_ = 0;
  std::uint32_t row_ = 0;
  bool top_down_ = false;
};

std::expected<void, std::string> expand(Bytes data, bool four_bits, RleCanvas& canvas) {
  const auto truncated = [] {
    return std::unexpected<std::string>("BMP: the RLE data ends before its end-of-bitmap");
  };
  std::size_t at = 0;
  while (true) {
    if (data.size() - at < 2) return truncated();
    const std::uint8_t count = data[at];
    const std::uint8_t value = data[at + 1];
    at += 2;
    if (count > 0) {
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t index =
            four_bits ? static_cast<std::uint8_t>(i % 2 == 0 ? value >> 4 : value & 0x0F) : value;
        if (auto put = canvas.put(index); !put) return put;
      }
      continue;
    }
    switch (value) {
      case 0:
        canvas.end_row();
        continue;
      case 1:
        return {};
      case 2: {
        if (data.size() - at < 2) return truncated();
        if (auto moved = canvas.move(data[at], data[at + 1]); !moved) return moved;
        at += 2;
        continue;
      }
      default: {
        const std::size_t bytes = four_bits ? (value + 1) / 2 : value;
        const std::size_t padded = bytes + bytes % 2;
        if (data.size() - at < padded) return truncated();
        for (std::uint32_t i = 0; i < value; ++i) {
          const std::uint8_t byte = data[at + (four_bits ? i / 2 : i)];
          const std::uint8_t index =
              four_bits ? static_cast<std::uint8_t>(i % 2 == 0 ? byte >> 4 : byte & 0x0F) : byte;
          if (auto put = canvas.put(index); !put) return put;
        }
        at += padded;
        continue;
      }
    }
  }
}

}  // namespace

DecodeResult decode_bmp_rle(Bytes bytes, const BmpHeader& header) {
  const bool four_bits = header.compression == kBmpRle4;
  if (header.bits_per_pixel != (four_bits ? 4 : 8)) {
    return std::unexpected(
        fmt::format("BMP: RLE{} with {} bits per pixel", four_bits ? 4 : 8, header.bits_per_pixel));
  }
  // The palette follows the info header: 4 bytes (blue, green, red, unused) per colour.
  const std::size_t most = std::size_t{1} << header.bits_per_pixel;
  const std::size_t colours =
      header.colours_used == 0 ? most : std::min<std::size_t>(header.colours_used, most);
  const std::size_t palette_at = kBmpFileHeaderSize + header.header_size;
  if (palette_at > bytes.size() || (bytes.size() - palette_at) / 4 < colours) {
    return std::unexpected("BMP: the file ends inside its palette");
  }
  std::vector<Colour> palette(colours);
  for (std::size_t i = 0; i < colours; ++i) {
    const std::uint8_t* entry = bytes.data() + palette_at + 4 * i;
    palette[i] = Colour{entry[2], entry[1], entry[0]};
  }
  if (header.pixel_offset > bytes.size()) {
    return std::unexpected("BMP: the pixel data lies past the end of the file");
  }
  auto buffer = allocate_pixels(header.width, header.height, PixelFormat::kRgb);
  if (!buffer) return std::unexpected(buffer.error());
  const Colour background = palette.empty() ? Colour{} : palette.front();
  for (std::size_t i = 0; i < buffer->image.bytes().size(); i += 3) {
    buffer->data[i] = background.red;
    buffer->data[i + 1] = background.green;
    buffer->data[i + 2] = background.blue;
  }
  RleCanvas canvas(header.width, header.height, header.bits_per_pixel, std::move(palette),
                   buffer->data);
  canvas.set_top_down(header.top_down);
  if (auto expanded = expand(bytes.subspan(header.pixel_offset), four_bits, canvas); !expanded) {
    return std::unexpected(std::move(expanded.error()));
  }
  return std::move(buffer->image);
}

}  // namespace tolvane::infrastructure::image::internal
