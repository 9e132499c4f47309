#include "ui/shell/internal/scroll_smoothing.hpp"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

namespace tolvane::ui::shell::internal {
namespace {

using namespace std::chrono_literals;
using Clock = ScrollSmoothing::Clock;

const Clock::time_point kStart{1s};

// The deltas of passes at the given times after `kStart`.
std::vector<float> takes(ScrollSmoothing& scroll, std::initializer_list<Clock::duration> at) {
  std::vector<float> deltas;
  for (const auto offset : at) deltas.push_back(scroll.take(kStart + offset));
  return deltas;
}

float sum(const std::vector<float>& deltas) {
  float total = 0;
  for (const float delta : deltas) total += delta;
  return total;
}

TEST(ScrollSmoothing, ANotchIsHandedOutOverATenthOfASecondWithAtLeastTenPointsAPass) {
  // Passes at the monitor's pace: ten points each, from the pass right after the notch on.
  ScrollSmoothing fast;
  fast.notches_arrived(1, kStart);
  const auto paced = takes(fast, {1ms, 17ms, 33ms, 50ms, 67ms, 83ms, 100ms});
  EXPECT_EQ(paced, (std::vector<float>{10, 10, 10, 10, 10, 0, 0}));
  EXPECT_FALSE(fast.pending());

  // Slow passes share what is left by the time since the last one, all of it by the due time.
  ScrollSmoothing slow;
  slow.notches_arrived(1, kStart);
  const auto spread = takes(slow, {1ms, 51ms, 101ms});
  EXPECT_FLOAT_EQ(spread[0], 10.0F);
  EXPECT_NEAR(spread[1], 40.0F * 50 / 99, 1e-3F);
  EXPECT_NEAR(sum(spread), 50.0F, 1e-3F);
  EXPECT_FALSE(slow.pending());
}

TEST(ScrollSmoothing, NotchesAddUpAndTowardTheUserIsNegative) {
  ScrollSmoothing scroll;
  scroll.notches_arrived(-1, kStart);
  scroll.notches_arrived(-1, kStart + 20ms);
  // The latest notch moves the due time; a late pass takes all that is left.
  const auto deltas = takes(scroll, {10ms, 60ms, 500ms});
  EXPECT_LE(deltas[0], -10.0F);
  EXPECT_LT(deltas[1], 0.0F);
  EXPECT_LT(deltas[2], 0.0F);
  EXPECT_NEAR(sum(deltas), -100.0F, 1e-3F);
  EXPECT_EQ(scroll.take(kStart + 600ms), 0.0F);

  // Little left: the floor hands out what remains, not more.
  scroll.notches_arrived(0.1, kStart + 1s);
  EXPECT_FLOAT_EQ(scroll.take(kStart + 1s + 1ms), 5.0F);
  EXPECT_FALSE(scroll.pending());
}

}  // namespace
}  // namespace tolvane::ui::shell::internal
