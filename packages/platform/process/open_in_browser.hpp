#pragma once

// The desktop's default browser, as the program's links use it.

#include <expected>
#include <string>
#include <string_view>

namespace tolvane::platform::process {

// Opens the web address `url` in the default browser: starts `xdg-open` with the address as its
// one argument (never through a shell) and does not wait for it. Only "https://" addresses are
// opened, so that a link can neither name a local file nor a program's own scheme. Errors: "Not
// an https address" (nothing is started), "Failed to open browser: {}" with the system's text
// when the program cannot be started. Blocks for the program's start; any thread.
[[nodiscard]] std::expected<void, std::string> open_in_browser(std::string_view url);

}  // namespace tolvane::platform::process
