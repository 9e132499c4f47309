#include "domain/vfs/byte_range.hpp"

#include <fmt/format.h>

namespace tolvane::domain::vfs {

std::expected<void, IoError> check_range_order(std::uint64_t start, std::uint64_t end) {
  if (start <= end) return {};
  return std::unexpected(
      IoError::make(IoErrorKind::InvalidInput,
                    fmt::format("invalid byte range {}..{}: start after end", start, end)));
}

}  // namespace tolvane::domain::vfs
