#pragma once

// Full Unicode lower-casing, for matching what a person types against names: the root locale's
// rules, so that "İ", "ẞ" and final sigma fold as they do everywhere else and not by the
// language of the machine. Pure; any thread.

#include <string>
#include <string_view>

namespace tolvane::platform::text {

// `text` (UTF-8) lower-cased in the root locale; an ill-formed sequence becomes U+FFFD.
[[nodiscard]] std::string lower_case(std::string_view text);

}  // namespace tolvane::platform::text
