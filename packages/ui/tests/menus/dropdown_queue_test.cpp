#include "ui/menus/dropdown_queue.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tolvane::ui::menus {
namespace {

// The queue is process-wide: each case uses menu names of its own and leaves nothing behind.
TEST(DropdownQueue, TakesTheFirstWholeMatchAndKeepsTheRestInOrder) {
  struct Step {
    const char* push;  // pushed before the take, when not null
    const char* take;
    std::optional<std::string> taken;
  };
  const std::vector<Step> steps{
      {"dropdown|q1|1", "dropdown|q1|3", std::nullopt},
      {"dropdown|q1|3", "dropdown|q1|3", "dropdown|q1|3"},
      // Whole texts only: neither a prefix nor a longer id matches.
      {"dropdown|q1|10", "dropdown|q1|", std::nullopt},
      {nullptr, "dropdown|q1|100", std::nullopt},
      {nullptr, "dropdown|q1|10", "dropdown|q1|10"},
      // An id queued twice is taken once per take.
      {"dropdown|q1|1", "dropdown|q1|1", "dropdown|q1|1"},
      {nullptr, "dropdown|q1|1", "dropdown|q1|1"},
      {nullptr, "dropdown|q1|1", std::nullopt},
      // Bytes compare exactly: another case is another id.
      {"dropdown|Q1|2", "dropdown|q1|2", std::nullopt},
      {nullptr, "dropdown|Q1|2", "dropdown|Q1|2"},
  };
  for (const Step& step : steps) {
    if (step.push != nullptr) push_dropdown_selection(step.push);
    EXPECT_EQ(take_dropdown_selection(step.take), step.taken) << step.take;
  }
}

// A choice for a dropdown that is not drawn (a closed reader's) waits until one of that name
// takes it; ids of other dropdowns around it stay.
TEST(DropdownQueue, AChoiceWaitsForItsDropdownWhileOthersComeAndGo) {
  push_dropdown_selection("dropdown|reader-c7-texture|2");
  for (int i = 0; i < 3; ++i) {
    push_dropdown_selection("dropdown|ui-theme-q2|" + std::to_string(i));
    EXPECT_EQ(take_dropdown_selection("dropdown|ui-theme-q2|" + std::to_string(i)),
              "dropdown|ui-theme-q2|" + std::to_string(i));
  }
  EXPECT_EQ(take_dropdown_selection("dropdown|reader-c7-texture|2"),
            "dropdown|reader-c7-texture|2");
  EXPECT_EQ(take_dropdown_selection("dropdown|reader-c7-texture|2"), std::nullopt);
}

}  // namespace
}  // namespace tolvane::ui::menus
