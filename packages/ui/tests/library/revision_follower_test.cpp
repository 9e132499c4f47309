#include "ui/library/revision_follower.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace tolvane::ui::library {
namespace {

using namespace std::chrono_literals;
using Clock = RevisionFollower::Clock;

class RevisionFollowerTest : public ::testing::Test {
 protected:
  bool take(std::uint64_t revision, Clock::duration at) {
    return follower_.take(revision, start_ + at, [&](Clock::duration delay) {
      asked_.push_back(at + delay);
    });
  }

  RevisionFollower follower_{0};
  Clock::time_point start_ = Clock::time_point() + 1h;
  // When the frames held-back changes asked for are due, from the start.
  std::vector<Clock::duration> asked_;
};

TEST_F(RevisionFollowerTest, AChangeAfterAQuietSpellIsTakenAtOnce) {
  EXPECT_FALSE(take(0, 0ms)) << "the revision read already";
  EXPECT_TRUE(take(1, 0ms));
  EXPECT_FALSE(take(1, 10ms)) << "nothing new";
  EXPECT_TRUE(take(2, kLibraryFollowInterval + 10ms));
  EXPECT_TRUE(asked_.empty());
}

// A scan raising the revision every few milliseconds: a read per interval, and the last change
// read at the end with the frame asked for it, though no other frame comes.
TEST_F(RevisionFollowerTest, ChangesInQuickSuccessionAreTakenOncePerIntervalAndTheLastOneAtItsEnd) {
  int reads = 0;
  std::uint64_t revision = 0;
  for (Clock::duration at = 0ms; at < 1000ms; at += 5ms) {
    if (take(++revision, at)) ++reads;
  }
  EXPECT_EQ(reads, 4);
  ASSERT_FALSE(asked_.empty());
  const Clock::duration due = asked_.back();
  EXPECT_EQ(due, 1000ms) << "the frame asked for is at the interval's end";
  EXPECT_TRUE(take(revision, due)) << "the last change is taken then";
}

TEST_F(RevisionFollowerTest, WithoutARevisionReadTheFirstOneIsTaken) {
  RevisionFollower fresh;
  EXPECT_TRUE(fresh.take(0, start_, {}));
  EXPECT_FALSE(fresh.take(0, start_ + 1s, {}));
}

}  // namespace
}  // namespace tolvane::ui::library
