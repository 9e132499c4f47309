/*
 * Tells raster formats apart by comparing their leading bytes with fixed constants.
 * `has_signature` makes one bounds-checked comparison at an offset, and `image_kind` runs it over
 * the constants and returns the first match, or nothing. The JPEG 2000 constants stay outside that
 * chain: no `ImageKind` stands for them, and the JPEG 2000 decoder tests them itself.
 */
#pragma once

// The first bytes by which each raster format is recognised, for the size reader and the
// decoder alike.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tolvane::infrastructure::image::internal {

// kTiffBig is classic TIFF in big-endian byte order; kBigTiff* are BigTIFF (64-bit offsets) in
// either order.
enum class ImageKind : std::uint8_t {
  kJpeg,
  kPng,
  kGif,
  kBmp,
  kTiffLittle,
  kTiffBig,
  kBigTiffLittle,
  kBigTiffBig,
  kWebp
};

template <std::size_t N>
[[nodiscard]] bool has_signature(std::span<const std::uint8_t> b,
                                 const std::array<std::uint8_t, N>& signature, std::size_t at = 0) {
  // `at` is compared first so that the subtraction cannot wrap. Input too short for the signature
  // is simply no match: four bytes at offset 8 in an 11-byte span leave 3, so the result is false.
  return at <= b.size() && b.size() - at >= N &&
         std::equal(signature.begin(), signature.end(), b.begin() + at);
}

inline constexpr std::array<std::uint8_t, 2> kJpegStart{0xFF, 0xD8};
inline constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P',  'N',  'G',
                                                           '\r', '\n', 0x1A, '\n'};
inline constexpr std::array<std::uint8_t, 6> kGif87{'G', 'I', 'F', '8', '7', 'a'};
inline constexpr std::array<std::uint8_t, 6> kGif89{'G', 'I', 'F', '8', '9', 'a'};
inline constexpr std::array<std::uint8_t, 2> kBmpSignature{'B', 'M'};
// The two letters give the byte order, and the 16-bit number after them is stored in that order:
// 42 for classic TIFF, 43 for BigTIFF.
inline constexpr std::array<std::uint8_t, 4> kTiffLittle{'I', 'I', 42, 0};
inline constexpr std::array<std::uint8_t, 4> kTiffBig{'M', 'M', 0, 42};
inline constexpr std::array<std::uint8_t, 4> kBigTiffLittle{'I', 'I', 43, 0};
inline constexpr std::array<std::uint8_t, 4> kBigTiffBig{'M', 'M', 0, 43};
inline constexpr std::array<std::uint8_t, 4> kRiff{'R', 'I', 'F', 'F'};
inline constexpr std::array<std::uint8_t, 4> kWebp{'W', 'E', 'B', 'P'};
// JPEG 2000: the JP2 signature box, or a raw codestream's SOC and SIZ markers.
inline constexpr std::array<std::uint8_t, 12> kJp2Signature{0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50,
                                                            0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
inline constexpr std::array<std::uint8_t, 4> kJ2kCodestream{0xFF, 0x4F, 0xFF, 0x51};

[[nodiscard]] inline std::optional<ImageKind> image_kind(std::span<const std::uint8_t> b) {
  // No input can match two of these kinds, so the order of the tests does not affect the result.
  if (has_signature(b, kJpegStart)) return ImageKind::kJpeg;
  if (has_signature(b, kPngSignature)) return ImageKind::kPng;
  if (has_signature(b, kGif87) || has_signature(b, kGif89)) return ImageKind::kGif;
  if (has_signature(b, kBmpSignature)) return ImageKind::kBmp;
  if (has_signature(b, kTiffLittle)) return ImageKind::kTiffLittle;
  if (has_signature(b, kTiffBig)) return ImageKind::kTiffBig;
  if (has_signature(b, kBigTiffLittle)) return ImageKind::kBigTiffLittle;
  if (has_signature(b, kBigTiffBig)) return ImageKind::kBigTiffBig;
  // RIFF also holds other formats, such as WAV, so the form type at byte 8 must match too; bytes 4
  // to 7 are the chunk size and are not looked at.
  if (has_signature(b, kRiff) && has_signature(b, kWebp, 8)) return ImageKind::kWebp;
  return std::nullopt;
}

}  // namespace tolvane::infrastructure::image::internal
