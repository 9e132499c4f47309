#pragma once

// Bytes from the kernel's random source (getrandom), for secrets and unguessable names.

#include <expected>
#include <span>
#include <string>

namespace tolvane::platform::random {

// Fills `bytes`; blocks only until the kernel's pool is first initialised, early at boot.
// Fails with the system's error text.
[[nodiscard]] std::expected<void, std::string> fill_random(std::span<unsigned char> bytes);

}  // namespace tolvane::platform::random
