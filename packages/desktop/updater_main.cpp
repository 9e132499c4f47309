// tolvane-updater: started by the program to apply a downloaded update. It waits for the
// program to end, installs the package as the installation's current version and starts it.
// Exit code 0 once the new version runs, 1 when the update was not applied (the installed
// version stays current), 2 for bad arguments.

#include <cstdlib>
#include <string_view>
#include <vector>

#include "desktop/update/package_install.hpp"
#include "platform/logging/init_logging.hpp"
#include "platform/logging/log.hpp"

namespace {

using namespace tolvane;
using namespace std::chrono_literals;

constexpr std::string_view kLogTarget = "tolvane_desktop::updater";
constexpr auto kProgramEndLimit = 60s;

}  // namespace

int main(int argc, char** argv) {
  auto log_guard = platform::logging::init_logging();
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  auto command = desktop::update::parse_updater_arguments(arguments);
  if (!command) {
    platform::logging::log_error(kLogTarget, "tolvane-updater: {}", command.error());
    return 2;
  }
  if (auto ended = desktop::update::wait_for_exit(command->wait_for, kProgramEndLimit); !ended) {
    platform::logging::log_error(kLogTarget, "update {} not applied: {}",
                                 command->install.version, ended.error());
    return EXIT_FAILURE;
  }
  return desktop::update::install_and_start(command->install) ? EXIT_SUCCESS : EXIT_FAILURE;
}
