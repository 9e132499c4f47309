#pragma once

// A file's whole content in memory. Read rather than mapped: a file replaced while the program
// runs (a package upgrade, a comic rewritten) would end a reader of its mapping with SIGBUS.
// Blocks on file I/O.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace tolvane::platform::files {

// The bytes of the file at `path`; the error is the system's text when it cannot be opened.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(
    const std::string& path);

}  // namespace tolvane::platform::files
