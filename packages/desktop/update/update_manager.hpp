#pragma once

// `UpdateManager`: the self-update framework as the program uses it, for one installation and
// one feed URL: check the feed for a newer full release, download and verify its package into
// the installation's package store, and hand it to the updater process.
//
// Every call blocks (network, disk); any thread. Errors tell the not-installed case apart.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "desktop/update/feed_transfer.hpp"
#include "desktop/update/installation.hpp"
#include "desktop/update/release_feed.hpp"
#include "desktop/update/update_error.hpp"

namespace tolvane::desktop::update {

// The updater's file name, beside the program in every version folder.
inline constexpr std::string_view kUpdaterProgram = "tolvane-updater";

struct UpdateManagerOptions {
  // The installation's root; none: the one the running program belongs to.
  std::optional<std::filesystem::path> install_root;
  TransferOptions transfer;
  // Runs after the updater has started, just before this process ends for it (the log is
  // written out there).
  std::function<void()> before_exit;
};

class UpdateManager {
 public:
  // Finds the installation and checks the feed URL. Not installed, or failed with the text of
  // what is wrong.
  [[nodiscard]] static std::expected<UpdateManager, UpdateError> open(
      std::string feed_url, UpdateManagerOptions options);

  // The newest full release above the installed version; none when the feed has nothing newer.
  [[nodiscard]] std::expected<std::optional<ReleaseRecord>, UpdateError> check_for_updates() const;

  // Downloads the release's package into the package store, verified.
  [[nodiscard]] std::expected<void, UpdateError> download_updates(
      const ReleaseRecord& release) const;

  // Starts the updater for the release's downloaded package, told to wait for this process,
  // then ends this process with exit code 0. Returns only on failure, with its error.
  [[nodiscard]] UpdateError apply_updates_and_restart(const ReleaseRecord& release) const;

  [[nodiscard]] const Installation& installation() const noexcept { return installation_; }
  // Where the release's package is kept once downloaded.
  [[nodiscard]] std::filesystem::path package_path(const ReleaseRecord& release) const {
    return installation_.packages_folder() / release.file_name;
  }

 private:
  UpdateManager(std::string feed_url, UpdateManagerOptions options, Installation installation)
      : feed_url_(std::move(feed_url)),
        options_(std::move(options)),
        installation_(std::move(installation)) {}

  std::string feed_url_;
  UpdateManagerOptions options_;
  Installation installation_;
};

}  // namespace tolvane::desktop::update
