#include <cstdlib>

#include "platform/logging/init_logging.hpp"
#include "platform/logging/log.hpp"

namespace {
constexpr std::string_view kLogTarget = "tolvane_desktop";
constexpr std::string_view kVersion = TOLVANE_VERSION;
}  // namespace

int main() {
  using namespace tolvane::platform::logging;
  auto log_guard = init_logging();
  log_info(kLogTarget, "Tolvane {} starting ({}, {})", kVersion, "linux", "x86_64");
  return EXIT_SUCCESS;
}
