/*
 * Wires the application's services together over one database and acts on the settings they were
 * built from. AppState::create builds the repositories first, then the password service, then the
 * reader, bookmark, source and cover services, and last the upscaling ones. The order carries
 * meaning, because the reader service is handed out both before and after it gains its unlocker.
 * save_settings and open_app_directory work on the finished container, and each takes the settings
 * lock and turns a poisoned one into an error text.
 */
#include "core/state/app_state.hpp"

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/services/image_cache_service.hpp"
#include "core/services/thumbnail_service.hpp"
#include "core/state/settings_file.hpp"
#include "infrastructure/layout/detection.hpp"
#include "infrastructure/layout/spread_layout.hpp"
#include "infrastructure/secrets/build_password_cipher.hpp"
#include "infrastructure/secrets/lazy_password_cipher.hpp"
#include "infrastructure/upscale/model_store.hpp"
#include "infrastructure/upscale/noop_upscaler.hpp"
#include "infrastructure/upscale/realcugan.hpp"
#include "persistence/database/database.hpp"
#include "persistence/repositories/archive_password_repository.hpp"
#include "persistence/repositories/reader_bookmark_repository.hpp"
#include "persistence/repositories/source_repository.hpp"
#include "platform/logging/log.hpp"
#include "platform/process/open_in_explorer.hpp"

namespace tolvane::core::state {
namespace {

using persistence::settings::Settings;
using platform::threads::kPoisonedLockText;
namespace repositories = persistence::repositories;

// The result cache of upscaled pages, in bytes.
constexpr std::uint64_t kUpscaleCacheCapacity = 0x8000000;

// The Real-CUGAN engine when its library is found, else the no-op engine that leaves pages as
// they are.
std::shared_ptr<infrastructure::upscale::Upscaler> choose_upscaler() {
  // The engine has to exist before it can be asked whether it is available. If it is not, this
  // pointer lets go of it on return.
  auto realcugan = std::make_shared<infrastructure::upscale::RealCuganUpscaler>(
      infrastructure::upscale::ModelStore::create());
  if (realcugan->is_available()) {
    platform::logging::log_info(kAppStateTarget, "RealCUGAN GPU backend available");
    return realcugan;
  }
  platform::logging::log_info(kAppStateTarget, "RealCUGAN not available, using no-op upscaler");
  return std::make_shared<infrastructure::upscale::NoopUpscaler>();
}

// The cover of a comic whose archive was unlocked while reading, unless it has one.
platform::runtime::Task<void> cover_unlocked_comic(
    std::shared_ptr<const services::SourceService> service, domain::entities::Comic comic) {
  // Both parameters are taken by value, so the coroutine's frame owns the service handle and the
  // comic while it is suspended. References could outlive what they refer to.
  if (comic.thumbnail_path) co_return;
  co_await service->make_unlocked_cover(std::move(comic), std::nullopt);
}

}  // namespace

// Private, and only moves finished parts into place. Links between services have to be made in
// create, before this runs.
AppState::AppState(repositories::ComicRepository comic_repo,
                   std::shared_ptr<services::SourceService> source_service,
                   services::ReaderService reader_service,
                   services::BookmarkService bookmark_service, services::CoverService cover_service,
                   repositories::ReadingSessionRepository reading_session_repo,
                   std::shared_ptr<const repositories::SeriesRepository> series_repo,
                   std::unique_ptr<SharedWifiTransfer> wifi_transfer, Settings settings,
                   std::shared_ptr<const services::UpscaleService> upscale_service,
                   services::BatchUpscaleService batch_upscale_service,
                   std::shared_ptr<services::PasswordService> password_service,
                   std::shared_ptr<platform::dialogs::FileDialogs> file_dialogs)
    : comic_repo_(std::move(comic_repo)),
      source_service_(std::move(source_service)),
      reader_service_(std::move(reader_service)),
      bookmark_service_(std::move(bookmark_service)),
      cover_service_(std::move(cover_service)),
      reading_session_repo_(std::move(reading_session_repo)),
      series_repo_(std::move(series_repo)),
      wifi_transfer_(std::move(wifi_transfer)),
      settings_(std::move(settings)),
      upscale_service_(std::move(upscale_service)),
      batch_upscale_service_(std::move(batch_upscale_service)),
      password_service_(std::move(password_service)),
      file_dialogs_(std::move(file_dialogs)) {}

std::expected<std::shared_ptr<AppState>, std::string> AppState::create(
    Settings settings, AppStateEnvironment environment) {
  auto database = persistence::database::Database::open(settings.paths.database);
  if (!database) return std::unexpected(std::move(database.error()));

  // One lazy cipher seals the saved archive passwords and the sources' passwords alike, so the
  // master key is loaded once, at the first password read or written.
  auto cipher =
      std::make_shared<infrastructure::secrets::LazyPasswordCipher>(
          infrastructure::secrets::build_password_cipher);
  repositories::ComicRepository comic_repo(*database);
  repositories::SourceRepository source_repo(*database, cipher);
  auto series_repo = std::make_shared<repositories::SqliteSeriesRepository>(*database);

  // Uses the same cipher object as source_repo above; a second LazyPasswordCipher here would load
  // the master key a second time.
  auto password_service = std::make_shared<services::PasswordService>(
      std::make_shared<repositories::SqliteArchivePasswordRepository>(*database, cipher),
      comic_repo, source_repo, *environment.registry);
  // Before anything below can open an archive.
  environment.registry->set_password_resolver(password_service);

  // Made ahead of both its users: the reader service and the source service below are given this
  // same pointer. A separate cache for either would break the sharing that AppState promises.
  auto image_cache = std::make_shared<services::ImageCacheService>();
  // Done before the bookmark and cover services are built, as both are given this same path.
  services::create_thumbnail_folder(settings.paths.thumbnails);
  repositories::ReadingSessionRepository reading_session_repo(*database);
  // An unset probe is not passed on; the default constructor is used instead, which leaves the
  // choice of probe to the Wi-Fi service.
  auto wifi_transfer = environment.local_address_probe
                           ? std::make_unique<SharedWifiTransfer>(environment.local_address_probe)
                           : std::make_unique<SharedWifiTransfer>();

  services::ReaderService reader_service(
      source_repo, std::make_shared<infrastructure::layout::TwoPageSpreadLayout>(),
      std::make_shared<infrastructure::layout::BlankMarginDetector>(),
      services::make_layout_cache(), services::make_page_cache(), image_cache,
      environment.registry);
  // Taken before the unlocker goes in: bookmark pictures never ask for a password.
  services::BookmarkService bookmark_service(repositories::ReaderBookmarkRepository(*database),
                                             reader_service, settings.paths.thumbnails);
  // Has to exist before the reader service gets its unlocker, since the callback there captures
  // this pointer.
  auto source_service = std::make_shared<services::SourceService>(
      source_repo, comic_repo, series_repo, image_cache,
      services::SourceServiceEnvironment{
          .thumbnail_dir = services::default_thumbnail_dir(),
          .dialogs = environment.dialogs,
          .open_folder = platform::process::open_in_explorer_watched,
          .registry = environment.registry,
      });
  // Set before the callback below is installed, so no unlocked cover is requested from a source
  // service that lacks its password service.
  source_service->set_password_service(password_service);
  // A comic unlocked while reading gets the cover a scan would have made.
  reader_service = std::move(reader_service)
                       .with_unlocker(password_service,
                                      [source_service](domain::entities::Comic comic) {
                                        // The lambda is a plain function that starts a coroutine,
                                        // not a coroutine itself: a lambda coroutine would read
                                        // its captures through the closure, which may be gone when
                                        // the task resumes. The captured pointer keeps the source
                                        // service alive as long as the callback. The source
                                        // service is given no reader service here, which could
                                        // close a cycle of owners.
                                        return cover_unlocked_comic(source_service,
                                                                    std::move(comic));
                                      });
  // Built after the reassignment above, so the reader service it receives has the unlocker, unlike
  // the one given to the bookmark service.
  services::CoverService cover_service(comic_repo, reader_service, settings.paths.thumbnails);

  // The capacity 0x8000000 is 134,217,728 bytes, or 128 MiB. The batch service takes this same
  // pointer, so its runs draw on the same cache and do not add a second one.
  auto upscale_service =
      std::make_shared<const services::UpscaleService>(choose_upscaler(), kUpscaleCacheCapacity);
  services::BatchUpscaleService batch_upscale_service(upscale_service);

  // The constructor is private, so std::make_shared could not call it. The settings and the
  // dialogs are moved only now because the steps above still read them.
  return std::shared_ptr<AppState>(new AppState(
      std::move(comic_repo), std::move(source_service), std::move(reader_service),
      std::move(bookmark_service), std::move(cover_service), std::move(reading_session_repo),
      std::move(series_repo), std::move(wifi_transfer), std::move(settings),
      std::move(upscale_service), std::move(batch_upscale_service), std::move(password_service),
      std::move(environment.dialogs)));
}

std::expected<void, std::string> save_settings(const AppState& state) {
  // Worked out before the lock is taken, so the folder lookup does not hold up other users of the
  // settings.
  const std::filesystem::path path = settings_path();
  auto settings = state.settings().lock();
  if (!settings) return std::unexpected(std::string(kPoisonedLockText));
  // `*settings` is the lock's guard and the arrow goes through it to the settings. The guard lives
  // until the function returns, so no other holder can change them during the write.
  return (*settings)->save(path.native());
}

std::expected<void, std::string> open_app_directory(const AppState& state) {
  auto settings = state.settings().lock();
  if (!settings) return std::unexpected(std::string(kPoisonedLockText));
  const std::filesystem::path database((*settings)->paths.database);
  // "library.db" and "/data/library.db" both pass; "" and "/" have no relative part and are
  // refused.
  if (!database.has_relative_path()) return std::unexpected("Invalid database path");
  std::filesystem::path folder = database.parent_path();
  // A bare "library.db" has an empty parent path, which names no folder that could be created or
  // shown.
  if (folder.empty()) folder = ".";
  std::error_code error;
  // exists also gives false when the check itself fails. That case goes on to create_directories,
  // which sets `error` afresh, so the message tells of the creation and not of the check.
  if (!std::filesystem::exists(folder, error)) {
    std::filesystem::create_directories(folder, error);
    // Tests the error and not the returned bool, which is also false when the folder has appeared
    // in the meantime.
    if (error) return std::unexpected("Failed to create app directory: " + error.message());
  }
  if (auto opened = platform::process::open_in_explorer(folder.native()); !opened) {
    return std::unexpected(opened.error().message());
  }
  return {};
}

}  // namespace tolvane::core::state
