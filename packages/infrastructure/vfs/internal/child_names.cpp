/*
 * Decides which names sent by a server may become children of a folder, and reports what a listing
 * left out. `is_plain_child_name` checks byte by byte, so a multi-byte UTF-8 name passes unless it
 * encodes a control character.
 */
#include "infrastructure/vfs/internal/child_names.hpp"

#include "platform/logging/log.hpp"

namespace tolvane::infrastructure::vfs::internal {

bool is_plain_child_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > kMaxChildNameBytes) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (name[i] == '/' || name[i] == '\\' || byte < 0x20 || byte == 0x7f) return false;
    // U+0080 to U+009F in UTF-8.
    if (byte == 0xc2 && i + 1 < name.size() &&
        (static_cast<unsigned char>(name[i + 1]) & 0xe0) == 0x80) {
      return false;
    }
  }
  return true;
}

// The two warnings are independent: a listing can have skipped names, be cut, have both or have
// neither, in which case nothing is logged.
void SkippedNames::warn(std::string_view log_target, std::string_view folder) const {
  if (count_ != 0) {
    platform::logging::log_warn(log_target, "skipped {} members with unusable names in {}", count_,
                                folder);
  }
  if (cut_) {
    platform::logging::log_warn(log_target, "listing of {} cut at {} members", folder,
                                kMaxListedMembers);
  }
}

}  // namespace tolvane::infrastructure::vfs::internal
