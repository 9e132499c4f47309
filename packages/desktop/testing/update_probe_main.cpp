// Test support: a stand-in for the program, built on the real self-update code. Installed in a
// test's installation it runs its arguments in order and prints one line for each, after
// "probe: " (the log shares standard output):
//   check        the check hook's result: "Downloaded 3.2.3", "NoUpdate", "NotInstalled" or
//                "Failed <text>"
//   wait=<path>  waits (at most 30 s) until <path> exists
//   apply        the apply hook; on success the process ends in it, else "apply failed: <text>"
// Started without arguments (as the updater starts a new version) it writes the path it runs
// from into the file named by TOLVANE_PROBE_REPORT.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "desktop/update/self_update.hpp"
#include "platform/logging/init_logging.hpp"

namespace {

using namespace tolvane;
using namespace std::chrono_literals;
using ui::update::UpdateCheckResult;

std::string describe(const UpdateCheckResult& result) {
  if (const auto* downloaded = std::get_if<UpdateCheckResult::Downloaded>(&result.value)) {
    return "Downloaded " + downloaded->version;
  }
  if (std::holds_alternative<UpdateCheckResult::NoUpdate>(result.value)) return "NoUpdate";
  if (std::holds_alternative<UpdateCheckResult::NotInstalled>(result.value)) return "NotInstalled";
  return "Failed " + std::get<UpdateCheckResult::Failed>(result.value).error;
}

bool wait_for_file(const std::filesystem::path& path) {
  for (auto waited = 0ms; waited < 30s; waited += 20ms) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  desktop::update::handle_update_hooks(argc, argv);
  std::optional<platform::logging::LogGuard> log_guard = platform::logging::init_logging();
  if (argc == 1) {
    const char* report = std::getenv("TOLVANE_PROBE_REPORT");
    if (report == nullptr) return EXIT_FAILURE;
    std::ofstream(report) << std::filesystem::read_symlink("/proc/self/exe").string() << "\n";
    return EXIT_SUCCESS;
  }
  const ui::update::UpdateHooks hooks = desktop::update::make_update_hooks(
      {.install_root = std::nullopt, .transfer = {}, .before_exit = [&] { log_guard.reset(); }});
  for (int i = 1; i < argc; ++i) {
    const std::string_view step = argv[i];
    if (step == "check") {
      std::printf("probe: %s\n", describe((*hooks.check)()).c_str());
    } else if (step == "apply") {
      std::printf("probe: apply failed: %s\n", (*hooks.apply)().c_str());
    } else if (step.starts_with("wait=")) {
      if (!wait_for_file(std::string(step.substr(5)))) return 3;
    } else {
      return 2;
    }
    std::fflush(stdout);
  }
  return EXIT_SUCCESS;
}
