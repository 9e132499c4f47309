/*
 * Checks and copies ranges out of a shared buffer that may be null, which counts as length 0. Both
 * functions check first and touch the buffer last, so a failure leaves the caller's memory
 * unchanged.
 */
#include "domain/vfs/shared_bytes.hpp"

#include <cstring>

#include "domain/vfs/byte_range.hpp"

namespace tolvane::domain::vfs {
namespace {

std::expected<void, IoError> check_bounds(const SharedBytes& bytes, std::uint64_t end) {
  if (end <= (bytes ? bytes->size() : 0)) return {};
  return std::unexpected(IoError::unexpected_eof("range read beyond byte buffer bounds"));
}

}  // namespace

std::expected<std::vector<std::uint8_t>, IoError> read_shared_bytes_range(const SharedBytes& bytes,
                                                                          std::uint64_t start,
                                                                          std::uint64_t end) {
  // The bounds check looks at the end alone, so the order has to be checked too: 9 to 4 in a
  // 5-byte buffer would pass it.
  if (auto order = check_range_order(start, end); !order) return std::unexpected(order.error());
  if (auto bounds = check_bounds(bytes, end); !bounds) return std::unexpected(bounds.error());
  // A null buffer gets this far only with the range 0 to 0, so it is never dereferenced below.
  if (start == end) return std::vector<std::uint8_t>{};
  return std::vector<std::uint8_t>(bytes->begin() + static_cast<std::ptrdiff_t>(start),
                                   bytes->begin() + static_cast<std::ptrdiff_t>(end));
}

std::expected<void, IoError> copy_shared_bytes_range(const SharedBytes& bytes, std::uint64_t start,
                                                     std::span<std::uint8_t> out) {
  const std::uint64_t end = saturating_add(start, out.size());
  if (auto bounds = check_bounds(bytes, end); !bounds) return std::unexpected(bounds.error());
  if (!out.empty()) std::memcpy(out.data(), bytes->data() + start, out.size());
  return {};
}

}  // namespace tolvane::domain::vfs
