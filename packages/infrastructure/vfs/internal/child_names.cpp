#include "infrastructure/vfs/internal/child_names.hpp"

#include <algorithm>

#include "platform/logging/log.hpp"

namespace tolvane::infrastructure::vfs::internal {

bool is_plain_child_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '/' || byte < 0x20 || byte == 0x7f;
  });
}

void SkippedNames::warn(std::string_view log_target, std::string_view folder) const {
  if (count_ == 0) return;
  platform::logging::log_warn(log_target, "skipped {} members with unusable names in {}", count_,
                              folder);
}

}  // namespace tolvane::infrastructure::vfs::internal
