#pragma once

// The names that servers give the members of a folder, before they become child locations.
// A name that is empty, "." or "..", or that holds "/", "\" (a separator to some servers), NUL
// or another control character (C0, DEL or C1) would list as a child of the folder while opening
// it reaches another resource, or none: such members are left out of the listing, and so are
// names longer than any file system gives (a server could send names of megabytes).

#include <cstddef>
#include <string_view>

namespace tolvane::infrastructure::vfs::internal {

// The longest member name kept, in bytes.
inline constexpr std::size_t kMaxChildNameBytes = 1024;
// The most members one listing keeps; a longer one is cut here with a warning.
inline constexpr std::size_t kMaxListedMembers = 300'000;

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
  // Counts `members` left out for where their names put them, or for names too long to read.
  void count(std::size_t members = 1) { count_ += members; }
  // Says that the listing was cut at its bound elsewhere.
  void mark_cut() { cut_ = true; }
  // "skipped {count} members with unusable names in {folder}" at warning level under
  // `log_target`, when any was skipped. `folder` must be redacted.
  void warn(std::string_view log_target, std::string_view folder) const;

  // Whether a listing that already kept `kept` members must stop: true past the bound, after
  // which `warn` also says the listing was cut.
  [[nodiscard]] bool full(std::size_t kept) {
    if (kept < kMaxListedMembers) return false;
    cut_ = true;
    return true;
  }
  [[nodiscard]] bool cut() const { return cut_; }

 private:
  std::size_t count_ = 0;
  bool cut_ = false;
};

}  // namespace tolvane::infrastructure::vfs::internal
