#include "infrastructure/image/gif_frames.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include "infrastructure/image/internal/gif_reader.hpp"
#include "infrastructure/image/internal/pixel_buffer.hpp"
#include "infrastructure/image/triangle_resample.hpp"
#include "platform/logging/log.hpp"

namespace tolvane::infrastructure::image {
namespace {

using internal::GifReader;

constexpr int kRestoreToBackground = DISPOSE_BACKGROUND;
constexpr int kRestoreToPrevious = DISPOSE_PREVIOUS;
constexpr std::chrono::milliseconds kDelayUnit{10};

// The graphics control extension before an image, which applies to that image only.
struct FrameControl {
  int disposal = DISPOSAL_UNSPECIFIED;
  int delay = 0;
  int transparent = NO_TRANSPARENT_COLOR;
};

// The screen within `box`: kept when it fits, else scaled by min(W ÷ w, H ÷ h) in single
// precision, each side rounded half away from zero and at least 1.
ImageSize output_size(ImageSize screen, ImageSize box) {
  box = {std::max<std::uint32_t>(box.width, 1), std::max<std::uint32_t>(box.height, 1)};
  if (screen.width <= box.width && screen.height <= box.height) return screen;
  const float scale = std::min(static_cast<float>(box.width) / static_cast<float>(screen.width),
                               static_cast<float>(box.height) / static_cast<float>(screen.height));
  const auto side = [scale](std::uint32_t length) {
    return std::max<std::uint32_t>(
        1, static_cast<std::uint32_t>(std::lround(static_cast<float>(length) * scale)));
  };
  return {side(screen.width), side(screen.height)};
}

// The first pass: how many images the file holds. Their pixel data is skipped, not decoded.
std::expected<std::uint64_t, std::string> count_frames(std::span<const std::uint8_t> bytes) {
  auto gif = GifReader::open(bytes);
  if (!gif) return std::unexpected(gif.error());
  std::uint64_t frames = 0;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif->get(), &record) == GIF_ERROR) return std::unexpected(gif->error());
    switch (record) {
      case TERMINATE_RECORD_TYPE:
        return frames;
      case EXTENSION_RECORD_TYPE: {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif->get(), &code, &block) == GIF_ERROR ||
            !gif->skip_extension(block)) {
          return std::unexpected(gif->error());
        }
        break;
      }
      case IMAGE_DESC_RECORD_TYPE:
        if (DGifGetImageDesc(gif->get()) == GIF_ERROR || !gif->skip_image()) {
          return std::unexpected(gif->error());
        }
        ++frames;
        break;
      default:
        break;
    }
  }
}

// The canvas of the logical screen: straight RGBA whose every pixel is either opaque or all
// zeros (GIF has no partial alpha), which is premultiplied already.
class Canvas {
 public:
  Canvas(std::uint32_t width, std::uint32_t height)
      : width_(width), height_(height), rgba_(std::size_t{width} * height * 4, 0) {}

  // Draws the rows of the image whose descriptor `gif` just read; its pixels with alpha 0 leave
  // the canvas as it is. False on a read error.
  [[nodiscard]] bool draw(GifReader& gif, const ColorMapObject& colors, int transparent) {
    // Opaque colours as whole pixels; 0 for the transparent index and indices beyond the table.
    std::array<std::uint32_t, 256> palette{};
    const int count = std::min(colors.ColorCount, static_cast<int>(palette.size()));
    for (int i = 0; i < count; ++i) {
      if (i == transparent) continue;
      const GifColorType& c = colors.Colors[i];
      const std::uint8_t pixel[4] = {c.Red, c.Green, c.Blue, 255};
      std::memcpy(&palette[static_cast<std::size_t>(i)], pixel, 4);
    }
    const GifImageDesc& image = gif->Image;
    const auto [first, last] = clipped_columns(image);
    return gif.read_rows([&](int y, const GifPixelType* line) {
      const auto screen_y = static_cast<std::int64_t>(image.Top) + y;
      if (screen_y >= height_) return;
      std::uint8_t* row = &rgba_[static_cast<std::size_t>(screen_y) * width_ * 4];
      for (std::int64_t x = first; x < last; ++x) {
        const std::uint32_t pixel = palette[line[x - image.Left]];
        if (pixel != 0) std::memcpy(row + x * 4, &pixel, 4);
      }
    });
  }

  // Restore to background: the image's rectangle, within the screen, becomes transparent.
  void clear(const GifImageDesc& image) {
    for_rows(image, [](std::uint8_t* row, std::size_t bytes) { std::memset(row, 0, bytes); });
  }

  // What drawing `image` can change, its rectangle within the screen, for restore to previous.
  void save(const GifImageDesc& image, std::vector<std::uint8_t>& saved) {
    saved.clear();
    for_rows(image, [&](std::uint8_t* row, std::size_t bytes) {
      saved.insert(saved.end(), row, row + bytes);
    });
  }
  void restore(const GifImageDesc& image, const std::vector<std::uint8_t>& saved) {
    const std::uint8_t* from = saved.data();
    for_rows(image, [&](std::uint8_t* row, std::size_t bytes) {
      std::memcpy(row, from, bytes);
      from += bytes;
    });
  }

  // The canvas at `size`: copied, or moved out when `take` (the canvas is not used again).
  [[nodiscard]] GifFrame picture(ImageSize size, bool take) {
    GifFrame frame{size.width, size.height, {}, {}};
    if (size.width == width_ && size.height == height_) {
      frame.rgba = take ? std::move(rgba_) : rgba_;
      return frame;
    }
    // Every canvas pixel is opaque or all zeros, so the straight and the premultiplied forms
    // are one: the filter's premultiplied result is the frame's.
    const DecodedImage canvas{width_, height_, PixelFormat::kRgba,
                              std::shared_ptr<const std::uint8_t[]>(std::shared_ptr<void>(),
                                                                    rgba_.data())};
    const DecodedImage resized = resample_triangle(canvas, size, AlphaForm::kPremultiplied);
    frame.rgba.assign(resized.pixels.get(), resized.pixels.get() + resized.bytes().size());
    return frame;
  }

 private:
  // Calls `visit` with the start and length in bytes of each row of the image's rectangle
  // within the screen.
  template <class Visit>
  void for_rows(const GifImageDesc& image, Visit&& visit) {
    const auto [first, last] = clipped_columns(image);
    const std::int64_t bottom =
        std::min<std::int64_t>(static_cast<std::int64_t>(image.Top) + image.Height, height_);
    for (std::int64_t y = image.Top; y < bottom && first < last; ++y) {
      visit(&rgba_[(static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(first)) * 4],
            static_cast<std::size_t>(last - first) * 4);
    }
  }

  // The image's columns within the screen, [first, last).
  [[nodiscard]] std::pair<std::int64_t, std::int64_t> clipped_columns(
      const GifImageDesc& image) const {
    const std::int64_t first = std::max(image.Left, 0);
    const std::int64_t last =
        std::min<std::int64_t>(static_cast<std::int64_t>(image.Left) + image.Width, width_);
    return {first, std::max(first, last)};
  }

  std::uint32_t width_;
  std::uint32_t height_;
  std::vector<std::uint8_t> rgba_;
};

}  // namespace

std::expected<std::vector<GifFrame>, std::string> decode_gif_frames(
    std::span<const std::uint8_t> bytes, ImageSize box) {
  auto gif = GifReader::open(bytes);
  if (!gif) return std::unexpected(gif.error());
  const ImageSize screen{static_cast<std::uint32_t>(std::max((*gif)->SWidth, 0)),
                         static_cast<std::uint32_t>(std::max((*gif)->SHeight, 0))};
  if (screen.width == 0 || screen.height == 0) return std::unexpected("GIF has no pixels");
  if (auto checked =
          internal::check_image_size(screen.width, screen.height, PixelFormat::kRgba);
      !checked) {
    return std::unexpected(checked.error());
  }
  const auto count = count_frames(bytes);
  if (!count) return std::unexpected(count.error());
  if (*count == 0) return std::unexpected("GIF has no frames");

  // Only the first frame of each group of `step` is kept, so the pictures never all exist.
  const ImageSize size = output_size(screen, box);
  const std::uint64_t total = *count * size.width * size.height * 4;
  const std::uint64_t step = total > kGifFrameBudget && *count > 1
                                 ? std::max<std::uint64_t>(
                                       (total + kGifFrameBudget - 1) / kGifFrameBudget, 2)
                                 : 1;
  std::vector<GifFrame> frames;
  frames.reserve((*count + step - 1) / step);
  Canvas canvas(screen.width, screen.height);
  std::vector<std::uint8_t> saved;
  FrameControl control;
  for (std::uint64_t index = 0; index < *count;) {
    GifRecordType record;
    if (DGifGetRecordType(gif->get(), &record) == GIF_ERROR) return std::unexpected(gif->error());
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif->get(), &code, &block) == GIF_ERROR) {
        return std::unexpected(gif->error());
      }
      GraphicsControlBlock gcb;
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr &&
          DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) {
        control = {gcb.DisposalMode, gcb.DelayTime, gcb.TransparentColor};
      }
      if (!gif->skip_extension(block)) return std::unexpected(gif->error());
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif->get()) == GIF_ERROR) return std::unexpected(gif->error());
    const GifImageDesc image = (*gif)->Image;
    const ColorMapObject* colors = image.ColorMap != nullptr ? image.ColorMap : (*gif)->SColorMap;
    if (colors == nullptr) return std::unexpected("GIF: no colour table");
    const bool last = index + 1 == *count;
    if (control.disposal == kRestoreToPrevious && !last) canvas.save(image, saved);
    if (image.Width > 0 && image.Height > 0) {
      if (!canvas.draw(*gif, *colors, control.transparent)) return std::unexpected(gif->error());
    } else if (!gif->skip_image()) {
      return std::unexpected(gif->error());
    }
    const auto delay = control.delay * kDelayUnit;
    if (index % step == 0) {
      frames.push_back(canvas.picture(size, last));
      frames.back().delay = delay;
    } else {
      frames.back().delay += delay;
    }
    // The last picture may have taken the canvas; nothing after it is drawn.
    if (last) break;
    if (control.disposal == kRestoreToBackground) canvas.clear(image);
    if (control.disposal == kRestoreToPrevious) canvas.restore(image, saved);
    control = {};
    ++index;
  }
  if (step > 1) {
    platform::logging::log_debug(kGifLogTarget,
                                 "Animated GIF downsampled from {} to {} frames to stay in budget",
                                 *count, frames.size());
  }
  return frames;
}

}  // namespace tolvane::infrastructure::image
