/*
 * Calls getrandom repeatedly until the span is full; an empty span succeeds without a call.
 */
#include "platform/random/system_random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace tolvane::platform::random {

std::expected<void, std::string> fill_random(std::span<unsigned char> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      // A signal interrupted the call before it gave any bytes.
      if (errno == EINTR) continue;
      return std::unexpected(std::strerror(errno));
    }
    // May be short: 256 of 300 leaves 44 to request.
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace tolvane::platform::random
