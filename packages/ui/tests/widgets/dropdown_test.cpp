#include "ui/widgets/dropdown.hpp"

#include <gtest/gtest.h>

#include "ui/menus/dropdown_queue.hpp"
#include "ui/menus/menu_events.hpp"
#include "ui/style/apply_theme_palette.hpp"
#include "ui/testing/imgui_frames.hpp"

namespace tolvane::ui::widgets {
namespace {

using testing::ImGuiFrames;
using Options = std::vector<DropdownOption<std::string>>;

const Options kThemes = {{"light", "Light"}, {"dark", "Dark"}, {"system", "Follow system"},
                         {"sepia", "Sepia"}};

// The frame loop's part: every chosen "dropdown|" id goes into the queue.
void queue_menu_choices() {
  for (std::string& id : menus::drain_menu_events()) {
    if (id.starts_with(menus::kDropdownIdPrefix)) menus::push_dropdown_selection(std::move(id));
  }
}

// Empties the process-wide queue of what a case left for `menu`.
void forget(std::string_view menu, std::size_t options) {
  for (std::size_t i = 0; i < options; ++i) {
    while (menus::take_dropdown_selection(dropdown_entry_id(menu, i))) {
    }
  }
}

class Dropdowns : public ::testing::Test {
 protected:
  Dropdowns() {
    frames_.after_windows = [] { draw_popup_menus({}); };
    (void)menus::drain_menu_events();
  }
  ~Dropdowns() override { forget("ui-theme", 8); }

  // One frame of the dropdown "ui-theme" at (20, 20) with or without the window; its rectangle.
  ImRect draw(std::string& value, const Options& options, bool with_window,
              std::string fallback = "Pick one") {
    ImRect rect;
    queue_menu_choices();
    frames_.frame([&] {
      ImGui::SetCursorScreenPos({20, 20});
      dropdown(with_window ? frames_.context() : nullptr, menu_, "ui-theme", fallback, value,
               options);
      rect = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    });
    return rect;
  }

  // The width the button takes for `label`: its text in the body size (the context's only font,
  // outside a frame), rounded up, and the style's padding.
  static float button_width(std::string_view label) {
    const std::string text = std::string(label) + "  \u25BE";
    const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    const float width = font->CalcTextSizeA(style::TextSizes::kBody, FLT_MAX, 0, text.c_str()).x;
    return IM_FLOOR(width + 0.99999F) + 2 * ImGui::GetStyle().FramePadding.x;
  }

  ImGuiFrames frames_;
  std::optional<PopupMenu> menu_;
};

TEST_F(Dropdowns, OfTwoQueuedChoicesTheLastInOptionOrderWinsAndBothLeave) {
  std::string value = "light";
  menus::push_dropdown_selection(dropdown_entry_id("ui-theme", 3));
  menus::push_dropdown_selection(dropdown_entry_id("ui-theme", 1));
  draw(value, kThemes, true);
  EXPECT_EQ(value, "sepia");
  EXPECT_FALSE(menus::take_dropdown_selection("dropdown|ui-theme|1"));
  EXPECT_FALSE(menus::take_dropdown_selection("dropdown|ui-theme|3"));
}

TEST_F(Dropdowns, TheChosenPositionAppliesToTheOptionsAsTheyAreNow) {
  std::string value = "light";
  menus::push_dropdown_selection(dropdown_entry_id("ui-theme", 0));
  const Options reordered = {{"system", "Follow system"}, {"light", "Light"}, {"dark", "Dark"}};
  draw(value, reordered, true);
  EXPECT_EQ(value, "system");
}

TEST_F(Dropdowns, AnIdQueuedTwiceIsTakenOncePerDraw) {
  std::string value = "light";
  menus::push_dropdown_selection(dropdown_entry_id("ui-theme", 1));
  menus::push_dropdown_selection(dropdown_entry_id("ui-theme", 1));
  draw(value, kThemes, true);
  EXPECT_EQ(value, "dark");
  value = "light";
  draw(value, kThemes, true);
  EXPECT_EQ(value, "dark");
  value = "light";
  draw(value, kThemes, true);
  EXPECT_EQ(value, "light");
}

TEST_F(Dropdowns, NoMatchShowsTheFallbackAndASharedValueMarksBoth) {
  // The check marks of the menu a click on the button opens.
  const auto marks_after_click = [&](std::string& value, const Options& options) {
    menu_.reset();
    const ImRect button = draw(value, options, true);
    frames_.move_to(button.GetCenter());
    draw(value, options, true);
    frames_.press();
    draw(value, options, true);
    frames_.release();
    draw(value, options, true);
    std::vector<std::optional<bool>> marks;
    if (menu_) {
      for (const menus::MenuEntry& entry : menu_->entries()) marks.push_back(entry.check_mark);
    }
    menu_.reset();
    frames_.move_to({700, 500});
    draw(value, options, true);
    return marks;
  };
  std::string value = "high-contrast";
  EXPECT_EQ(draw(value, kThemes, true).GetWidth(), button_width("Pick one"));
  EXPECT_EQ(marks_after_click(value, kThemes),
            (std::vector<std::optional<bool>>{false, false, false, false}));
  value = "dark";
  EXPECT_EQ(draw(value, kThemes, true).GetWidth(), button_width("Dark"));

  const Options shared = {{"light", "Light"}, {"dark", "Dark"}, {"dark", "Night"}};
  EXPECT_EQ(draw(value, shared, true).GetWidth(), button_width("Dark"));
  EXPECT_EQ(marks_after_click(value, shared), (std::vector<std::optional<bool>>{false, true, true}));
}

TEST_F(Dropdowns, AChoiceInTheMenuComesBackInALaterFrameAndDropsTheMenu) {
  std::string value = "light";
  const ImRect button = draw(value, kThemes, true);
  frames_.move_to(button.GetCenter());
  draw(value, kThemes, true);
  frames_.press();
  draw(value, kThemes, true);
  frames_.release();
  draw(value, kThemes, true);
  ASSERT_TRUE(menu_.has_value());
  ASSERT_TRUE(menu_->is_open());
  // The third entry ("Follow system"), in the popup below the pointer.
  frames_.make_current();
  const ImGuiWindow* popup = GImGui->OpenPopupStack.back().Window;
  const float row = ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
  frames_.move_to({popup->WorkRect.Min.x + 10, popup->WorkRect.Min.y + 2 * row + 3});
  draw(value, kThemes, true);
  frames_.press();
  draw(value, kThemes, true);
  frames_.release();
  draw(value, kThemes, true);
  // Chosen at the end of that frame; the next frame's drain queues it and the dropdown takes it.
  EXPECT_EQ(value, "light");
  draw(value, kThemes, true);
  EXPECT_EQ(value, "system");
  EXPECT_FALSE(menu_.has_value());
}

TEST_F(Dropdowns, WithoutAWindowTheComboSetsTheValueInTheFrameOfThePick) {
  std::string value = "light";
  menus::push_dropdown_selection(dropdown_entry_id("ui-theme", 1));
  const ImRect combo = draw(value, kThemes, false);
  // The queued choice is taken all the same.
  EXPECT_EQ(value, "dark");
  frames_.move_to(combo.GetCenter());
  draw(value, kThemes, false);
  frames_.press();
  draw(value, kThemes, false);
  frames_.release();
  draw(value, kThemes, false);
  // The list shows at its place from its second frame on.
  draw(value, kThemes, false);
  frames_.make_current();
  ASSERT_FALSE(GImGui->OpenPopupStack.empty());
  const ImGuiWindow* list = GImGui->OpenPopupStack.back().Window;
  frames_.move_to({list->WorkRect.Min.x + 10, list->WorkRect.Min.y + 3});
  draw(value, kThemes, false);
  frames_.press();
  draw(value, kThemes, false);
  frames_.release();
  draw(value, kThemes, false);
  EXPECT_EQ(value, "light");
  EXPECT_FALSE(menu_.has_value());
}

}  // namespace
}  // namespace tolvane::ui::widgets
