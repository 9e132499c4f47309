/*
 * Carries a self-update from the feed check to the restart. The check opens an `UpdateManager` on
 * the feed URL, looks for a newer release, downloads its package and leaves the record in a
 * process-wide slot. The apply step takes the record out of that slot and gives it to a newly
 * opened manager, so it can succeed only after a check has stored a release. Hook arguments are
 * handled apart from this, by ending the process.
 */
#include "desktop/update/self_update.hpp"

#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "platform/logging/log.hpp"
#include "platform/machine/build_architecture.hpp"

namespace tolvane::desktop::update {
namespace {

using platform::logging::log_error;
using platform::logging::log_info;
using platform::logging::log_warn;

constexpr std::string_view kLogTarget = "tolvane_desktop::updater";
constexpr std::string_view kBuiltInFeedBase = TOLVANE_UPDATE_BASE;
constexpr std::string_view kHookPrefix = "--update-hook=";
constexpr std::string_view kHooks[] = {"install", "update", "obsolete", "uninstall"};
constexpr std::string_view kNoPendingUpdate = "no pending update";

// The not-installed case drops its text, as its result has no place for one; callers log the text
// before they map the error.
CheckOutcome mapped(const UpdateError& error) {
  if (error.kind == UpdateErrorKind::kNotInstalled) return {UpdateCheckResult::NotInstalled{}};
  return {UpdateCheckResult::Failed{error.text}};
}

}  // namespace

void handle_update_hooks(int argc, const char* const* argv) {
  if (argc < 2 || argv[1] == nullptr) return;
  const std::string_view argument = argv[1];
  if (!argument.starts_with(kHookPrefix)) return;
  const std::string_view hook = argument.substr(kHookPrefix.size());
  for (const std::string_view known : kHooks) {
    // `_Exit` runs no destructors and no `atexit` handlers. An unknown name, as in
    // "--update-hook=other", matches nothing and lets the program start normally.
    if (hook == known) std::_Exit(EXIT_SUCCESS);
  }
}

std::string update_feed_url() {
  const char* value = std::getenv("TOLVANE_UPDATE_URL");
  const std::string base = value != nullptr ? std::string(value) : std::string(kBuiltInFeedBase);
  return fmt::format("{}/linux/{}", base, platform::machine::build_architecture());
}

CheckOutcome check_and_download_update(const UpdateManagerOptions& options) {
  const std::string feed_url = update_feed_url();
  log_info(kLogTarget, "checking for updates at {}", feed_url);
  auto manager = UpdateManager::open(feed_url, options);
  if (!manager) {
    log_warn(kLogTarget, "cannot create the update manager: {}", manager.error().text);
    return mapped(manager.error());
  }
  auto found = manager->check_for_updates();
  if (!found) {
    log_warn(kLogTarget, "check failed: {}", found.error().text);
    return mapped(found.error());
  }
  if (!*found) {
    log_info(kLogTarget, "no update available");
    return {UpdateCheckResult::NoUpdate{}};
  }
  // A reference into `found`, not a copy: the record must stay whole until the last log line has
  // read its version, and is moved out only in the return.
  ReleaseRecord& release = **found;
  log_info(kLogTarget, "update available: {}, downloading", release.version);
  if (auto downloaded = manager->download_updates(release); !downloaded) {
    log_warn(kLogTarget, "download failed for {}: {}", release.version, downloaded.error().text);
    return mapped(downloaded.error());
  }
  log_info(kLogTarget, "download complete: {}", release.version);
  return {std::move(release)};
}

void PendingUpdate::store(ReleaseRecord record) {
  std::lock_guard lock(mutex_);
  record_ = std::move(record);
}

// `std::exchange` empties the slot. Moving out of `record_` alone would leave the optional engaged
// with a moved-from record, and a second `take` would return that instead of none.
std::optional<ReleaseRecord> PendingUpdate::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(record_, std::nullopt);
}

PendingUpdate& pending_update() {
  static PendingUpdate slot;
  return slot;
}

void store_pending_update(ReleaseRecord record) {
  log_info(kLogTarget, "storing pending update: {}", record.version);
  pending_update().store(std::move(record));
}

UpdateCheckResult run_update_check_hook(const UpdateManagerOptions& options) {
  CheckOutcome outcome = check_and_download_update(options);
  return std::visit(
      [](auto&& value) -> UpdateCheckResult {
        using Value = std::decay_t<decltype(value)>;
        // Only a downloaded record needs translating: it goes into the pending slot and the UI
        // gets just its version. The other alternatives are already parts of `UpdateCheckResult`
        // and pass through.
        if constexpr (std::is_same_v<Value, ReleaseRecord>) {
          // Copied first, because the next line moves the whole record away.
          std::string version = value.version;
          store_pending_update(std::move(value));
          return {UpdateCheckResult::Downloaded{std::move(version)}};
        } else {
          return {std::move(value)};
        }
      },
      std::move(outcome.value));
}

std::string apply_update_and_restart(const UpdateManagerOptions& options) {
  // Taking the record before any other work means that of two simultaneous calls only one gets it;
  // the other reports that nothing is pending.
  std::optional<ReleaseRecord> release = pending_update().take();
  if (!release) {
    log_error(kLogTarget, "{}", kNoPendingUpdate);
    return std::string(kNoPendingUpdate);
  }
  log_info(kLogTarget, "applying update {} and restarting", release->version);
  auto manager = UpdateManager::open(update_feed_url(), options);
  if (!manager) return manager.error().text;
  // Reached as a return only on failure, since a successful apply ends the process inside this
  // call.
  return manager->apply_updates_and_restart(*release).text;
}

UpdateHooks make_update_hooks(UpdateManagerOptions options) {
  // Both closures share one constant copy of the options, which lives as long as either hook does,
  // whatever happens to the caller's own.
  auto shared = std::make_shared<const UpdateManagerOptions>(std::move(options));
  return UpdateHooks{
      .check = std::make_shared<const std::function<UpdateCheckResult()>>(
          [shared] { return run_update_check_hook(*shared); }),
      .apply = std::make_shared<const std::function<std::string()>>(
          [shared] { return apply_update_and_restart(*shared); }),
  };
}

}  // namespace tolvane::desktop::update
