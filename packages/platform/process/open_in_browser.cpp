/*
 * Checks that a link is an https address and hands it to xdg-open without waiting.
 */
#include "platform/process/open_in_browser.hpp"

#include <fmt/format.h>

#include "platform/process/spawn.hpp"

namespace tolvane::platform::process {

std::expected<void, std::string> open_in_browser(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme) || url.size() == kScheme.size() ||
      url.find('\0') != std::string_view::npos) {
    return std::unexpected("Not an https address");
  }
  auto started = spawn("xdg-open", {std::string(url)});
  if (!started) {
    return std::unexpected(fmt::format("Failed to open browser: {}", started.error().message()));
  }
  return {};
}

}  // namespace tolvane::platform::process
