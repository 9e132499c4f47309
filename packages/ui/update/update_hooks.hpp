#pragma once

// The port between the update prompt and the self-update framework: what one check gives, and
// the two callables the program hands the UI (the framework's side lives in the program).

#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace tolvane::ui::update {

struct UpdateCheckResult {
  // A newer release was downloaded and is now the pending update.
  struct Downloaded {
    std::string version;
    bool operator==(const Downloaded&) const = default;
  };
  // Nothing newer than the installed version (an empty feed included).
  struct NoUpdate {
    bool operator==(const NoUpdate&) const = default;
  };
  // This copy was not installed through the update framework.
  struct NotInstalled {
    bool operator==(const NotInstalled&) const = default;
  };
  // The check or the download failed; the framework's error text.
  struct Failed {
    std::string error;
    bool operator==(const Failed&) const = default;
  };

  std::variant<Downloaded, NoUpdate, NotInstalled, Failed> value;
  bool operator==(const UpdateCheckResult&) const = default;
};

// Shared by every holder; each callable may be called from any thread.
struct UpdateHooks {
  // Checks the feed and downloads a newer release; blocks for the whole network work.
  std::shared_ptr<const std::function<UpdateCheckResult()>> check;
  // Applies the pending release and restarts: on success the process ends inside the call;
  // otherwise it returns the error text.
  std::shared_ptr<const std::function<std::string()>> apply;
};

}  // namespace tolvane::ui::update
