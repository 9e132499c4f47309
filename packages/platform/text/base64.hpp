#pragma once

// Standard base64 (RFC 4648 alphabet, padded), the text form of sealed passwords and keys.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::platform::text {

// Padded to a multiple of four characters.
[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes);

// Accepts only the canonical encoding: a length that is a multiple of four, the standard
// alphabet, '=' only as the last one or two characters, and zero bits in what a padded final
// character leaves unused, so each byte string has exactly one text. The error names the
// fault and its offset, never the text itself.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> base64_decode(
    std::string_view text);

}  // namespace tolvane::platform::text
