// The keyboard focus: Tab and the arrows move it between the controls drawn, Space and Return
// click the focused one, a pointer press takes it away, a dialog keeps it among its own
// controls, and its frame is the only thing it adds to what is drawn.

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/testing/widget_frames.hpp"
#include "ui/widgets/form_widgets.hpp"
#include "ui/widgets/keyboard_focus.hpp"
#include "ui/widgets/scroll_area.hpp"
#include "ui/widgets/shared_widgets.hpp"

namespace tolvane::ui::widgets {
namespace {

using shell::KeyDown;
using theme::kLightPalette;

constexpr KeyDown kTab{GLFW_KEY_TAB, 0, false};
constexpr KeyDown kShiftTab{GLFW_KEY_TAB, GLFW_MOD_SHIFT, false};
constexpr KeyDown kSpace{GLFW_KEY_SPACE, 0, false};
constexpr KeyDown kReturn{GLFW_KEY_ENTER, 0, false};
constexpr KeyDown kRight{GLFW_KEY_RIGHT, 0, false};
constexpr KeyDown kLeft{GLFW_KEY_LEFT, 0, false};
constexpr KeyDown kUp{GLFW_KEY_UP, 0, false};
constexpr KeyDown kDown{GLFW_KEY_DOWN, 0, false};
constexpr KeyDown kHome{GLFW_KEY_HOME, 0, false};
constexpr KeyDown kEnd{GLFW_KEY_END, 0, false};
constexpr KeyDown kPageUp{GLFW_KEY_PAGE_UP, 0, false};
constexpr KeyDown kPageDown{GLFW_KEY_PAGE_DOWN, 0, false};
constexpr KeyDown kMenu{GLFW_KEY_MENU, 0, false};
constexpr KeyDown kShiftF10{GLFW_KEY_F10, GLFW_MOD_SHIFT, false};

// Frames of `draw` with a focus installed as the window runner installs it.
class FocusFrames {
 public:
  explicit FocusFrames(std::function<void()> draw) : draw_(std::move(draw)) {
    frames_.frames.after_windows = [this] { changed_ = focus_.end_pass(); };
  }

  // One frame that takes `keys`.
  void frame(std::vector<KeyDown> keys = {}) {
    frames_.log.clear();
    const KeyboardFocus::Installed installed(focus_);
    frames_.frames.frame([&] {
      focus_.begin_pass(keys);
      menu_key_ = focus_.menu_key();
      draw_();
    });
  }
  void press_key(KeyDown key) { frame({key}); }

  // The rectangle of the action button `label` in the last frame.
  [[nodiscard]] ImRect button(std::string_view label) const {
    const LoggedItem* item = frames_.log.find(ItemKind::kActionButton, label);
    return item != nullptr ? item->rect : ImRect{};
  }
  // The label of the control (an action button, a text field's hint) the focus frame surrounds in
  // the last frame; empty for none.
  [[nodiscard]] std::string focused() const {
    if (!frames_.log.focus_frame) return {};
    for (const LoggedItem& item : frames_.log.items) {
      if (frames_.log.focus_frame->Contains(item.rect)) return item.text;
    }
    return "?";
  }
  [[nodiscard]] bool held() const { return focus_.held(); }
  // Whether the last frame saw the Menu key or Shift+F10.
  [[nodiscard]] bool menu_key() const { return menu_key_; }
  [[nodiscard]] bool changed() const { return changed_; }
  testing::ImGuiFrames& gui() { return frames_.frames; }

 private:
  testing::WidgetFrames frames_{kLightPalette};
  KeyboardFocus focus_;
  std::function<void()> draw_;
  bool changed_ = false;
  bool menu_key_ = false;
};

// Action buttons at fixed places; their clicks counted by label.
struct Buttons {
  std::map<std::string, int> clicks;
  void draw(std::string_view label, ImVec2 at) {
    ImGui::SetCursorScreenPos(at);
    if (action_button(label, ButtonVariant::kGhost, kLightPalette).clicked) {
      ++clicks[std::string(label)];
    }
  }
};

TEST(KeyboardFocus, TabAndShiftTabFollowTheDrawingOrderRoundAndSpaceOrReturnClickTheFocusedOnly) {
  Buttons buttons;
  FocusFrames frames([&] {
    buttons.draw("One", {20, 20});
    buttons.draw("Two", {200, 20});
    buttons.draw("Three", {20, 200});
  });
  frames.frame();
  EXPECT_EQ(frames.focused(), "");
  EXPECT_FALSE(frames.held());
  // Nothing has the focus: activation keys and arrows do nothing.
  for (const KeyDown key : {kSpace, kReturn, kRight, kDown}) frames.press_key(key);
  EXPECT_TRUE(buttons.clicks.empty());
  EXPECT_EQ(frames.focused(), "");

  const std::vector<std::pair<KeyDown, std::string>> steps = {
      {kTab, "One"},        {kTab, "Two"},        {kTab, "Three"},
      {kTab, "One"},        {kShiftTab, "Three"}, {kShiftTab, "Two"}};
  for (const auto& [key, expected] : steps) {
    frames.press_key(key);
    EXPECT_EQ(frames.focused(), expected);
    EXPECT_TRUE(frames.changed());
  }
  EXPECT_TRUE(frames.held());
  frames.press_key(kSpace);
  frames.press_key(kReturn);
  frames.press_key({GLFW_KEY_KP_ENTER, 0, false});
  // A held key's repeats activate nothing more; Tab with Ctrl is not Tab.
  frames.press_key({GLFW_KEY_SPACE, 0, true});
  frames.press_key({GLFW_KEY_TAB, GLFW_MOD_CONTROL, false});
  EXPECT_EQ(buttons.clicks, (std::map<std::string, int>{{"Two", 3}}));
  EXPECT_EQ(frames.focused(), "Two");
  EXPECT_FALSE(frames.changed());
}

TEST(KeyboardFocus, ALineDrawnFromItsRightEndIsTabbedLeftToRight) {
  // A title bar: its right group drawn first, from the right, then the left group.
  Buttons buttons;
  FocusFrames frames([&] {
    buttons.draw("Close", {600, 20});
    buttons.draw("Settings", {450, 20});
    buttons.draw("Back", {20, 20});
    buttons.draw("Below", {20, 100});
  });
  frames.frame();
  for (const std::string expected : {"Back", "Settings", "Close", "Below", "Back"}) {
    frames.press_key(kTab);
    EXPECT_EQ(frames.focused(), expected);
  }
}

TEST(KeyboardFocus, ArrowsGoToTheNearestControlInTheirDirection) {
  // Two rows of two, and a far one down the right.
  Buttons buttons;
  FocusFrames frames([&] {
    buttons.draw("TopLeft", {20, 20});
    buttons.draw("TopRight", {200, 20});
    buttons.draw("BottomLeft", {20, 100});
    buttons.draw("BottomRight", {200, 100});
    buttons.draw("Far", {600, 400});
  });
  frames.frame();
  frames.press_key(kTab);
  ASSERT_EQ(frames.focused(), "TopLeft");
  const std::vector<std::pair<KeyDown, std::string>> steps = {
      {kRight, "TopRight"},     {kDown, "BottomRight"}, {kLeft, "BottomLeft"},
      {kUp, "TopLeft"},         {kUp, "TopLeft"},       {kLeft, "TopLeft"},
      {kDown, "BottomLeft"},    {kRight, "BottomRight"}, {kRight, "Far"},
      {kDown, "Far"}};
  for (const auto& [key, expected] : steps) {
    frames.press_key(key);
    EXPECT_EQ(frames.focused(), expected);
  }
  EXPECT_TRUE(buttons.clicks.empty());
}

TEST(KeyboardFocus, APointerPressOrTheControlGoingAwayWithItsWindowEndsTheFocus) {
  Buttons buttons;
  bool second_shown = true;
  FocusFrames frames([&] {
    buttons.draw("One", {20, 20});
    if (!second_shown) return;
    ImGui::SetNextWindowPos({0, 300});
    ImGui::SetNextWindowSize({400, 200});
    ImGui::Begin("second");
    buttons.draw("Two", {200, 320});
    ImGui::End();
  });
  frames.frame();
  frames.press_key(kTab);
  ASSERT_EQ(frames.focused(), "One");
  frames.gui().move_to({500, 500});
  frames.gui().press();
  frames.frame();
  frames.gui().release();
  frames.frame();
  EXPECT_EQ(frames.focused(), "");
  EXPECT_FALSE(frames.held());
  // The arrows are the page's again.
  frames.press_key(kRight);
  EXPECT_EQ(frames.focused(), "");

  frames.press_key(kTab);
  frames.press_key(kTab);
  ASSERT_EQ(frames.focused(), "Two");
  second_shown = false;
  frames.frame();
  EXPECT_EQ(frames.focused(), "");
  EXPECT_FALSE(frames.held());
  frames.press_key(kSpace);
  EXPECT_TRUE(buttons.clicks.empty());
}

TEST(KeyboardFocus, ADialogKeepsTheFocusAmongItsControlsAndDisabledOnesAreSkipped) {
  Buttons buttons;
  bool dialog_shown = false;
  FocusFrames frames([&] {
    buttons.draw("Behind", {20, 20});
    if (!dialog_shown) return;
    dialog_window("dialog", {300, 200}, [&] {
      buttons.draw("Keep", {300, 250});
      ImGui::BeginDisabled();
      buttons.draw("Off", {300, 300});
      ImGui::EndDisabled();
      buttons.draw("Leave", {300, 350});
    });
  });
  frames.frame();
  frames.press_key(kTab);
  ASSERT_EQ(frames.focused(), "Behind");
  // Opened (by the focused control, say): the dialog takes the focus.
  dialog_shown = true;
  frames.frame();
  frames.frame();
  EXPECT_EQ(frames.focused(), "Keep");
  for (const std::string expected : {"Leave", "Keep", "Leave"}) {
    frames.press_key(kTab);
    EXPECT_EQ(frames.focused(), expected);
  }
  frames.press_key(kUp);
  EXPECT_EQ(frames.focused(), "Keep");
  frames.press_key(kReturn);
  EXPECT_EQ(buttons.clicks, (std::map<std::string, int>{{"Keep", 1}}));
}

TEST(KeyboardFocus, TabEditsATextFieldItComesToAndLeavesItForTheNextControl) {
  Buttons buttons;
  std::string text;
  bool editing = false;
  FocusFrames frames([&] {
    buttons.draw("One", {20, 20});
    ImGui::SetCursorScreenPos({20, 100});
    ImGui::PushItemWidth(200);
    editing = input_field(text, "Name", false, kLightPalette).has_focus;
    ImGui::PopItemWidth();
    buttons.draw("Two", {20, 200});
  });
  frames.frame();
  frames.press_key(kTab);
  ASSERT_EQ(frames.focused(), "One");
  frames.press_key(kTab);
  frames.frame();
  frames.frame();
  EXPECT_TRUE(editing);
  EXPECT_EQ(frames.focused(), "Name");
  // Typed keys are the field's: Space and the arrows neither click nor move.
  ImGui::GetIO().AddInputCharacter('a');
  frames.press_key(kSpace);
  frames.press_key(kDown);
  EXPECT_EQ(text, "a");
  EXPECT_TRUE(editing);
  EXPECT_TRUE(buttons.clicks.empty());

  frames.press_key(kTab);
  frames.frame();
  EXPECT_FALSE(editing);
  EXPECT_EQ(frames.focused(), "Two");
  frames.press_key(kShiftTab);
  frames.frame();
  frames.frame();
  EXPECT_TRUE(editing);
  EXPECT_EQ(frames.focused(), "Name");
  EXPECT_EQ(text, "a");
}

// The vertices of every draw list of the last frame, in order.
std::vector<std::array<float, 4>> drawn(const testing::ImGuiFrames& gui) {
  gui.make_current();
  std::vector<std::array<float, 4>> vertices;
  for (const ImDrawList* list : testing::ImGuiFrames::draw_lists()) {
    for (const ImDrawVert& vertex : list->VtxBuffer) {
      vertices.push_back({vertex.pos.x, vertex.pos.y, static_cast<float>(vertex.col),
                          vertex.uv.x});
    }
  }
  return vertices;
}

TEST(KeyboardFocus, TheFrameIsTheAccentAroundTheFocusedControlAndNothingElseChanges) {
  Buttons buttons;
  const auto draw = [&] {
    buttons.draw("One", {20, 20});
    buttons.draw("Two", {200, 20});
  };
  // What the frames draw without a focus installed at all.
  std::vector<std::array<float, 4>> bare_frame;
  {
    testing::WidgetFrames bare{kLightPalette};
    bare.frames.frame(draw);
    bare.frames.frame(draw);
    bare_frame = drawn(bare.frames);
  }
  FocusFrames frames(draw);
  frames.frame();
  frames.frame();
  EXPECT_EQ(drawn(frames.gui()), bare_frame);

  frames.press_key(kTab);
  frames.press_key(kTab);
  const ImRect two = frames.button("Two");
  ImRect around = two;
  around.Expand(4);
  const ImU32 accent = testing::packed(kLightPalette.accent);

  bool framed = false;
  bool elsewhere = false;
  for (const ImDrawList* list : testing::ImGuiFrames::draw_lists()) {
    for (const ImDrawVert& vertex : testing::ImGuiFrames::vertices_in(list, accent)) {
      if (around.Contains(vertex.pos) && !two.Contains(vertex.pos)) framed = true;
      if (!around.Contains(vertex.pos)) elsewhere = true;

    }
  }
  EXPECT_TRUE(framed);
  EXPECT_FALSE(elsewhere);
}

TEST(KeyboardFocus, TheMenuKeyAndShiftF10AskForAMenuF10AloneDoesNot) {
  FocusFrames frames([] {});
  const std::vector<std::pair<KeyDown, bool>> cases = {
      {kMenu, true},
      {kShiftF10, true},
      {{GLFW_KEY_F10, 0, false}, false},
      {{GLFW_KEY_MENU, GLFW_MOD_CONTROL, false}, false},
      {{GLFW_KEY_MENU, 0, true}, false},
      {kTab, false}};
  for (const auto& [key, asks] : cases) {
    SCOPED_TRACE(key.key);
    frames.press_key(key);
    EXPECT_EQ(frames.menu_key(), asks);
  }
}

TEST(KeyboardFocus, AListChangingUnderTheFocusKeepsItOnTheNearestRowAndAViewComingBackGetsItBack) {
  Buttons buttons;
  std::vector<std::string> rows = {"Row 0", "Row 1", "Row 2", "Row 3"};
  bool list_shown = true;
  FocusFrames frames([&] {
    if (!list_shown) {
      buttons.draw("Elsewhere", {400, 20});
      return;
    }
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({300, 400});
    ImGui::Begin("list");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      buttons.draw(rows[i], {20, 20 + 50 * static_cast<float>(i)});
    }
    ImGui::End();
  });
  frames.frame();
  frames.press_key(kTab);
  frames.press_key(kTab);
  frames.press_key(kTab);
  ASSERT_EQ(frames.focused(), "Row 2");
  // Row 2 deleted: the row that moved up into its place.
  rows.erase(rows.begin() + 2);
  frames.frame();
  EXPECT_EQ(frames.focused(), "Row 3");
  EXPECT_TRUE(frames.held());
  // A row renamed (a password revealed): the focus stays where it was.
  rows[2] = "Row 3 shown";
  frames.frame();
  EXPECT_EQ(frames.focused(), "Row 3 shown");
  // The last row deleted: its neighbour above.
  rows.pop_back();
  frames.frame();
  EXPECT_EQ(frames.focused(), "Row 1");

  // The whole view gives way to another (a reader) and comes back: the focus with it.
  list_shown = false;
  frames.frame();
  EXPECT_EQ(frames.focused(), "");
  list_shown = true;
  frames.frame();
  EXPECT_EQ(frames.focused(), "Row 1");
  // Not after a pointer press meanwhile.
  list_shown = false;
  frames.frame();
  frames.gui().move_to({500, 500});
  frames.gui().press();
  frames.frame();
  frames.gui().release();
  list_shown = true;
  frames.frame();
  frames.frame();
  EXPECT_EQ(frames.focused(), "");
}

TEST(KeyboardFocus, HomeEndAndThePageKeysMoveTheFocusThroughAScrollArea) {
  Buttons buttons;
  scrolling::ScrollState scroll;
  constexpr int kRows = 30;
  FocusFrames frames([&] {
    buttons.draw("Before", {20, 20});
    ImGui::SetCursorScreenPos({20, 100});
    (void)scroll_area("rows", {300, 400}, scroll, kLightPalette, [&] {
      for (int i = 0; i < kRows; ++i) {
        (void)action_button("Row " + std::to_string(i), ButtonVariant::kGhost, kLightPalette);
      }
    });
  });
  frames.frame();
  frames.frame();
  frames.press_key(kTab);
  ASSERT_EQ(frames.focused(), "Before");
  // Outside the area the keys do nothing.
  frames.press_key(kEnd);
  EXPECT_EQ(frames.focused(), "Before");
  frames.press_key(kTab);
  ASSERT_EQ(frames.focused(), "Row 0");
  const float row_height = frames.button("Row 1").Min.y - frames.button("Row 0").Min.y;
  ASSERT_GT(row_height, 0);
  const auto rows_per_page = static_cast<int>(400 / row_height);

  frames.press_key(kEnd);
  frames.frame();
  frames.frame();
  EXPECT_EQ(frames.focused(), "Row 29");
  EXPECT_EQ(scroll.offset(), scroll.max_offset());
  frames.press_key(kHome);
  frames.frame();
  frames.frame();
  EXPECT_EQ(frames.focused(), "Row 0");
  EXPECT_EQ(scroll.offset(), 0);
  frames.press_key(kPageDown);
  frames.frame();
  frames.frame();
  // The row a height of the area below, give or take the one it falls between.
  const std::string focused = frames.focused();
  ASSERT_TRUE(focused.starts_with("Row "));
  EXPECT_NEAR(std::stoi(focused.substr(4)), rows_per_page, 1);
  EXPECT_GT(scroll.offset(), 0);
  frames.press_key(kPageUp);
  frames.frame();
  frames.frame();
  EXPECT_EQ(frames.focused(), "Row 0");
  // Past the end, the last row.
  for (int i = 0; i < 5; ++i) frames.press_key(kPageDown);
  frames.frame();
  frames.frame();
  EXPECT_EQ(frames.focused(), "Row 29");
}

TEST(KeyboardFocus, AnAreaOfTextTakesTheFocusAndScrollsByTheArrowsAndPageKeys) {
  Buttons buttons;
  scrolling::ScrollState scroll;
  FocusFrames frames([&] {
    buttons.draw("Close", {20, 20});
    ImGui::SetCursorScreenPos({20, 100});
    (void)scroll_area("text", {300, 200}, scroll, kLightPalette, [] { ImGui::Dummy({280, 2000}); });
  });
  frames.frame();
  frames.frame();
  frames.press_key(kTab);
  frames.press_key(kTab);
  ASSERT_TRUE(frames.held());
  ASSERT_EQ(frames.focused(), "?");  // the area, which logs no item
  frames.press_key(kDown);
  EXPECT_EQ(scroll.offset(), kWheelStep);
  frames.press_key(kDown);
  frames.press_key(kUp);
  EXPECT_EQ(scroll.offset(), kWheelStep);
  frames.press_key(kPageDown);
  EXPECT_EQ(scroll.offset(), kWheelStep + 200);
  frames.press_key(kEnd);
  EXPECT_EQ(scroll.offset(), scroll.max_offset());
  frames.press_key(kHome);
  EXPECT_EQ(scroll.offset(), 0);
  frames.press_key(kTab);
  EXPECT_EQ(frames.focused(), "Close");
  EXPECT_EQ(scroll.offset(), 0);
}

TEST(KeyboardFocus, ADialogStartsAtItsFieldOrPrimaryButtonAndReturnInTheFieldPressesThePrimary) {
  Buttons buttons;
  std::string text;
  enum class Shown { kNone, kWithField, kWithoutField } shown = Shown::kNone;
  int confirmed = 0;
  FocusFrames frames([&] {
    buttons.draw("Opener", {20, 20});
    if (shown == Shown::kNone) return;
    dialog_window("dialog", {400, 0}, [&] {
      if (shown == Shown::kWithField) (void)input_field(text, "Name", false, kLightPalette);
      if (dialog_buttons("Cancel", "Save", ButtonVariant::kPrimary, true, kLightPalette).confirm) {
        ++confirmed;
        shown = Shown::kNone;
      }
    });
  });
  frames.frame();
  // Opened with nothing focused (by the pointer, say): a dialog with a field edits it.
  shown = Shown::kWithField;
  for (int i = 0; i < 5; ++i) frames.frame();
  EXPECT_EQ(frames.focused(), "Name");
  EXPECT_TRUE(ImGui::GetIO().WantTextInput);
  ImGui::GetIO().AddInputCharacter('x');
  frames.frame();
  frames.press_key(kReturn);
  frames.frame();
  EXPECT_EQ(confirmed, 1);
  EXPECT_EQ(text, "x");
  EXPECT_EQ(frames.focused(), "");

  // Opened by the focused opener, without a field: the primary button, not Cancel, though
  // Cancel comes first; closed, the focus goes back to the opener.
  frames.press_key(kTab);
  ASSERT_EQ(frames.focused(), "Opener");
  shown = Shown::kWithoutField;
  frames.frame();
  frames.frame();
  EXPECT_EQ(frames.focused(), "Save");
  frames.press_key(kReturn);
  frames.frame();
  EXPECT_EQ(confirmed, 2);
  EXPECT_EQ(frames.focused(), "Opener");

  // Opened by the opener with a field: Return in the field saves and the focus is back.
  shown = Shown::kWithField;
  for (int i = 0; i < 5; ++i) frames.frame();
  EXPECT_EQ(frames.focused(), "Name");
  EXPECT_TRUE(ImGui::GetIO().WantTextInput);
  frames.press_key(kReturn);
  frames.frame();
  EXPECT_EQ(confirmed, 3);
  EXPECT_EQ(frames.focused(), "Opener");
}

}  // namespace
}  // namespace tolvane::ui::widgets
