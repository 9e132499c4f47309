#pragma once

// giflib's record API over bytes in memory, for the first-frame decoder and the frame decoder:
// a file is read record by record, never slurped whole, so no frame is kept that the caller does
// not keep itself.

#include <gif_lib.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tolvane::infrastructure::image::internal {

// "GIF: " and giflib's text for its error code.
[[nodiscard]] std::string gif_error(int code);

class GifReader {
 public:
  // giflib's open, which reads the header and the logical screen descriptor; its error's text
  // otherwise. `bytes` must outlive the reader.
  [[nodiscard]] static std::expected<GifReader, std::string> open(
      std::span<const std::uint8_t> bytes);

  [[nodiscard]] GifFileType* get() const noexcept { return gif_.get(); }
  GifFileType* operator->() const noexcept { return gif_.get(); }
  // `gif_error` of the last failed call.
  [[nodiscard]] std::string error() const { return gif_error(gif_->Error); }

  // Skips the sub-blocks of the extension whose first block `block` is. False on a read error.
  [[nodiscard]] bool skip_extension(GifByteType* block) const;
  // Skips the pixel data of the image whose descriptor was just read, without decoding it.
  [[nodiscard]] bool skip_image() const;

  // Reads the rows of the image whose descriptor was just read, in file order, handing each to
  // `row` with its index within the image (interlaced passes mapped to their rows) and its
  // colour indices. False on a read error.
  template <class Row>
  [[nodiscard]] bool read_rows(Row&& row);

 private:
  struct Source {
    std::span<const std::uint8_t> bytes;
    std::size_t pos = 0;
  };
  struct Closer {
    void operator()(GifFileType* gif) const;
  };
  static int read_source(GifFileType* gif, GifByteType* out, int length);

  GifReader() = default;

  // Declared first: giflib's handle goes before the source it reads.
  std::unique_ptr<Source> source_;
  std::unique_ptr<GifFileType, Closer> gif_;
  std::vector<GifPixelType> line_;
};

template <class Row>
bool GifReader::read_rows(Row&& row) {
  // Rows of an interlaced image come in four passes.
  static constexpr int kPassStart[] = {0, 4, 2, 1};
  static constexpr int kPassStep[] = {8, 8, 4, 2};
  const GifImageDesc& image = gif_->Image;
  line_.resize(static_cast<std::size_t>(image.Width));
  const auto read_row = [&](int y) {
    if (DGifGetLine(gif_.get(), line_.data(), image.Width) == GIF_ERROR) return false;
    row(y, static_cast<const GifPixelType*>(line_.data()));
    return true;
  };
  if (image.Interlace) {
    for (int pass = 0; pass < 4; ++pass) {
      for (int y = kPassStart[pass]; y < image.Height; y += kPassStep[pass]) {
        if (!read_row(y)) return false;
      }
    }
    return true;
  }
  for (int y = 0; y < image.Height; ++y) {
    if (!read_row(y)) return false;
  }
  return true;
}

}  // namespace tolvane::infrastructure::image::internal
