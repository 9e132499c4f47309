#pragma once

// The ZIP CRC-32 (ISO 3309 polynomial, reflected, as zlib's crc32). Whole reads check every
// byte they return against it, so it runs at memory speed where the processor allows: 512-bit
// carry-less multiplication (VPCLMULQDQ) folds 256 bytes per step, and libdeflate's CRC serves
// short inputs and processors without it.

#include <cstdint>
#include <span>

namespace tolvane::infrastructure::vfs::internal {

// The CRC-32 of `bytes` continued from `crc` (0 for a fresh start). Pure; any thread.
[[nodiscard]] std::uint32_t zip_crc32(std::span<const std::uint8_t> bytes,
                                      std::uint32_t crc = 0) noexcept;

}  // namespace tolvane::infrastructure::vfs::internal
