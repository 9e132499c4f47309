#pragma once

// The process's limit on open descriptors. Programs that hold many files and sockets at once
// (archives, thumbnails, the database, network sources, the upload server's connections) raise
// the soft limit, which the system often leaves at 1024, to the hard limit at start-up.

#include <cstdint>
#include <expected>
#include <string>

namespace tolvane::platform::process {

struct OpenFileLimit {
  std::uint64_t before = 0;  // the soft limit found
  std::uint64_t after = 0;   // the soft limit now: the hard limit, or `before` when it was there
};

// Sets the soft limit on open descriptors to the hard limit. Fails with the system's text; the
// limit is unchanged then.
[[nodiscard]] std::expected<OpenFileLimit, std::string> raise_open_file_limit();

}  // namespace tolvane::platform::process
