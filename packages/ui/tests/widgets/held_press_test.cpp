// Every pressable widget answers a press held over frames as a hand holds it, with a little
// movement, exactly once; a press carried off the widget and released there does nothing.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/testing/widget_frames.hpp"
#include "ui/widgets/form_widgets.hpp"
#include "ui/widgets/row_layout.hpp"
#include "ui/widgets/shared_widgets.hpp"
#include "ui/widgets/window_controls.hpp"

namespace tolvane::ui::widgets {
namespace {

using theme::kDarkPalette;

// One widget drawn at (100, 100): whether it clicked in the frame; where the item log finds it.
struct Widget {
  std::string name;
  std::function<bool()> draw;
  ItemKind kind;
  std::string text;
};

std::vector<Widget> widgets_under_test() {
  const auto& p = kDarkPalette;
  return {
      {"icon button", [&p] { return icon_button("plus", "Add", p).clicked; },
       ItemKind::kIconButton, "Add"},
      {"icon button of a kept id",
       [&p] { return icon_button(icon_button_id("x", "Close"), "x", "Close", p).clicked; },
       ItemKind::kIconButton, "Close"},
      {"restore button", [&p] { return window_control_buttons(p, true).clicked; },
       ItemKind::kIconButton, "Maximize"},
      {"action button", [&p] { return action_button("Save", ButtonVariant::kPrimary, p).clicked; },
       ItemKind::kActionButton, "Save"},
      {"dialog confirm",
       [&p] { return dialog_buttons("Cancel", "Unlock", ButtonVariant::kPrimary, true, p).confirm; },
       ItemKind::kActionButton, "Unlock"},
      {"dialog cancel",
       [&p] { return dialog_buttons("Cancel", "Unlock", ButtonVariant::kPrimary, true, p).cancel; },
       ItemKind::kActionButton, "Cancel"},
  };
}

// Frames of the button held at 60 a second for holds of 0, 60, 150 and 400 ms.
constexpr int kHeldFrames[] = {0, 4, 9, 24};

TEST(HeldPress, EveryPressableWidgetClicksOnceAfterAHoldWithA2PixelMoveAndNeverOffIt) {
  for (const Widget& widget : widgets_under_test()) {
    for (const int held : kHeldFrames) {
      SCOPED_TRACE(widget.name + ", frames held " + std::to_string(held));
      testing::WidgetFrames frames;
      testing::ImGuiFrames& gui = frames.frames;
      int clicks = 0;
      const auto draw = [&] {
        ImGui::SetCursorScreenPos({100, 100});
        if (widget.draw()) ++clicks;
      };
      gui.frame(draw);
      const LoggedItem* item = frames.log.find(widget.kind, widget.text);
      ASSERT_NE(item, nullptr);
      const ImRect rect = item->rect;
      const ImVec2 at = rect.GetCenter();
      const auto press_and_hold = [&](ImVec2 moved_to) {
        gui.move_to(at);
        gui.frame(draw);
        gui.press();
        gui.frame(draw);
        for (int i = 0; i < held; ++i) {
          if (i == held / 2) gui.move_to(moved_to);
          gui.frame(draw);
        }
        gui.move_to(moved_to);
        gui.frame(draw);
        gui.release();
        gui.frame(draw);
        gui.frame(draw);
      };
      press_and_hold({at.x + 2, at.y - 1});
      EXPECT_EQ(clicks, 1);
      clicks = 0;
      press_and_hold({at.x, rect.Max.y + 40});
      EXPECT_EQ(clicks, 0);
    }
  }
}

}  // namespace
}  // namespace tolvane::ui::widgets
