#pragma once

// `UpdatePrompt`: the UI side of self-update. Creating it starts the first check; each check
// runs the check hook on a detached "update-check" thread of its own, whose result comes back
// over a channel that `poll` drains. The settings page reads `status` and offers the restart.
//
// UI thread only, except what the check threads hold: their copies of the result sender, the
// hooks and the repaint request. At most one check of a prompt runs at a time: a new one starts
// only once the last result has been polled.

#include <functional>
#include <string>
#include <utility>
#include <variant>

#include "platform/runtime/channel.hpp"
#include "ui/update/update_hooks.hpp"

namespace tolvane::ui::update {

struct UpdateStatus {
  // Nothing to report: before the first check, after a check thread failed to start.
  struct Idle {
    bool operator==(const Idle&) const = default;
  };
  // A check was started and its result not yet polled.
  struct Checking {
    bool operator==(const Checking&) const = default;
  };
  struct UpToDate {
    bool operator==(const UpToDate&) const = default;
  };
  // A newer release is downloaded and pending; a restart applies it.
  struct Ready {
    std::string version;
    bool operator==(const Ready&) const = default;
  };
  // The last check failed; the framework's error text.
  struct Failed {
    std::string error;
    bool operator==(const Failed&) const = default;
  };

  // The last check found this copy not installed for updates, so it cannot be updated.
  struct NotInstalled {
    bool operator==(const NotInstalled&) const = default;
  };
  std::variant<Idle, Checking, UpToDate, Ready, Failed, NotInstalled> value;
  bool operator==(const UpdateStatus&) const = default;
};

// Asks the GUI for a frame; any thread (a request after the window has closed does nothing).
using RepaintRequest = std::function<void()>;

class UpdatePrompt {
 public:
  // Starts the first check at once.
  UpdatePrompt(UpdateHooks hooks, const RepaintRequest& repaint);

  // Starts a check unless one is running (status `Checking`). A thread that cannot be started
  // is logged as "Failed to spawn update check: {}" and leaves the status `Idle`.
  void start_check(const RepaintRequest& repaint);
  // Takes every result waiting, without waiting; the last one sets the status.
  void poll();
  [[nodiscard]] const UpdateStatus& status() const noexcept { return status_; }
  // Runs the apply hook on this thread: on success the process ends in it; a failure is logged
  // as "Failed to apply update: {}" and the status stays as it was.
  void apply_and_restart();

 private:
  using ResultChannel = std::pair<platform::runtime::ChannelSender<UpdateCheckResult>,
                                  platform::runtime::ChannelReceiver<UpdateCheckResult>>;
  UpdatePrompt(UpdateHooks hooks, const RepaintRequest& repaint, ResultChannel channel);

  platform::runtime::ChannelSender<UpdateCheckResult> result_tx_;
  platform::runtime::ChannelReceiver<UpdateCheckResult> result_rx_;
  UpdateStatus status_;
  UpdateHooks hooks_;
};

}  // namespace tolvane::ui::update
