#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/state/app_state.hpp"
#include "core/state/app_version.hpp"
#include "core/state/settings_file.hpp"
#include "desktop/update/self_update.hpp"
#include "domain/vfs/vfs_registry.hpp"
#include "infrastructure/pdf/warmup.hpp"
#include "infrastructure/vfs/init.hpp"
#include "platform/dialogs/gtk_file_dialogs.hpp"
#include "platform/instance/instance_lock.hpp"
#include "platform/logging/init_logging.hpp"
#include "platform/logging/log.hpp"
#include "platform/machine/build_architecture.hpp"
#include "platform/memory/allocator_tuning.hpp"
#include "platform/process/open_file_limit.hpp"
#include "platform/runtime/runtime.hpp"
#include "ui/shell/run_ui.hpp"
#include "ui/shell/startup_failure.hpp"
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

// `text` in double quotes, with the quotes and backslashes inside it escaped, so that the end
// of the text stays plain in the error line.
std::string in_quotes(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Archives, thumbnails, the database, network sources and the upload server's connections all
// hold descriptors: the soft limit that the system often leaves at 1024 is too tight for them.
void log_open_file_limit() {
  const auto limit = platform::process::raise_open_file_limit();
  if (!limit) {
    log_warn(kLogTarget, "Could not raise the open-file limit: {}", limit.error());
  } else if (limit->before != limit->after) {
    log_info(kLogTarget, "Open-file limit raised from {} to {}", limit->before, limit->after);
  } else {
    log_info(kLogTarget, "Open-file limit is {}", limit->after);
  }
}

// The cause of a failed start as the person is shown it: `error`, and the system's text for a
// full disk when the library's file system has no room left, which SQLite reports only as an
// I/O error or a full database.
std::string startup_cause(std::string error, const std::filesystem::path& database) {
  std::filesystem::path folder = database.has_parent_path() ? database.parent_path() : ".";
  struct statvfs space {};
  while (::statvfs(folder.c_str(), &space) != 0) {
    if (folder == folder.parent_path()) return error;
    folder = folder.parent_path();
  }
  if (space.f_bavail == 0) error += fmt::format(" ({})", std::strerror(ENOSPC));
  return error;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: a run for one of the updater's hooks ends here, unlogged.
  desktop::update::handle_update_hooks(argc, argv);
  // Before any other thread allocates.
  platform::memory::tune_allocator();
  auto log_guard = platform::logging::init_logging();
  core::state::set_app_version(kVersion);
  // Binds the PDF engine and loads a probe document on a thread of its own, ahead of the first
  // PDF; nothing waits for it.
  infrastructure::pdf::start_pdfium_warmup();

  std::optional<InstanceLock> instance_guard;
  if (take_instance_lock(instance_guard) == InstanceCheck::kAnotherRunning) {
    log_info(kLogTarget, "another Tolvane instance is already running, exiting");
    return EXIT_SUCCESS;
  }
  log_info(kLogTarget, "Tolvane {} starting ({}, {})", core::state::app_version(),
           kOperatingSystem, platform::machine::build_architecture());
  log_open_file_limit();

  infrastructure::vfs::init_vfs();
  persistence::settings::Settings settings = core::state::load_settings();
  ui::texts::apply_language_setting(settings.ui.language);

  auto runtime = platform::runtime::Runtime::create();
  if (!runtime) {
    log_error(kLogTarget, "Failed to initialize async runtime: {}", runtime.error());
    instance_guard.reset();
    return EXIT_FAILURE;
  }

  const std::string database_path = settings.paths.database;
  const persistence::settings::UiSettings ui_settings = settings.ui;
  auto app_state = core::state::AppState::create(
      std::move(settings), {.registry = domain::vfs::VfsRegistry::global(),
                            .dialogs = std::make_shared<platform::dialogs::GtkFileDialogs>(),
                            .local_address_probe = {}});
  if (!app_state) {
    // Shown until the person has read it; without a display only the line below says it.
    if (auto shown = ui::shell::show_startup_failure(
            {database_path, startup_cause(app_state.error(), database_path)}, ui_settings);
        !shown) {
      log_error(kLogTarget, "The start-up failure could not be shown: {}", shown.error());
    }
    // A handled failure: said, logged, and the process ends as a failed start, not by abort.
    log_error(kLogTarget, "Failed to initialize app state: {}", in_quotes(app_state.error()));
    instance_guard.reset();
    return EXIT_FAILURE;
  }

  // An apply ends the process inside the call: the log is written out first.
  ui::update::UpdateHooks update_hooks = desktop::update::make_update_hooks(
      {.install_root = std::nullopt, .transfer = {}, .before_exit = [&log_guard] { log_guard.reset(); }});
  int status = EXIT_SUCCESS;
  if (auto ran = ui::shell::run_ui(std::move(*app_state), std::move(*runtime),
                                   std::move(update_hooks));
      !ran) {
    log_error(kLogTarget, "GUI front end failed to start: {}", ran.error());
    status = EXIT_FAILURE;
  }
  instance_guard.reset();
  return status;
}
