#include "ui/shell/animated_bool.hpp"

#include <imgui.h>

#include <vector>

#include <gtest/gtest.h>

#include "ui/testing/headless_gui.hpp"

namespace tolvane::ui::shell {
namespace {

// Frames of 50 ms in a GUI context of its own, each asking for the value of one id.
class Animated {
 public:
  float frame(bool value, float duration = 0.2F) {
    float animated = 0;
    gui_.frame([&] {
      ImGui::Begin("sheet");
      animated = animate_bool(ImGui::GetID("open"), value, duration, [this] { ++requests; });
      ImGui::End();
    });
    return animated;
  }

  int requests = 0;

 private:
  testing::HeadlessGui gui_{{400, 300}, 0.05F};
};

TEST(AnimateBool, MovesLinearlyAfterEachChangeAndAsksForFramesMeanwhile) {
  Animated animated;
  EXPECT_EQ(animated.frame(false), 0.0F) << "starts where the bool is";
  EXPECT_EQ(animated.requests, 0);
  std::vector<float> opening;
  for (int i = 0; i < 5; ++i) opening.push_back(animated.frame(true));
  // 50 ms steps over 200 ms.
  ASSERT_EQ(opening.size(), 5u);
  EXPECT_NEAR(opening[0], 0.25F, 1e-4);
  EXPECT_NEAR(opening[1], 0.50F, 1e-4);
  EXPECT_NEAR(opening[2], 0.75F, 1e-4);
  EXPECT_EQ(opening[3], 1.0F);
  EXPECT_EQ(opening[4], 1.0F);
  EXPECT_EQ(animated.requests, 3) << "a frame asked for while moving only";
  // Turned back half-way: it returns from where it is.
  EXPECT_NEAR(animated.frame(false), 0.75F, 1e-4);
  EXPECT_NEAR(animated.frame(true), 1.0F, 1e-4);
  EXPECT_EQ(animated.frame(false, 0.0F), 0.0F) << "no duration jumps";
}

}  // namespace
}  // namespace tolvane::ui::shell
