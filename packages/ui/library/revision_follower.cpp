/*
 * Limits how often a changed revision is reported, by remembering the last one taken and its time.
 */
#include "ui/library/revision_follower.hpp"

namespace tolvane::ui::library {

bool RevisionFollower::take(std::uint64_t revision, Clock::time_point now,
                            const std::function<void(Clock::duration)>& repaint_after) {
  if (taken_ == revision) return false;
  if (taken_at_ && now - *taken_at_ < kLibraryFollowInterval) {
    // Called 100 ms after the last take, this asks for a frame in 150 ms.
    if (repaint_after) repaint_after(*taken_at_ + kLibraryFollowInterval - now);
    return false;
  }
  taken_ = revision;
  taken_at_ = now;
  return true;
}

}  // namespace tolvane::ui::library
