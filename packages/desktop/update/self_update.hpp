#pragma once

// The program's side of self-update: the hook arguments handled first thing at start-up, the
// feed URL, the check-and-download step with its process-wide pending release, the apply step,
// and the two hooks the UI is given. Events go under "tolvane_desktop::updater".

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/update/release_feed.hpp"
#include "desktop/update/update_manager.hpp"
#include "ui/update/update_hooks.hpp"

namespace tolvane::desktop::update {

using ui::update::UpdateCheckResult;
using ui::update::UpdateHooks;

// Ends the process with exit code 0, before anything is logged, when it was started for one of
// the framework's hooks ("--update-hook=install", "update", "obsolete" or "uninstall" as the
// first argument); returns otherwise.
void handle_update_hooks(int argc, const char* const* argv);

// `TOLVANE_UPDATE_URL` unchanged when it is set (an empty value included), else the built-in
// base (the build setting TOLVANE_UPDATE_BASE); then "/linux/" and the build's architecture. Read anew on every call.
[[nodiscard]] std::string update_feed_url();

// One check: a `Downloaded` record, `NoUpdate`, `NotInstalled` or `Failed` with its text.
struct CheckOutcome {
  std::variant<ReleaseRecord, UpdateCheckResult::NoUpdate, UpdateCheckResult::NotInstalled,
               UpdateCheckResult::Failed>
      value;
};
[[nodiscard]] CheckOutcome check_and_download_update(const UpdateManagerOptions& options);

// The process-wide pending release. Thread-safe; the lock is held only to move a record.
class PendingUpdate {
 public:
  // Replaces the held record, if any.
  void store(ReleaseRecord record);
  [[nodiscard]] std::optional<ReleaseRecord> take();

 private:
  std::mutex mutex_;
  std::optional<ReleaseRecord> record_;
};
[[nodiscard]] PendingUpdate& pending_update();

void store_pending_update(ReleaseRecord record);

[[nodiscard]] UpdateCheckResult run_update_check_hook(const UpdateManagerOptions& options);

// Applies the pending release and ends the process; returns only the error text ("no pending
// update" when nothing is pending; the taken record is discarded on any failure).
[[nodiscard]] std::string apply_update_and_restart(const UpdateManagerOptions& options);

// `check` bound to `run_update_check_hook`, `apply` to `apply_update_and_restart`, both with
// `options`.
[[nodiscard]] UpdateHooks make_update_hooks(UpdateManagerOptions options);

}  // namespace tolvane::desktop::update
