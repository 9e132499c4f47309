/*
 * Takes one installation through check, download and apply. Opening fixes the installation and the
 * feed URL; the later steps only read them and keep no memory of a release, so the caller carries
 * the record from one step to the next. Each step therefore checks the fields it depends on again.
 * Lower-level failures come back as `UpdateError`, and a successful apply does not come back at
 * all.
 */
#include "desktop/update/update_manager.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "desktop/update/package_install.hpp"
#include "platform/process/spawn.hpp"

namespace tolvane::desktop::update {

namespace fs = std::filesystem;

std::expected<UpdateManager, UpdateError> UpdateManager::open(std::string feed_url,
                                                              UpdateManagerOptions options) {
  // The installation is looked up before the URL is checked, so a copy that is not installed says
  // so even when the feed URL is bad as well. This error is passed on unchanged to keep its kind;
  // the other failures in these methods are `kFailed`.
  auto installation = locate_installation(options.install_root);
  if (!installation) return std::unexpected(std::move(installation.error()));
  if (auto problem = feed_url_problem(feed_url)) {
    return std::unexpected(UpdateError::failed(std::move(*problem)));
  }
  return UpdateManager(std::move(feed_url), std::move(options), std::move(*installation));
}

std::expected<std::optional<ReleaseRecord>, UpdateError> UpdateManager::check_for_updates() const {
  // Parsed before the network is used, since without an installed version there is nothing to
  // compare the feed with.
  const auto installed = SemanticVersion::parse(installation_.manifest.version);
  if (!installed) {
    return std::unexpected(UpdateError::failed(
        fmt::format("installation manifest {} is malformed: bad version \"{}\"",
                    (installation_.root / kManifestFileName).string(),
                    installation_.manifest.version)));
  }
  auto body = fetch_text(release_list_url(feed_url_, installation_.manifest), options_.transfer);
  if (!body) return std::unexpected(UpdateError::failed(std::move(body.error())));
  auto records = parse_release_list(*body);
  if (!records) return std::unexpected(UpdateError::failed(std::move(records.error())));
  auto newest = newest_full_release(*records, *installed);
  if (!newest) return std::unexpected(UpdateError::failed(std::move(newest.error())));
  // An empty optional is a success here: the feed was read and has nothing newer.
  return std::move(*newest);
}

std::expected<void, UpdateError> UpdateManager::download_updates(
    const ReleaseRecord& release) const {
  // The name becomes part of a URL and also names a file in the package store, so one such as
  // "../x" has to be refused before either is built.
  if (auto problem = file_name_problem(release.file_name)) {
    return std::unexpected(UpdateError::failed(
        fmt::format("release {} has {}: \"{}\"", release.version, *problem, release.file_name)));
  }
  if (!release.size) {
    return std::unexpected(
        UpdateError::failed(fmt::format("release {} lists no \"Size\"", release.version)));
  }
  const ExpectedPackage expected{release.file_name, *release.size, release.sha256};
  auto downloaded = download_package(package_url(feed_url_, release.file_name),
                                     installation_.packages_folder(), expected, options_.transfer);
  if (!downloaded) {
    return std::unexpected(UpdateError::failed(
        fmt::format("{}: {}", release.file_name, downloaded.error())));
  }
  return {};
}

UpdateError UpdateManager::apply_updates_and_restart(const ReleaseRecord& release) const {
  // The record may come from a caller that never ran the download, so name and size are checked
  // again before the path is built and `size` is dereferenced.
  if (!release.size || file_name_problem(release.file_name)) {
    return UpdateError::failed(fmt::format("release {} cannot be applied", release.version));
  }
  const fs::path package = package_path(release);
  std::error_code error;
  // With the `error_code` overload a file system failure does not throw; it reads as false and is
  // reported as a missing package.
  if (!fs::is_regular_file(package, error)) {
    return UpdateError::failed(fmt::format("package {} is missing", package.string()));
  }
  const fs::path running = fs::read_symlink("/proc/self/exe", error);
  // The updater is taken from the folder of the running executable: "/a/v1/prog" gives
  // "/a/v1/tolvane-updater".
  const fs::path updater = running.parent_path() / kUpdaterProgram;
  const PackageInstall install{.root = installation_.root,
                               .version = release.version,
                               .package = package,
                               .size = *release.size,
                               .sha256 = release.sha256,
                               .program = installation_.program};
  // The updater gets this process's id so that it can wait for it to end before installing. From a
  // successful start onwards this process has to finish.
  auto started = platform::process::spawn(updater.string(), updater_arguments(install, ::getpid()));
  if (!started) {
    return UpdateError::failed(
        fmt::format("cannot start the updater {}: {}", updater.string(), started.error().message()));
  }
  // Last chance to write anything out, because `_Exit` runs no destructors and flushes no streams.
  // It comes after the start, so a failed start leaves the program running without the callback
  // having run. The test matters: calling an empty `std::function` throws.
  if (options_.before_exit) options_.before_exit();
  std::_Exit(EXIT_SUCCESS);
}

}  // namespace tolvane::desktop::update
