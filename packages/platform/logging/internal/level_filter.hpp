#pragma once

// The level filter: directives of the form "level" (every target) and "target=level" (that
// target and the targets below it), separated by commas. A target directive matches whole
// "::" segments, so "tolvane" covers "tolvane::perf" but not "tolvane_core"; the longest
// matching target wins, and a later directive beats an earlier one for the same target. A bare
// target means trace for it. A target that no target directive covers takes the bare level, or
// is off when the list has none.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/logging/log.hpp"

namespace tolvane::platform::logging::internal {

class LevelFilter {
 public:
  // Every target at `level`.
  explicit LevelFilter(Level level = Level::Off) : default_(level) {}

  // Nothing when `directives` is not a valid list of directives (empty included).
  [[nodiscard]] static std::optional<LevelFilter> parse(std::string_view directives);

  [[nodiscard]] bool enabled(Level level, std::string_view target) const noexcept;
  // The most verbose level any directive lets through.
  [[nodiscard]] Level max_level() const noexcept;

 private:
  struct Directive {
    std::string target;
    Level level;
  };
  // Longest target first, so the first match is the most specific one.
  std::vector<Directive> directives_;
  Level default_;
};

}  // namespace tolvane::platform::logging::internal
