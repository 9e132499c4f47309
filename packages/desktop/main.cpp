#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "desktop/update/self_update.hpp"
#include "infrastructure/pdf/warmup.hpp"
#include "infrastructure/vfs/init.hpp"
#include "persistence/settings/settings.hpp"
#include "platform/folders/known_folders.hpp"
#include "platform/instance/instance_lock.hpp"
#include "platform/logging/init_logging.hpp"
#include "platform/logging/log.hpp"
#include "platform/logging/panic.hpp"
#include "platform/machine/build_architecture.hpp"
#include "platform/runtime/runtime.hpp"
#include "ui/shell/run_ui.hpp"
#include "ui/texts/ui_locale.hpp"

namespace {

using namespace tolvane;
using platform::instance::InstanceLock;
using platform::instance::LockFailure;
using platform::logging::log_error;
using platform::logging::log_info;
using platform::logging::log_warn;

constexpr std::string_view kLogTarget = "tolvane_desktop";
constexpr std::string_view kVersion = TOLVANE_VERSION;
constexpr std::string_view kOperatingSystem = "linux";

enum class InstanceCheck { kFirst, kAnotherRunning };

// Takes the single-instance lock into `guard`. When the lock cannot be taken at all the program
// runs unguarded, so a second instance may then run beside it.
InstanceCheck take_instance_lock(std::optional<InstanceLock>& guard) {
  const auto location = platform::instance::instance_lock_location();
  auto lock = InstanceLock::acquire(location);
  if (lock) {
    guard.emplace(std::move(*lock));
    return InstanceCheck::kFirst;
  }
  if (lock.error().failure == LockFailure::kHeldElsewhere) return InstanceCheck::kAnotherRunning;
  log_warn(kLogTarget, "single instance lock unavailable, {}: {}", location.path.string(),
           lock.error().text);
  return InstanceCheck::kFirst;
}

// `<RoamingAppData>/tolvane/settings.json` (relative to the working folder when there is no
// config folder); the defaults when it is missing or does not load.
persistence::settings::Settings load_settings() {
  std::filesystem::path folder = platform::folders::roaming_app_data().value_or(".");
  const std::filesystem::path file = folder / platform::folders::kProductFolder / "settings.json";
  auto settings = persistence::settings::Settings::load(file.string());
  return settings ? std::move(*settings) : persistence::settings::Settings{};
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: a run for one of the updater's hooks ends here, unlogged.
  desktop::update::handle_update_hooks(argc, argv);
  auto log_guard = platform::logging::init_logging();
  // Binds the PDF engine and loads a probe document on a thread of its own, ahead of the first
  // PDF; nothing waits for it.
  infrastructure::pdf::start_pdfium_warmup();

  std::optional<InstanceLock> instance_guard;
  if (take_instance_lock(instance_guard) == InstanceCheck::kAnotherRunning) {
    log_info(kLogTarget, "another Tolvane instance is already running, exiting");
    return EXIT_SUCCESS;
  }
  log_info(kLogTarget, "Tolvane {} starting ({}, {})", kVersion, kOperatingSystem, platform::machine::build_architecture());

  infrastructure::vfs::init_vfs();
  persistence::settings::Settings settings = load_settings();
  ui::texts::apply_language_setting(settings.ui.language);

  auto runtime = platform::runtime::Runtime::create();
  if (!runtime) {
    platform::logging::fatal(fmt::format("Failed to initialize async runtime: {}", runtime.error()));
  }

  auto shared_settings = std::make_shared<ui::shell::SharedSettings>(std::move(settings));
  int status = EXIT_SUCCESS;
  if (auto ran = ui::shell::run_ui(std::move(shared_settings), std::move(*runtime)); !ran) {
    log_error(kLogTarget, "GUI front end failed to start: {}", ran.error());
    status = EXIT_FAILURE;
  }
  instance_guard.reset();
  return status;
}
