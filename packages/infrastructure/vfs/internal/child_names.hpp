#pragma once

// The names that servers give the members of a folder, before they become child locations.
// A name that is empty, "." or "..", or that holds "/", "\" (a separator to some servers), NUL
// or another control character (C0, DEL or C1) would list as a child of the folder while opening
// it reaches another resource, or none: such members are left out of the listing.

#include <cstddef>
#include <string_view>

namespace tolvane::infrastructure::vfs::internal {

// Whether `name` (decoded) can stand as one member of a folder.
[[nodiscard]] bool is_plain_child_name(std::string_view name);

// Counts the members a listing left out for their names and warns once for the listing.
class SkippedNames {
 public:
  // True, and counted, when `name` is not plain.
  [[nodiscard]] bool skip(std::string_view name) {
    const bool unusable = !is_plain_child_name(name);
    if (unusable) ++count_;
    return unusable;
  }
  // Counts a member left out for where its name puts it.
  void count() { ++count_; }
  // "skipped {count} members with unusable names in {folder}" at warning level under
  // `log_target`, when any was skipped. `folder` must be redacted.
  void warn(std::string_view log_target, std::string_view folder) const;

 private:
  std::size_t count_ = 0;
};

}  // namespace tolvane::infrastructure::vfs::internal
