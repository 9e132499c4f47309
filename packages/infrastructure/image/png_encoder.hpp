#pragma once

// PNG files from 8-bit RGBA pixels, in memory, with libpng. Rows are written top to bottom with
// the one row filter and zlib level chosen; no colour profile, no other chunks.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tolvane::infrastructure::image {

// The PNG row filter used on every row.
enum class PngRowFilter : std::uint8_t { None, Sub, Up, Average, Paeth };

struct PngOptions {
  // zlib's level, 0 (stored) to 9.
  int compression_level = 6;
  PngRowFilter filter = PngRowFilter::None;
};

// Encodes `rgba`, exactly width x height x 4 bytes, rows top to bottom. Fails with a text for a
// byte count that does not match, a side of 0 or above PNG's limit, or libpng's own error.
// Blocks for the encoding; any thread.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_png_rgba(
    std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
    const PngOptions& options);

}  // namespace tolvane::infrastructure::image
