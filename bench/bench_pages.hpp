#pragma once

// For the benchmarks that need comic pages: a page-like JPEG (gradients that differ per seed,
// with seeded noise, so that no two pages compress alike) made by TurboJPEG, and writing bytes to
// a file. Link the benchmark with TurboJPEG.

#include <turbojpeg.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace tolvane::bench {

// The RGB pixels of page_jpeg, rows top first.
inline std::vector<std::uint8_t> page_pixels(int width, int height, int seed) {
  std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
  std::uint32_t noise = 2654435761u * static_cast<std::uint32_t>(seed + 1);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      noise = noise * 1103515245 + 12345;
      std::uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
      p[0] = static_cast<std::uint8_t>((x * 255 / width + seed * 7) & 0xFF);
      p[1] = static_cast<std::uint8_t>(y * 255 / height);
      p[2] = static_cast<std::uint8_t>(96 + ((noise >> 16) % 64));
    }
  }
  return rgb;
}

// RGB pixels as a 4:2:0 JPEG of `quality`.
inline std::vector<std::uint8_t> jpeg_of(const std::vector<std::uint8_t>& rgb, int width,
                                         int height, int quality) {
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, quality,
                  0) != 0) {
    throw std::runtime_error(tjGetErrorStr2(handle));
  }
  std::vector<std::uint8_t> bytes(out, out + size);
  tjFree(out);
  tjDestroy(handle);
  return bytes;
}

inline std::vector<std::uint8_t> page_jpeg(int width, int height, int seed, int quality) {
  return jpeg_of(page_pixels(width, height, seed), width, height, quality);
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tolvane::bench
