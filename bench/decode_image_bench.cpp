// Decoding a 2000 x 3000 page: decode_image of a JPEG (quality 90), a PNG and a lossy WebP
// against the same library called directly into a buffer allocated once (tjDecompress2, libpng's
// simplified API, WebPDecodeRGBInto); aim within 1.1x each. Then the margin detection of the
// decoded page against its decode (aim: under 5 % of it).
// The pages are encoded here by the same libraries, from a synthetic page with a white border.

#include <png.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <benchmark/benchmark.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include "infrastructure/image/decode_image.hpp"
#include "infrastructure/layout/detection.hpp"

namespace {

using tolvane::infrastructure::image::decode_image;

constexpr int kWidth = 2000;
constexpr int kHeight = 3000;
constexpr int kBorder = 120;

// A scanned-page stand-in: white margins, grey panels with gradients and dark text-like strokes.
std::vector<std::uint8_t> page_pixels() {
  std::vector<std::uint8_t> rgb(std::size_t{kWidth} * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p = &rgb[(std::size_t{static_cast<std::size_t>(y)} * kWidth + x) * 3];
      const bool margin =
          x < kBorder || x >= kWidth - kBorder || y < kBorder || y >= kHeight - kBorder;
      if (margin) {
        p[0] = p[1] = p[2] = 255;
        continue;
      }
      const bool stroke = (y / 9) % 5 == 0 && ((x * 7 + y) / 13) % 3 != 0;
      const int base = stroke ? 20 : 90 + (x + y) % 120;
      p[0] = static_cast<std::uint8_t>(base);
      p[1] = static_cast<std::uint8_t>(base + (y % 40));
      p[2] = static_cast<std::uint8_t>(base + (x % 30));
    }
  }
  return rgb;
}

struct Pages {
  std::vector<std::uint8_t> jpeg;
  std::vector<std::uint8_t> png;
  std::vector<std::uint8_t> webp;
};

const Pages& pages() {
  static const Pages encoded = [] {
    const auto rgb = page_pixels();
    Pages out;
    tjhandle compressor = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long jpeg_size = 0;
    if (tjCompress2(compressor, rgb.data(), kWidth, 0, kHeight, TJPF_RGB, &jpeg, &jpeg_size,
                    TJSAMP_420, 90, 0) != 0) {
      throw std::runtime_error(tjGetErrorStr2(compressor));
    }
    out.jpeg.assign(jpeg, jpeg + jpeg_size);
    tjFree(jpeg);
    tjDestroy(compressor);

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t png_size = 0;
    png_image_write_to_memory(&image, nullptr, &png_size, 0, rgb.data(), 0, nullptr);
    out.png.resize(png_size);
    if (png_image_write_to_memory(&image, out.png.data(), &png_size, 0, rgb.data(), 0, nullptr) ==
        0) {
      throw std::runtime_error(image.message);
    }
    out.png.resize(png_size);

    std::uint8_t* webp = nullptr;
    const std::size_t webp_size = WebPEncodeRGB(rgb.data(), kWidth, kHeight, kWidth * 3, 90, &webp);
    if (webp_size == 0) throw std::runtime_error("WebP encoding failed");
    out.webp.assign(webp, webp + webp_size);
    WebPFree(webp);
    return out;
  }();
  return encoded;
}

void decode_with_decode_image(benchmark::State& state, const std::vector<std::uint8_t>& bytes) {
  for (auto _ : state) {
    auto image = decode_image(bytes);
    if (!image) state.SkipWithError(image.error().c_str());
    benchmark::DoNotOptimize(image);
  }
}

void BM_DecodeImageJpeg(benchmark::State& state) {
  decode_with_decode_image(state, pages().jpeg);
}
BENCHMARK(BM_DecodeImageJpeg)->Unit(benchmark::kMillisecond);

void BM_TurboJpegDirect(benchmark::State& state) {
  const auto& bytes = pages().jpeg;
  std::vector<std::uint8_t> out(std::size_t{kWidth} * kHeight * 3);
  tjhandle handle = tjInitDecompress();
  for (auto _ : state) {
    if (tjDecompress2(handle, bytes.data(), bytes.size(), out.data(), kWidth, 0, kHeight, TJPF_RGB,
                      TJFLAG_STOPONWARNING) != 0) {
      state.SkipWithError(tjGetErrorStr2(handle));
    }
    benchmark::DoNotOptimize(out.data());
  }
  tjDestroy(handle);
}
BENCHMARK(BM_TurboJpegDirect)->Unit(benchmark::kMillisecond);

void BM_DecodeImagePng(benchmark::State& state) {
  decode_with_decode_image(state, pages().png);
}
BENCHMARK(BM_DecodeImagePng)->Unit(benchmark::kMillisecond);

void BM_LibpngSimplifiedDirect(benchmark::State& state) {
  const auto& bytes = pages().png;
  std::vector<std::uint8_t> out(std::size_t{kWidth} * kHeight * 3);
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
      state.SkipWithError(image.message);
    }
    image.format = PNG_FORMAT_RGB;
    if (png_image_finish_read(&image, nullptr, out.data(), 0, nullptr) == 0) {
      state.SkipWithError(image.message);
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_LibpngSimplifiedDirect)->Unit(benchmark::kMillisecond);

void BM_DecodeImageWebp(benchmark::State& state) {
  decode_with_decode_image(state, pages().webp);
}
BENCHMARK(BM_DecodeImageWebp)->Unit(benchmark::kMillisecond);

void BM_WebpDirect(benchmark::State& state) {
  const auto& bytes = pages().webp;
  std::vector<std::uint8_t> out(std::size_t{kWidth} * kHeight * 3);
  for (auto _ : state) {
    if (WebPDecodeRGBInto(bytes.data(), bytes.size(), out.data(), out.size(), kWidth * 3) ==
        nullptr) {
      state.SkipWithError("WebP decoding failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_WebpDirect)->Unit(benchmark::kMillisecond);

void BM_DetectImage(benchmark::State& state) {
  const auto image = decode_image(pages().jpeg);
  if (!image) {
    state.SkipWithError(image.error().c_str());
    return;
  }
  const tolvane::infrastructure::layout::BlankMarginDetector detector;
  for (auto _ : state) benchmark::DoNotOptimize(detector.detect_image(*image));
}
BENCHMARK(BM_DetectImage)->Unit(benchmark::kMillisecond);

}  // namespace
