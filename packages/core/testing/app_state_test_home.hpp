#pragma once

// Test support: a user of their own for the service container: HOME, the XDG folders and the
// runtime folder under a temporary folder, no session bus (the master key lives in a private
// file), and settings whose paths lie there too.

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/state/app_state.hpp"
#include "domain/vfs/vfs_registry.hpp"
#include "infrastructure/vfs/init.hpp"
#include "persistence/settings/settings.hpp"
#include "platform/testing/scoped_env.hpp"
#include "platform/testing/scripted_file_dialogs.hpp"
#include "platform/testing/temp_dir.hpp"

namespace tolvane::core::testing {

class AppStateTestHome {
 public:
  AppStateTestHome() {
    env_.set("HOME", home_.path().string());
    env_.set("XDG_CONFIG_HOME", (home_.path() / "config").string());
    env_.set("XDG_DATA_HOME", (home_.path() / "data").string());
    env_.set("XDG_STATE_HOME", (home_.path() / "state").string());
    env_.set("XDG_RUNTIME_DIR", (home_.path() / "run").string());
    env_.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    infrastructure::vfs::init_vfs(*registry_);
  }

  [[nodiscard]] const std::filesystem::path& home() const { return home_.path(); }
  // The registry of the real providers that every container built here reads through.
  [[nodiscard]] domain::vfs::VfsRegistry& registry() const { return *registry_; }
  [[nodiscard]] std::filesystem::path data_folder() const { return home() / "data" / "tolvane"; }

  // The defaults under this HOME.
  [[nodiscard]] static persistence::settings::Settings default_settings() {
    return persistence::settings::Settings::defaults();
  }

  // The Wi-Fi transfer service of these containers serves on 127.0.0.1, unless a test gives
  // another way of finding its address; the pickers are the scripted ones unless it gives others.
  [[nodiscard]] state::AppStateEnvironment environment(
      services::LocalAddressProbe local_address_probe = {},
      std::shared_ptr<platform::dialogs::FileDialogs> dialogs = nullptr) const {
    if (!local_address_probe) {
      local_address_probe = [] {
        return services::route_local_ipv4({.ipv4 = "127.0.0.1", .port = 9});
      };
    }
    if (!dialogs) dialogs = dialogs_;
    return {registry_, std::move(dialogs), std::move(local_address_probe)};
  }

  // The pickers of the containers built here, unless a test gives others: it scripts the user's
  // answers.
  [[nodiscard]] const std::shared_ptr<platform::testing::ScriptedFileDialogs>& dialogs() const {
    return dialogs_;
  }

  // The container over `settings` and this test's registry; throws when it cannot be built.
  [[nodiscard]] std::shared_ptr<state::AppState> app_state(
      persistence::settings::Settings settings = default_settings(),
      services::LocalAddressProbe local_address_probe = {},
      std::shared_ptr<platform::dialogs::FileDialogs> dialogs = nullptr) const {
    auto created = state::AppState::create(
        std::move(settings), environment(std::move(local_address_probe), std::move(dialogs)));
    if (!created) throw std::runtime_error(created.error());
    return std::move(*created);
  }

 protected:
  platform::testing::ScopedEnv env_;
  platform::testing::TempDir home_;
  std::shared_ptr<domain::vfs::VfsRegistry> registry_ =
      std::make_shared<domain::vfs::VfsRegistry>();
  std::shared_ptr<platform::testing::ScriptedFileDialogs> dialogs_ =
      std::make_shared<platform::testing::ScriptedFileDialogs>();
};

}  // namespace tolvane::core::testing
