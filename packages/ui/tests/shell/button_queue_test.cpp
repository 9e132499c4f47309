/*
 * Queues button changes with arrived() and checks how take_pass() hands them out, pass by pass.
 * The input comes from event(); passes() drains the queue and writes down what came out, so that a
 * whole run can be compared with a table. The second test calls take_pass() itself, to see that an
 * empty pass does not lose the time of the last press.
 */
#include "ui/shell/internal/button_queue.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tolvane::ui::shell::internal {
namespace {

using namespace std::chrono_literals;
using Clock = ButtonEvent::Clock;

constexpr int kLeft = 0;
constexpr int kRight = 1;
const Clock::time_point kArrived{5s};

// Unless a case passes `arrived_after`, its events share one arrival time, so a gap such as 150 ms
// can then come from the platform times alone.
ButtonEvent event(int button, bool pressed, std::optional<std::uint32_t> platform_time,
                  Clock::duration arrived_after = 0ms) {
  ButtonEvent made;
  made.button = button;
  made.pressed = pressed;
  made.platform_time = platform_time;
  made.arrived = kArrived + arrived_after;
  return made;
}

// Each pass's events as "<button><d|u>[+<ms since the press before>]", and the left button's
// state after it.
struct Pass {
  std::vector<std::string> events;
  bool left_down;
  bool operator==(const Pass&) const = default;
};

std::vector<Pass> passes(ButtonQueue& queue) {
  std::vector<Pass> seen;
  // The loop ends when pending() turns false, so it relies on take_pass() taking something
  // whenever a change is waiting.
  while (queue.pending()) {
    Pass pass{{}, false};
    for (const ButtonEvent& taken : queue.take_pass()) {
      std::string text = std::to_string(taken.button) + (taken.pressed ? "d" : "u");
      // Releases and a button's first press carry no time, so their text ends at the letter.
      if (taken.since_previous_press) {
        text += "+" + std::to_string(taken.since_previous_press->count());
      }
      pass.events.push_back(text);
    }
    // Read after take_pass() and before the next one, so this is the state as of this pass and not
    // of the newest change queued.
    pass.left_down = queue.down(kLeft);
    seen.push_back(pass);
  }
  return seen;
}

TEST(ButtonQueue, EachPassTakesOneChangeOfEachButtonWithTheTimeSinceThePressBefore) {
  struct Case {
    const char* name;
    std::vector<ButtonEvent> arrived;
    std::vector<Pass> passes;
  };
  // The wrapped clock runs from 0xFFFFFF00 to 0x40, which is 256 + 64 = 320 ms in 32-bit unsigned
  // arithmetic. Within a pass the order of arrival is kept: the right button's release at 30 comes
  // before the left's at 40.
  const Case cases[] = {
      {"a double click that arrived in one batch: four passes, the presses 150 ms apart",
       {event(kLeft, true, 1000), event(kLeft, false, 1040), event(kLeft, true, 1150),
        event(kLeft, false, 1190)},
       {{{"0d"}, true}, {{"0u"}, false}, {{"0d+150"}, true}, {{"0u"}, false}}},
      {"two buttons change in one pass; a second change of one waits",
       {event(kLeft, true, 10), event(kRight, true, 12), event(kRight, false, 30),
        event(kLeft, false, 40)},
       {{{"0d", "1d"}, true}, {{"1u", "0u"}, false}}},
      {"the platform's clock wraps between the presses",
       {event(kLeft, true, 0xFFFFFF00U), event(kLeft, false, 0xFFFFFF40U),
        event(kLeft, true, 0x40U)},
       {{{"0d"}, true}, {{"0u"}, false}, {{"0d+320"}, true}}},
      {"without the platform's times, the arrival times",
       {event(kLeft, true, std::nullopt, 0ms), event(kLeft, false, std::nullopt, 50ms),
        event(kLeft, true, std::nullopt, 700ms)},
       {{{"0d"}, true}, {{"0u"}, false}, {{"0d+700"}, true}}},
      {"a button beyond ImGui's goes through and changes none of its buttons",
       {event(7, true, 5), event(7, false, 9)},
       {{{"7d"}, false}, {{"7u"}, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ButtonQueue queue;
    for (const ButtonEvent& arrived : c.arrived) queue.arrived(arrived);
    EXPECT_EQ(passes(queue), c.passes);
  }
}

TEST(ButtonQueue, ThePressBeforeIsKeptAcrossPassesWithNothingToTake) {
  ButtonQueue queue;
  queue.arrived(event(kLeft, true, 100));
  queue.arrived(event(kLeft, false, 150));
  (void)passes(queue);
  EXPECT_TRUE(queue.take_pass().empty());
  queue.arrived(event(kLeft, true, 2100));
  const std::vector<ButtonEvent> taken = queue.take_pass();
  ASSERT_EQ(taken.size(), 1U);
  // Counted from press to press, 2100 - 100, not from the release at 150.
  EXPECT_EQ(taken[0].since_previous_press, 2000ms);
  EXPECT_TRUE(queue.down(kLeft));
}

}  // namespace
}  // namespace tolvane::ui::shell::internal
