#pragma once

// Test support: a prompt handler that plays back scripted answers and records every prompt it
// was asked, for the tests of whatever unlocks archives.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/services/password_prompt_handler.hpp"

namespace tolvane::core::testing {

class ScriptedPromptHandler final : public services::PasswordPromptHandler {
 public:
  // One prompt as it was asked; `error` is absent for `prompt`.
  struct Asked {
    std::string comic_id;
    std::string comic_name;
    std::string context;
    std::optional<std::string> error;
  };

  // Answers the prompts in order; none is a cancel. A prompt beyond the script is cancelled.
  explicit ScriptedPromptHandler(std::vector<std::optional<services::PasswordAnswer>> script)
      : script_(script.begin(), script.end()) {}

  [[nodiscard]] platform::runtime::Task<std::optional<services::PasswordAnswer>> prompt(
      std::string comic_id, std::string comic_name, std::string context) override {
    Asked asked{std::move(comic_id), std::move(comic_name), std::move(context), std::nullopt};
    co_return next(std::move(asked));
  }

  [[nodiscard]] platform::runtime::Task<std::optional<services::PasswordAnswer>> prompt_with_error(
      std::string comic_id, std::string comic_name, std::string context,
      std::string error) override {
    Asked asked{std::move(comic_id), std::move(comic_name), std::move(context),
                std::move(error)};
    co_return next(std::move(asked));
  }

  [[nodiscard]] std::vector<Asked> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::optional<services::PasswordAnswer> next(Asked asked) {
    std::lock_guard lock(mutex_);
    asked_.push_back(std::move(asked));
    if (script_.empty()) return std::nullopt;
    std::optional<services::PasswordAnswer> answer = std::move(script_.front());
    script_.pop_front();
    return answer;
  }

  mutable std::mutex mutex_;
  std::deque<std::optional<services::PasswordAnswer>> script_;
  std::vector<Asked> asked_;
};

}  // namespace tolvane::core::testing
