#include "core/state/app_version.hpp"

#include <atomic>
#include <mutex>

namespace tolvane::core::state {
namespace {

// Published once the text is in place; the text is never freed, so readers keep a valid view.
std::atomic<const std::string*> recorded{nullptr};
std::once_flag recording;

}  // namespace

void set_app_version(std::string_view version) {
  std::call_once(recording, [version] { recorded.store(new std::string(version)); });
}

std::string_view app_version() {
  const std::string* version = recorded.load();
  return version != nullptr ? std::string_view(*version) : kUnrecordedAppVersion;
}

}  // namespace tolvane::core::state
