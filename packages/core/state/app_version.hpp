#pragma once

// The application version: one process-wide text, recorded once at start-up for the start line
// and the about page.

#include <string>
#include <string_view>

namespace tolvane::core::state {

// What `app_version` gives before anything was recorded.
inline constexpr std::string_view kUnrecordedAppVersion = "0.1.0";

// Records a copy of `version` when no version is recorded yet; later calls change nothing. Any
// thread.
void set_app_version(std::string_view version);

// The recorded version, or kUnrecordedAppVersion. Any thread; never blocks.
[[nodiscard]] std::string_view app_version();

}  // namespace tolvane::core::state
