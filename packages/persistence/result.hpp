#pragma once

// The result of every persistence operation that can fail: the value, or the failure's text as
// the repositories and the settings store report it ("what failed: cause").

#include <expected>
#include <string>

namespace tolvane::persistence {

template <typename T>
using Result = std::expected<T, std::string>;

}  // namespace tolvane::persistence
