#include "ui/widgets/popup_menu.hpp"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "ui/menus/menu_events.hpp"
#include "ui/testing/imgui_frames.hpp"

namespace tolvane::ui::widgets {
namespace {

using testing::ImGuiFrames;

std::vector<menus::MenuEntry> page_menu() {
  return {{"reader|7|save", "Save page", true, std::nullopt},
          {"reader|7|bookmark", "Add bookmark", true, std::nullopt},
          {"reader|7|cover", "Set as cover", false, std::nullopt},
          {"reader|7|spread", "Two pages", true, true}};
}

// The popup window of the open menu in the current context; none when no menu is shown.
ImGuiWindow* shown_popup() {
  ImGuiContext& g = *GImGui;
  return g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
}

// The middle of entry `index` of the shown popup.
ImVec2 entry_centre(int index) {
  const ImGuiWindow* popup = shown_popup();
  const float row = ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
  return {popup->WorkRect.Min.x + 10,
          popup->WorkRect.Min.y + row * static_cast<float>(index) + ImGui::GetTextLineHeight() / 2};
}

// A main window and a reader's own window, each with its GUI context; every frame of either ends
// by drawing the menus of its window, as the runner does.
class PopupMenus : public ::testing::Test {
 protected:
  PopupMenus() {
    (void)menus::drain_menu_events();
    for (ImGuiFrames* frames : {&main_, &reader_}) {
      frames->after_windows = [this] { draw_popup_menus([this] { ++wakes_; }); };
    }
  }
  // A frame of the reader's window, after the frame loop's drain; what the drain gave.
  std::vector<std::string> reader_frame(const std::function<void()>& draw = [] {}) {
    std::vector<std::string> drained = menus::drain_menu_events();
    reader_.frame(draw);
    return drained;
  }

  ImGuiFrames main_;
  ImGuiFrames reader_;
  int wakes_ = 0;
};

TEST_F(PopupMenus, AChoiceInAReadersWindowArrivesThroughTheDrainOfTheNextFrame) {
  std::optional<PopupMenu> menu;
  reader_.move_to({100, 120});
  reader_frame([&] { menu = show_native_menu(reader_.context(), page_menu()); });
  ASSERT_TRUE(menu.has_value());
  reader_.make_current();
  ASSERT_NE(shown_popup(), nullptr);
  EXPECT_EQ(shown_popup()->Pos.x, 100);
  EXPECT_EQ(shown_popup()->Pos.y, 120);
  // The main window shows no menu.
  main_.frame([] {});
  EXPECT_EQ(shown_popup(), nullptr);

  reader_.make_current();
  reader_.move_to(entry_centre(1));
  EXPECT_TRUE(reader_frame().empty());
  reader_.press();
  EXPECT_TRUE(reader_frame().empty());
  reader_.release();
  // The frame that draws the choice drains before it: nothing yet.
  EXPECT_TRUE(reader_frame().empty());
  EXPECT_FALSE(menu->is_open());
  EXPECT_EQ(wakes_, 1);
  EXPECT_EQ(reader_frame(), (std::vector<std::string>{"reader|7|bookmark"}));
  EXPECT_EQ(shown_popup(), nullptr);
}

TEST_F(PopupMenus, EscapeAnOutsideClickOrADisabledEntryChooseNothing) {
  enum class Way { kEscape, kOutsideClick, kDisabledEntry, kHandleDropped };
  for (Way way : {Way::kEscape, Way::kOutsideClick, Way::kDisabledEntry, Way::kHandleDropped}) {
    SCOPED_TRACE(static_cast<int>(way));
    wakes_ = 0;
    std::optional<PopupMenu> menu;
    reader_.move_to({50, 50});
    reader_frame([&] { menu = show_native_menu(reader_.context(), page_menu()); });
    reader_frame();
    reader_.make_current();
    switch (way) {
      case Way::kEscape:
        reader_.hold_escape(true);
        reader_frame();
        reader_.hold_escape(false);
        break;
      case Way::kOutsideClick:
        reader_.click({700, 500}, [] {});
        break;
      case Way::kDisabledEntry:
        reader_.click(entry_centre(2), [] {});
        break;
      case Way::kHandleDropped:
        menu.reset();
        break;
    }
    reader_frame();
    reader_frame();
    EXPECT_TRUE(menus::drain_menu_events().empty());
    reader_.make_current();
    // A disabled entry leaves the menu open; every other way closes it.
    EXPECT_EQ(shown_popup() != nullptr, way == Way::kDisabledEntry);
    if (way != Way::kHandleDropped) {
      EXPECT_EQ(menu->is_open(), way == Way::kDisabledEntry);
    }
    // The main window is woken to see the menu gone; a dropped handle's owner knows already.
    EXPECT_EQ(wakes_, way == Way::kEscape || way == Way::kOutsideClick ? 1 : 0);
    menu.reset();
    reader_frame();
    EXPECT_EQ(shown_popup(), nullptr);
  }
}

TEST_F(PopupMenus, AnEmptyListStillGivesAMenuAndNoWindowGivesNone) {
  std::optional<PopupMenu> empty;
  reader_frame([&] { empty = show_native_menu(reader_.context(), {}); });
  EXPECT_TRUE(empty.has_value());
  EXPECT_TRUE(show_native_menu(nullptr, page_menu()) == std::nullopt);
}

}  // namespace
}  // namespace tolvane::ui::widgets
