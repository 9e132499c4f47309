/*
 * Installs an ItemLog, draws a page of widgets and compares what was recorded: an item with kind,
 * text, state and rectangle for each widget that takes input, and the texts that were painted. The
 * installed log belongs to the drawing thread, and the widgets are called the same way with or
 * without it. A test therefore installs the log, draws, and installs nullptr again before it reads
 * the result or draws unrecorded.
 */
#include "ui/widgets/item_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ui/testing/fake_platform_window.hpp"
#include "ui/testing/fake_texture_context.hpp"
#include "ui/testing/imgui_frames.hpp"
#include "ui/widgets/dropdown.hpp"
#include "ui/widgets/form_widgets.hpp"
#include "ui/widgets/shared_widgets.hpp"
#include "ui/widgets/widget_scope.hpp"
#include "ui/widgets/window_controls.hpp"

namespace tolvane::ui::widgets {
namespace {

using theme::kDarkPalette;

// An item without its rectangle, so that the list can be compared whole while positions are
// checked on their own.
struct Seen {
  ItemKind kind;
  std::string text;
  bool enabled;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> seen(const ItemLog& log) {
  std::vector<Seen> all;
  for (const LoggedItem& item : log.items) all.push_back({item.kind, item.text, item.enabled});
  return all;
}

class ItemLogTest : public ::testing::Test {
 protected:
  // One of each widget that takes input, a disabled one among them, and a plain label.
  void draw_page() {
    // The order of the calls is the order the items are expected in, each widget below the one
    // before; a change here changes the lists in the tests.
    frames_.frame([&] {
      action_button("Save", ButtonVariant::kPrimary, kDarkPalette);
      ImGui::BeginDisabled();
      action_button("Next", ButtonVariant::kPrimary, kDarkPalette);
      ImGui::EndDisabled();
      icon_button("x", "Delete", kDarkPalette);
      window_control_buttons(kDarkPalette, true);
      muted_label("Three comics", kDarkPalette);
      input_field(name_, "Comic name", false, kDarkPalette);
      checkbox_row(remember_, "Remember me", kDarkPalette);
      switch_toggle(on_, kDarkPalette);
      dropdown(nullptr, menu_, "theme", "Theme", theme_, kThemes);
    });
  }

  testing::ImGuiFrames frames_;
  testing::FakeTextureContext textures_;
  testing::FakePlatformWindow window_;
  WidgetResources resources_;
  WidgetScope scope_{resources_, textures_, window_};
  std::string name_;
  bool remember_ = false;
  bool on_ = true;
  // Picks the option labelled "Light"; the dropdown is logged with that label, not with "Theme".
  std::string theme_ = "light";
  std::optional<PopupMenu> menu_;
  inline static const std::vector<DropdownOption<std::string>> kThemes = {{"dark", "Dark"},
                                                                         {"light", "Light"}};
};

TEST_F(ItemLogTest, EveryWidgetThatTakesInputIsLoggedWithItsTextAndState) {
  ItemLog log;
  ASSERT_EQ(install_item_log(&log), nullptr);
  draw_page();
  // The log is a local of the test, so the thread must not keep pointing at it after the test
  // ends.
  install_item_log(nullptr);
  EXPECT_EQ(seen(log), (std::vector<Seen>{
                           {ItemKind::kActionButton, "Save", true},
                           {ItemKind::kActionButton, "Next", false},
                           {ItemKind::kIconButton, "Delete", true},
                           {ItemKind::kIconButton, "Maximize", true},
                           {ItemKind::kTextField, "Comic name", true},
                           {ItemKind::kCheckbox, "Remember me", true},
                           {ItemKind::kSwitch, "", true},
                           {ItemKind::kDropdown, "Light", true},
                       }));
  // Texts and items overlap only in part: the muted label is painted but takes no input, while the
  // icon buttons and the text field are items that add no painted text.
  EXPECT_EQ(log.painted_texts(),
            (std::vector<std::string>{"Save", "Next", "Three comics", "Remember me", "Light"}));
  // Each rectangle is the widget's own: the layout places them one under another.
  for (std::size_t i = 1; i < log.items.size(); ++i) {
    EXPECT_GE(log.items[i].rect.Min.y, log.items[i - 1].rect.Max.y) << log.items[i].text;
    EXPECT_GT(log.items[i].rect.GetArea(), 0) << log.items[i].text;
  }
  ASSERT_NE(log.find_text("Three comics"), nullptr);
  EXPECT_EQ(log.find_text("Three comics")->colour, kDarkPalette.text_muted);
  EXPECT_EQ(log.find_text("Save", 1), nullptr);
  EXPECT_EQ(log.find(ItemKind::kActionButton, "Next")->enabled, false);
  EXPECT_EQ(log.find(ItemKind::kActionButton, "Delete"), nullptr) << "kind and text both count";
}

TEST_F(ItemLogTest, NothingIsRecordedWithoutALogOnTheDrawingThread) {
  ItemLog log;
  install_item_log(&log);
  draw_page();
  install_item_log(nullptr);
  const std::size_t items = log.items.size();
  const std::size_t texts = log.texts.size();
  draw_page();
  EXPECT_EQ(log.items.size(), items);
  EXPECT_EQ(log.texts.size(), texts);
  // A log installed on another thread sees nothing of this one's widgets.
  ItemLog elsewhere;
  // Joined before drawing, so the other thread's install is certainly done, and an empty log shows
  // that the installed pointer is not shared between threads.
  std::thread([&] { install_item_log(&elsewhere); }).join();
  draw_page();
  EXPECT_TRUE(elsewhere.items.empty());
  EXPECT_EQ(installed_item_log(), nullptr);
}

}  // namespace
}  // namespace tolvane::ui::widgets
