#pragma once

// The self-update framework's error: the not-installed case, told apart from every other
// failure, and a display text.

#include <string>

namespace tolvane::desktop::update {

enum class UpdateErrorKind {
  // This copy of the program was not installed through the framework: it has no installation
  // manifest, or does not run from an installation's versions folder.
  kNotInstalled,
  kFailed,
};

struct UpdateError {
  UpdateErrorKind kind = UpdateErrorKind::kFailed;
  std::string text;

  [[nodiscard]] static UpdateError not_installed(std::string text) {
    return {UpdateErrorKind::kNotInstalled, std::move(text)};
  }
  [[nodiscard]] static UpdateError failed(std::string text) {
    return {UpdateErrorKind::kFailed, std::move(text)};
  }
};

}  // namespace tolvane::desktop::update
