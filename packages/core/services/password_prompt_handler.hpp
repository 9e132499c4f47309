#pragma once

// `PasswordPromptHandler`: how the password service asks the user for an archive password. The
// application shell registers one for the window contexts "library" and "reader"; it shows the
// prompt in the window that asked and hands back what the user typed.

#include <optional>
#include <string>

#include "platform/runtime/task.hpp"

namespace tolvane::core::services {

// What the user typed, with the state of the dialog's save-to-library check box when they
// pressed unlock.
struct PasswordAnswer {
  std::string password;
  bool save_to_library = false;
};

// Shared between tasks; implementations must be safe for concurrent use. Each call may wait as
// long as the user takes, so it runs as a task and never blocks a thread.
class PasswordPromptHandler {
 public:
  virtual ~PasswordPromptHandler() = default;

  // 1. Asks for the password of the archive of comic `comic_id`, named `comic_name`, in the window
  // of `context` (for a reader, that comic's). None when the user cancelled or the prompt could
  // not be shown or answered.
  [[nodiscard]] virtual platform::runtime::Task<std::optional<PasswordAnswer>> prompt(
      std::string comic_id, std::string comic_name, std::string context) = 0;

  // 2. The same, showing `error`, the failure of the previous attempt.
  [[nodiscard]] virtual platform::runtime::Task<std::optional<PasswordAnswer>> prompt_with_error(
      std::string comic_id, std::string comic_name, std::string context, std::string error) = 0;
};

}  // namespace tolvane::core::services
