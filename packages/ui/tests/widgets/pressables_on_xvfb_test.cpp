// The pressable widgets in the real main window under Xvfb, clicked by XTest as hands click:
// held 0, 60, 150 and 400 ms with a 2 px move while held each acts exactly once, and carried
// 40 px off before the release none acts. Hovered and pressed, in both themes, none shows a
// pixel of the toolkit's default button blues. Screenshots go to screenshots/pressables-*.png.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ui/library/title_bar.hpp"
#include "ui/testing/library_page_host.hpp"
#include "ui/testing/page_host.hpp"
#include "ui/testing/xvfb_display.hpp"
#include "ui/widgets/dropdown.hpp"
#include "ui/widgets/form_widgets.hpp"
#include "ui/widgets/shared_widgets.hpp"

namespace tolvane::ui::widgets {
namespace {

using namespace std::chrono_literals;
using testing::PageHost;

// What the page's widgets did; read and reset by the script through `on_ui`.
struct Page {
  int add = 0;
  int save = 0;
  int confirm = 0;
  int cancel = 0;
  bool dialog = false;
  std::string theme = "dark";
  std::optional<PopupMenu> theme_menu;

  inline static const std::vector<DropdownOption<std::string>> kThemes = {{"dark", "Dark"},
                                                                          {"light", "Light"}};

  void draw(shell::Frame& frame, const theme::ThemePalette& palette) {
    testing::draw_library_page(frame, palette, [&](const library::LibraryFrame& library) {
      library::page_title_bar(
          library.window, "Pressables", palette,
          [&] { library::title_bar_left_area(library.window, "Pressables", palette); },
          [&] {
            if (icon_button("plus", "Add", palette).clicked) ++add;
          });
      if (action_button("Save", ButtonVariant::kSecondary, palette).clicked) ++save;
      dropdown(frame.gui(), theme_menu, "theme", "Theme", theme, kThemes);
    });
    if (!dialog) return;
    dialog_window("pressables-dialog", {360, 120}, [&] {
      const DialogButtonClicks clicks =
          dialog_buttons("Cancel", "Unlock", ButtonVariant::kPrimary, true, palette);
      if (clicks.confirm) ++confirm;
      if (clicks.cancel) ++cancel;
    });
  }
};

struct Pressable {
  ItemKind kind;
  const char* text;
  // How often it acted since the last reset.
  int (*acted)(Page&);
  bool dialog = false;
};

const Pressable kPressables[] = {
    {ItemKind::kIconButton, "Add", [](Page& page) { return page.add; }},
    {ItemKind::kActionButton, "Save", [](Page& page) { return page.save; }},
    {ItemKind::kDropdown, "Dark", [](Page& page) { return page.theme_menu ? 1 : 0; }},
    {ItemKind::kActionButton, "Unlock", [](Page& page) { return page.confirm; }, true},
    {ItemKind::kActionButton, "Cancel", [](Page& page) { return page.cancel; }, true},
};

void reset(Page& page) {
  page.add = page.save = page.confirm = page.cancel = 0;
  page.theme_menu.reset();
}

TEST(PressablesOnXvfb, EachActsOnceAfterAHeldPressWithA2PxMoveAndNotWhenReleased40PxAway) {
  Page page;
  PageHost host([&](shell::Frame& frame, const auto&, const auto&,
                    const theme::ThemePalette& palette) { page.draw(frame, palette); });
  ASSERT_TRUE(host.run([&] {
    for (const Pressable& pressable : kPressables) {
      host.on_ui([&] { page.dialog = pressable.dialog; });
      ASSERT_TRUE(host.wait_until([&] { return host.find(pressable.kind, pressable.text).has_value(); }))
          << pressable.text;
      const ImVec2 at = host.find(pressable.kind, pressable.text)->rect.GetCenter();
      for (const auto held : {0ms, 60ms, 150ms, 400ms}) {
        SCOPED_TRACE(std::string(pressable.text) + " held " + std::to_string(held.count()));
        host.on_ui([&] { reset(page); });
        ASSERT_TRUE(host.wait_idle());
        host.held_click(at, held, {2, 1});
        ASSERT_TRUE(host.wait_idle());
        EXPECT_EQ(host.on_ui([&] { return pressable.acted(page); }), 1);

        host.on_ui([&] { reset(page); });
        ASSERT_TRUE(host.wait_idle());
        host.held_click(at, held, {0, 40});
        ASSERT_TRUE(host.wait_idle());
        EXPECT_EQ(host.on_ui([&] { return pressable.acted(page); }), 0);
      }
    }
    host.on_ui([&] { reset(page); });
  }));
}

// A colour of the toolkit's base looks for buttons, frames, marks and selections, drawn over one
// of the palette's surfaces at its own opacity.
bool toolkit_colour(std::uint32_t rgb, const theme::ThemePalette& palette) {
  static const std::array<ImGuiCol, 13> kControlColours = {
      ImGuiCol_Button,       ImGuiCol_ButtonHovered,  ImGuiCol_ButtonActive,
      ImGuiCol_Header,       ImGuiCol_HeaderHovered,  ImGuiCol_HeaderActive,
      ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive, ImGuiCol_CheckMark,
      ImGuiCol_SliderGrab,   ImGuiCol_SliderGrabActive, ImGuiCol_NavHighlight,
      ImGuiCol_TextSelectedBg};
  ImGuiStyle dark;
  ImGui::StyleColorsDark(&dark);
  ImGuiStyle light;
  ImGui::StyleColorsLight(&light);
  const int r = static_cast<int>((rgb >> 16) & 0xFF);
  const int g = static_cast<int>((rgb >> 8) & 0xFF);
  const int b = static_cast<int>(rgb & 0xFF);
  for (const ImGuiStyle* style : {&dark, &light}) {
    for (const ImGuiCol which : kControlColours) {
      const ImVec4 c = style->Colors[which];
      for (const theme::Color32 under : {palette.background, palette.background_alt,
                                         palette.panel, palette.surface, palette.faint}) {
        const auto over = [&](float top, std::uint8_t bottom) {
          return static_cast<int>(top * 255 * c.w + bottom * (1 - c.w));
        };
        if (std::abs(over(c.x, under.r) - r) <= 6 && std::abs(over(c.y, under.g) - g) <= 6 &&
            std::abs(over(c.z, under.b) - b) <= 6) {
          return true;
        }
      }
    }
  }
  return false;
}

TEST(PressablesOnXvfb, HoveredAndPressedNoneShowsTheToolkitsBlueInEitherTheme) {
  for (const std::string theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    Page page;
    PageHost host(
        [&](shell::Frame& frame, const auto&, const auto&, const theme::ThemePalette& palette) {
          page.draw(frame, palette);
        },
        testing::look_options(theme, "en"));
    const theme::ThemePalette& palette = testing::palette_of(theme);
    ASSERT_TRUE(host.run([&] {
      for (const Pressable& pressable : kPressables) {
        host.on_ui([&] { page.dialog = pressable.dialog; });
        ASSERT_TRUE(host.wait_until([&] { return host.find(pressable.kind, pressable.text).has_value(); }));
        const ImRect rect = host.find(pressable.kind, pressable.text)->rect;
        host.move_to(rect.GetCenter());
        ASSERT_TRUE(host.wait_idle());
        const auto look = [&](const char* state) {
          int found = 0;
          for (const std::uint32_t pixel : host.pixels(rect)) found += toolkit_colour(pixel, palette);
          EXPECT_EQ(found, 0) << pressable.text << " " << state;
        };
        look("hovered");
        host.screenshot("pressables-" + theme + "-" + pressable.text + "-hovered");
        host.press_primary();
        ASSERT_TRUE(host.wait_idle());
        look("pressed");
        host.screenshot("pressables-" + theme + "-" + pressable.text + "-pressed");
        // Released 40 px off: nothing acts, nothing is left open.
        host.move_to({rect.GetCenter().x, rect.Max.y + 40});
        host.release_primary();
        ASSERT_TRUE(host.wait_idle());
      }
    }));
  }
}

}  // namespace
}  // namespace tolvane::ui::widgets
