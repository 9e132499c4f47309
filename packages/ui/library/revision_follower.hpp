#pragma once

// How a view follows the library's revision without reading the library once per frame while it
// moves fast (a scan raises it with every row and cover it writes): a change is taken at once
// when the last one taken is older than the interval, else at the interval's end, for which one
// frame is asked. Every change is taken in the end; in between the view keeps what it read.
//
// UI thread; plain state, driven by the caller's clock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace tolvane::ui::library {

// A few reads a second at most.
inline constexpr std::chrono::milliseconds kLibraryFollowInterval{250};

class RevisionFollower {
 public:
  using Clock = std::chrono::steady_clock;

  // `taken`: the revision the view has read already, if any.
  explicit RevisionFollower(std::optional<std::uint64_t> taken = std::nullopt) : taken_(taken) {}

  // Whether the view reads the library again now for `revision`: true for a revision not yet
  // taken once the interval since the last one taken has passed (the first, at once). A change
  // held back asks `repaint_after` (when set) for the frame that will take it.
  [[nodiscard]] bool take(std::uint64_t revision, Clock::time_point now,
                          const std::function<void(Clock::duration)>& repaint_after);

  // The next change is taken at once (the view was shown anew).
  void reset() { taken_at_.reset(); }

 private:
  std::optional<std::uint64_t> taken_;
  std::optional<Clock::time_point> taken_at_;
};

}  // namespace tolvane::ui::library
