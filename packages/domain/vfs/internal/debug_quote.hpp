#pragma once

#include <string>
#include <string_view>

namespace tolvane::domain::vfs::internal {

// `text` in double quotes with '"', '\' and control characters escaped, for debugging forms.
[[nodiscard]] std::string debug_quote(std::string_view text);

}  // namespace tolvane::domain::vfs::internal
