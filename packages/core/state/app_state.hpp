#pragma once

// `AppState`: the service container. Built once at start-up from the loaded settings, it owns
// every service the user interface reaches and is shared by handle between the main thread and
// the runtime's tasks. Beside it: `save_settings` and `open_app_directory`, which act on its
// settings.
//
// Everything in it is fixed after construction but the settings and the Wi-Fi transfer service,
// each behind its own poisoning lock; the services keep their own state. Every repository is a
// handle over the one database connection. Its invariants: the registry asks the password
// service for archive passwords from before any service can open an archive; every copy of the
// reader service shares one set of caches and limits; the source service's thumbnail service
// and the reader service share one decoded-image cache.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/services/batch_upscale_service.hpp"
#include "core/services/bookmark_service.hpp"
#include "core/services/cover_service.hpp"
#include "core/services/password_service.hpp"
#include "core/services/reader_service.hpp"
#include "core/services/source_service.hpp"
#include "core/services/upscale_service.hpp"
#include "core/services/wifi_transfer.hpp"
#include "domain/vfs/vfs_registry.hpp"
#include "persistence/repositories/comic_repository.hpp"
#include "persistence/repositories/reading_session_repository.hpp"
#include "persistence/repositories/series_repository.hpp"
#include "persistence/settings/settings.hpp"
#include "platform/dialogs/file_dialogs.hpp"
#include "platform/threads/poisoning_mutex.hpp"

namespace tolvane::core::state {

inline constexpr std::string_view kAppStateTarget = "tolvane_core::state::app_state";

using SharedSettings = platform::threads::PoisoningMutex<persistence::settings::Settings>;
using SharedWifiTransfer = platform::threads::PoisoningMutex<services::WifiTransferService>;

// What the container reaches outside the library database; the composition root fills it.
struct AppStateEnvironment {
  // Where every read goes and where the password service is installed as the archive-password
  // resolver: `VfsRegistry::global()` in the program.
  std::shared_ptr<domain::vfs::VfsRegistry> registry;
  // The native pickers of the sources page and the batch job dialog.
  std::shared_ptr<platform::dialogs::FileDialogs> dialogs;
  // How the Wi-Fi transfer service finds its local address; unset: the route towards 8.8.8.8:80.
  services::LocalAddressProbe local_address_probe;
};

class AppState {
 public:
  // Opens the library database at `settings.paths.database` and builds every service on it, in
  // an order the invariants above rely on; the password cipher loads the master key only at its
  // first use. The only failure is `Database::open`'s, whose text is returned unchanged: nothing
  // else has been built then and no resolver installed. The upscaler engine is chosen here for
  // the whole run: the Real-CUGAN engine when the model store finds its library, else the no-op
  // engine. Blocks on the database file, creating the thumbnail folder and the model store's
  // search.
  [[nodiscard]] static std::expected<std::shared_ptr<AppState>, std::string> create(
      persistence::settings::Settings settings, AppStateEnvironment environment);

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  [[nodiscard]] const persistence::repositories::ComicRepository& comic_repo() const {
    return comic_repo_;
  }
  // Moves on with every change to the library's rows, whoever made it (`Database::revision`):
  // the views that show those rows load them again when it differs from what they loaded at.
  // Any thread; never blocks.
  [[nodiscard]] std::uint64_t library_revision() const noexcept {
    return comic_repo_.library_revision();
  }
  [[nodiscard]] const std::shared_ptr<services::SourceService>& source_service() const {
    return source_service_;
  }
  [[nodiscard]] const services::ReaderService& reader_service() const { return reader_service_; }
  [[nodiscard]] const services::BookmarkService& bookmark_service() const {
    return bookmark_service_;
  }
  [[nodiscard]] const services::CoverService& cover_service() const { return cover_service_; }
  [[nodiscard]] const persistence::repositories::ReadingSessionRepository& reading_session_repo()
      const {
    return reading_session_repo_;
  }
  [[nodiscard]] const std::shared_ptr<const persistence::repositories::SeriesRepository>&
  series_repo() const {
    return series_repo_;
  }
  [[nodiscard]] SharedWifiTransfer& wifi_transfer() const { return *wifi_transfer_; }
  // The in-memory settings: the only copy the interface changes and `save_settings` writes.
  [[nodiscard]] SharedSettings& settings() const { return settings_; }
  // Over the engine chosen at start-up for the whole run; its result cache and two permits are
  // shared by the reader's pages and every batch run.
  [[nodiscard]] const std::shared_ptr<const services::UpscaleService>& upscale_service() const {
    return upscale_service_;
  }
  [[nodiscard]] const services::BatchUpscaleService& batch_upscale_service() const {
    return batch_upscale_service_;
  }
  [[nodiscard]] const std::shared_ptr<services::PasswordService>& password_service() const {
    return password_service_;
  }
  // The environment's native pickers, shared with the source service; any thread.
  [[nodiscard]] const std::shared_ptr<platform::dialogs::FileDialogs>& file_dialogs() const {
    return file_dialogs_;
  }

 private:
  AppState(persistence::repositories::ComicRepository comic_repo,
           std::shared_ptr<services::SourceService> source_service,
           services::ReaderService reader_service, services::BookmarkService bookmark_service,
           services::CoverService cover_service,
           persistence::repositories::ReadingSessionRepository reading_session_repo,
           std::shared_ptr<const persistence::repositories::SeriesRepository> series_repo,
           std::unique_ptr<SharedWifiTransfer> wifi_transfer,
           persistence::settings::Settings settings,
           std::shared_ptr<const services::UpscaleService> upscale_service,
           services::BatchUpscaleService batch_upscale_service,
           std::shared_ptr<services::PasswordService> password_service,
           std::shared_ptr<platform::dialogs::FileDialogs> file_dialogs);

  persistence::repositories::ComicRepository comic_repo_;
  std::shared_ptr<services::SourceService> source_service_;
  services::ReaderService reader_service_;
  services::BookmarkService bookmark_service_;
  services::CoverService cover_service_;
  persistence::repositories::ReadingSessionRepository reading_session_repo_;
  std::shared_ptr<const persistence::repositories::SeriesRepository> series_repo_;
  std::unique_ptr<SharedWifiTransfer> wifi_transfer_;
  mutable SharedSettings settings_;
  std::shared_ptr<const services::UpscaleService> upscale_service_;
  services::BatchUpscaleService batch_upscale_service_;
  std::shared_ptr<services::PasswordService> password_service_;
  std::shared_ptr<platform::dialogs::FileDialogs> file_dialogs_;
};

// Writes the in-memory settings to the settings file (`settings_path`), holding the settings
// lock while the file is written. "poisoned lock: another task failed inside" when the lock is
// poisoned (nothing is written), else the failure of `Settings::save`. Blocks on the file.
[[nodiscard]] std::expected<void, std::string> save_settings(const AppState& state);

// Shows the folder of the library database in the file manager, creating it first with any
// missing parents; the folder of a bare file name is the working folder. Holds the settings lock
// throughout; does not wait for the file manager. "poisoned lock: another task failed inside",
// "Invalid database path" (an empty path or a root), "Failed to create app directory: {}", or
// the failure of `open_in_explorer`. Blocks on the folder and the program's start.
[[nodiscard]] std::expected<void, std::string> open_app_directory(const AppState& state);

}  // namespace tolvane::core::state
