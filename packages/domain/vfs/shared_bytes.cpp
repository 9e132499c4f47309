#include "domain/vfs/shared_bytes.hpp"

#include "domain/vfs/byte_range.hpp"

namespace tolvane::domain::vfs {

std::expected<std::vector<std::uint8_t>, IoError> read_shared_bytes_range(const SharedBytes& bytes,
                                                                          std::uint64_t start,
                                                                          std::uint64_t end) {
  if (auto order = check_range_order(start, end); !order) return std::unexpected(order.error());
  const std::uint64_t size = bytes ? bytes->size() : 0;
  if (end > size) {
    return std::unexpected(IoError::unexpected_eof("range read beyond byte buffer bounds"));
  }
  if (start == end) return std::vector<std::uint8_t>{};
  const auto first = bytes->begin();
  return std::vector<std::uint8_t>(first + static_cast<std::ptrdiff_t>(start),
                                   first + static_cast<std::ptrdiff_t>(end));
}

}  // namespace tolvane::domain::vfs
