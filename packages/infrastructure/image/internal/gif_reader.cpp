/*
 * Feeds giflib from a span of bytes and steps over records the caller does not want. `open` keeps
 * the span and a read position in a heap-allocated `Source` and gives giflib its address, so the
 * pointer stays good when the reader itself is moved. The skip methods make giflib pull sub-blocks
 * through `read_source` until it hands back a null block.
 */
#include "infrastructure/image/internal/gif_reader.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace tolvane::infrastructure::image::internal {

std::string gif_error(int code) {
  const char* text = GifErrorString(code);
  return fmt::format("GIF: {}", text != nullptr ? text : "unknown error");
}

void GifReader::Closer::operator()(GifFileType* gif) const {
  int error = 0;
  DGifCloseFile(gif, &error);
}

int GifReader::read_source(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<Source*>(gif->UserData);
  // `pos` never passes the size, so the subtraction cannot wrap. With 10 bytes asked for and 4
  // left, 4 are copied and returned.
  const std::size_t n =
      std::min(static_cast<std::size_t>(std::max(length, 0)), source->bytes.size() - source->pos);
  std::memcpy(out, source->bytes.data() + source->pos, n);
  source->pos += n;
  return static_cast<int>(n);
}

std::expected<GifReader, std::string> GifReader::open(std::span<const std::uint8_t> bytes) {
  GifReader reader;
  reader.source_ = std::make_unique<Source>(Source{bytes, 0});
  int error = 0;
  reader.gif_.reset(DGifOpen(reader.source_.get(), read_source, &error));
  if (!reader.gif_) return std::unexpected(gif_error(error));
  return reader;
}

bool GifReader::skip_extension(GifByteType* block) const {
  while (block != nullptr) {
    if (DGifGetExtensionNext(gif_.get(), &block) == GIF_ERROR) return false;
  }
  return true;
}

bool GifReader::skip_image() const {
  int code_size = 0;
  GifByteType* block = nullptr;
  if (DGifGetCode(gif_.get(), &code_size, &block) == GIF_ERROR) return false;
  while (block != nullptr) {
    if (DGifGetCodeNext(gif_.get(), &block) == GIF_ERROR) return false;
  }
  return true;
}

}  // namespace tolvane::infrastructure::image::internal
