// The page test host over a small page in the real main window under Xvfb: clicks found through
// the item log, typing, the dropdown's menu and queue, keys, pixels, and the statement counter.

#include "ui/testing/page_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <filesystem>
#include <functional>
#include <cmath>
#include <tuple>
#include <optional>
#include <string>
#include <vector>

#include "persistence/testing/statement_counter.hpp"
#include "ui/menus/menu_events.hpp"
#include "ui/testing/fake_shell_views.hpp"
#include "ui/testing/xvfb_display.hpp"
#include "ui/widgets/dropdown.hpp"
#include "ui/widgets/form_widgets.hpp"
#include "ui/widgets/shared_widgets.hpp"

namespace tolvane::ui::testing {
namespace {

using persistence::testing::StatementCounter;
using widgets::ItemKind;

// Bounds of the vertices added to `list` since `first`.
ImRect vertex_bounds(const ImDrawList* list, int first) {
  // Starts inside out, so the first vertex added sets both corners. When nothing was drawn since
  // `first` the bounds stay inside out, and near() then fails against any ordinary rectangle.
  ImRect bounds{{FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX}};
  for (int i = first; i < list->VtxBuffer.Size; ++i) bounds.Add(list->VtxBuffer[i].pos);
  return bounds;
}

// An action button, a text field, a check box and a dropdown; all state the page's own, read
// and written by the script through `on_ui`.
struct SmallPage {
  int saves = 0;
  int escapes = 0;
  std::string name;
  bool remember = false;
  std::string theme = "dark";
  std::optional<widgets::PopupMenu> theme_menu;
  // Frames drawn, the last one that drew with the menu open, the one the choice arrived in.
  int frame = 0;
  // Frames count from 1, because draw() increments before anything else, so -1 cannot be mistaken
  // for a frame in which something happened.
  int menu_open_in = -1;
  int theme_changed_in = -1;
  // What the button drew in the last frame: all its vertices, and those of its label's colour.
  ImRect button_drawn;
  ImRect label_drawn;

  // The first string is the value stored in `theme`, the second the label drawn and logged:
  // choosing "Light" stores "light".
  inline static const std::vector<widgets::DropdownOption<std::string>> kThemes = {
      {"dark", "Dark"}, {"light", "Light"}};

  // Draws one frame and records what the script later checks. The order of the calls is part of
  // the test: the button's vertices have to be measured before another widget adds its own, and
  // the menu's state has to be read before dropdown() runs.
  void draw(shell::Frame& frame_of_window, const theme::ThemePalette& palette) {
    ++frame;
    // With the repeat argument false, a held Escape counts once.
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) ++escapes;
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The draw list is shared by the whole window, so the button's vertices are told apart only by
    // their index: from this size up to the size just after action_button() returns.
    const int first = list->VtxBuffer.Size;
    if (widgets::action_button("Save", widgets::ButtonVariant::kPrimary, palette).clicked) ++saves;
    button_drawn = vertex_bounds(list, first);
    label_drawn = {{FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX}};
    // Vertices in the palette's panel colour are taken as the label's. This separates the glyphs
    // from the button's fill, which is in the same vertex range.
    const ImU32 label_colour =
        IM_COL32(palette.panel.r, palette.panel.g, palette.panel.b, palette.panel.a);
    for (int i = first; i < list->VtxBuffer.Size; ++i) {
      if (list->VtxBuffer[i].col == label_colour) {
        label_drawn.Add(list->VtxBuffer[i].pos);
      }
    }
    widgets::field_label("Name", palette);
    widgets::input_field(name, "Comic name", false, palette);
    widgets::checkbox_row(remember, "Remember me", palette);
    // Read before dropdown() can deliver a choice or change the menu. If the menu is last open at
    // the start of frame 7 and the choice arrives in frame 8, the two fields end as 7 and 8, which
    // is the distance the test expects.
    if (theme_menu && theme_menu->is_open()) menu_open_in = frame;
    // dropdown() writes the choice straight into `theme`, so a copy from before the call is needed
    // to notice the change.
    const std::string before = theme;
    widgets::dropdown(frame_of_window.gui(), theme_menu, "theme", "Theme", theme, kThemes);
    if (theme != before) theme_changed_in = frame;
  }
};

// The returned callable keeps a reference to `page`, so the page has to outlive the host that
// draws it. The tests here ensure that by declaring the page before the host.
DrawPage draw_of(SmallPage& page) {
  return [&page](shell::Frame& frame, const auto&, const auto&, const theme::ThemePalette& palette) {
    page.draw(frame, palette);
  };
}

// Compares the corners coordinate by coordinate, with the tolerance itself still accepted. The
// gesture test also uses it for two loose points, passed as the corners of a rectangle.
bool near(const ImRect& a, const ImRect& b, float tolerance) {
  return std::abs(a.Min.x - b.Min.x) <= tolerance && std::abs(a.Min.y - b.Min.y) <= tolerance &&
         std::abs(a.Max.x - b.Max.x) <= tolerance && std::abs(a.Max.y - b.Max.y) <= tolerance;
}

// Runs one script from start to end on a single page, so later steps build on earlier ones. Each
// input is followed by wait_idle() before its effect is read, and the page's fields are read
// inside on_ui() because draw() changes them while frames run.
TEST(PageHostOnXvfb, ASmallPageTakesClicksTypingMenusAndKeysAsAPersonGivesThem) {
  SmallPage page;
  PageHost host(draw_of(page));
  // An ASSERT in this lambda leaves only the lambda, not the test, so the result in `ran` is still
  // checked afterwards.
  auto ran = host.run([&] {
    // The log names what the frame drew, where, and whether it can be used.
    const widgets::ItemLog log = host.log();
    const widgets::LoggedItem* save = log.find(ItemKind::kActionButton, "Save");
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(save->enabled);
    EXPECT_NE(log.find(ItemKind::kTextField, "Comic name"), nullptr);
    EXPECT_NE(log.find(ItemKind::kCheckbox, "Remember me"), nullptr);
    EXPECT_NE(log.find(ItemKind::kDropdown, "Dark"), nullptr);
    // The last argument is an index counted from zero: 1 asks for a second "Save" button, and
    // finding none shows the first match was the only one.
    EXPECT_EQ(log.find(ItemKind::kActionButton, "Save", 1), nullptr);
    // This list holds the texts in the order they were painted. The field's "Comic name" is
    // missing from it although the field is logged under that name, and the dropdown's text
    // includes its arrow.
    EXPECT_EQ(log.painted_texts(),
              (std::vector<std::string>{"Save", "Name", "Remember me", "Dark  \u25BE"}));

    // The logged rectangles are where the draw list drew: the button's fill spans its
    // rectangle (its anti-aliased edge half a pixel further), its label lies inside the label's
    // text rectangle (each glyph moved onto the nearest whole pixel, at most half a pixel).
    const auto [button_drawn, label_drawn] =
        host.on_ui([&] { return std::pair{page.button_drawn, page.label_drawn}; });
    // The tolerance is the half pixel of the anti-aliased edge plus a little room for rounding in
    // float.
    EXPECT_TRUE(near(button_drawn, save->rect, 0.55F))
        << button_drawn.Min.x << "," << button_drawn.Min.y << " " << button_drawn.Max.x << ","
        << button_drawn.Max.y << " logged " << save->rect.Min.x << "," << save->rect.Min.y << " "
        << save->rect.Max.x << "," << save->rect.Max.y;
    const widgets::LoggedText* label = log.find_text("Save");
    ASSERT_NE(label, nullptr);
    // A copy, because the log is const and Expand() changes the rectangle in place, moving each
    // side outwards by half a pixel.
    ImRect label_rect = label->rect;
    label_rect.Expand(0.5F);
    EXPECT_TRUE(label_rect.Contains(label_drawn))
        << label_drawn.Min.x << "," << label_drawn.Min.y << " " << label_drawn.Max.x << ","
        << label_drawn.Max.y;
    // This is the colour draw() filters the label's vertices by, so the check also confirms that
    // the filter picked the right ones.
    EXPECT_EQ(label->colour, theme::kDarkPalette.panel);

    ASSERT_TRUE(host.click(ItemKind::kActionButton, "Save"));
    ASSERT_TRUE(host.wait_idle());
    EXPECT_EQ(host.on_ui([&] { return page.saves; }), 1);

    // The click comes first to give the field the keyboard focus, without which the typed text
    // would have nowhere to go.
    ASSERT_TRUE(host.click(ItemKind::kTextField, "Comic name"));
    ASSERT_TRUE(host.wait_idle());
    // Mixes ASCII, Chinese characters and a full-width space, so characters of one and of three
    // UTF-8 bytes all have to arrive, in order.
    ASSERT_TRUE(host.type("abc 中文　x"));
    ASSERT_TRUE(host.wait_idle());
    EXPECT_EQ(host.on_ui([&] { return page.name; }), "abc 中文　x");

    ASSERT_TRUE(host.click(ItemKind::kCheckbox, "Remember me"));
    ASSERT_TRUE(host.wait_idle());
    EXPECT_TRUE(host.on_ui([&] { return page.remember; }));

    // The dropdown is found by the label of its current choice, here "Dark", and not by its title
    // "Theme".
    ASSERT_TRUE(host.click(ItemKind::kDropdown, "Dark"));
    ASSERT_TRUE(host.wait_idle());
    ASSERT_TRUE(host.click(ItemKind::kMenuEntry, "Light"));
    ASSERT_TRUE(host.wait_idle());
    // All three values are taken in one on_ui() call, so they belong to the same moment and the
    // two frame numbers can be compared.
    const auto [theme, open_in, changed_in] = host.on_ui([&] {
      return std::tuple{page.theme, page.menu_open_in, page.theme_changed_in};
    });
    EXPECT_EQ(theme, "light");
    EXPECT_EQ(changed_in, open_in + 1) << "the choice arrives in the frame after the menu's last";
    // The choice has renamed the dropdown in the log, while the menu entry with the same label is
    // gone. The item kind is what keeps the two apart.
    EXPECT_NE(host.find(ItemKind::kDropdown, "Light"), std::nullopt);
    EXPECT_EQ(host.find(ItemKind::kMenuEntry, "Light"), std::nullopt);

    host.key(Key::kEscape);
    ASSERT_TRUE(host.wait_idle());
    EXPECT_EQ(host.on_ui([&] { return page.escapes; }), 1);
  });
  ASSERT_TRUE(ran.has_value()) << ran.error();
}

// What ImGui saw of the pointer and Return since the last reset, and the frames of Tab (which
// the runner keeps from ImGui for the keyboard focus).
struct InputSeen {
  int clicks = 0;
  int double_clicks = 0;
  int secondary_clicks = 0;
  int tabs = 0;
  int returns = 0;
  // No gesture in the test uses a negative position, so {-1, -1} means that no press or release
  // was seen.
  ImVec2 pressed_at{-1, -1};
  ImVec2 released_at{-1, -1};

  // Called once in each frame and adds to the totals, so a gesture spread over several frames is
  // still counted whole. The script resets the struct between gestures.
  void watch(const shell::Frame& frame) {
    const ImGuiIO& io = ImGui::GetIO();
    // Tab is counted from the frame's own key events, with repeats left out. The other inputs are
    // asked of ImGui.
    tabs += static_cast<int>(std::ranges::count_if(frame.key_downs(), [](const shell::KeyDown& key) {
      return key.key == GLFW_KEY_TAB && !key.repeat;
    }));
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
      ++clicks;
      // ImGui keeps the place of the press here, so a drag records its start even if the pointer
      // has moved on since.
      pressed_at = io.MouseClickedPos[ImGuiMouseButton_Left];
    }
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Left)) released_at = io.MousePos;
    if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) ++double_clicks;
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Right)) ++secondary_clicks;
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false)) ++returns;
  }
};

TEST(PageHostOnXvfb, EveryGestureReachesImGuiAsItsOwn) {
  InputSeen seen;
  PageHost host([&](shell::Frame& frame, const auto&, const auto&, const auto&) { seen.watch(frame); });
  auto ran = host.run([&] {
    struct Case {
      const char* gesture;
      std::function<void()> give;
      int clicks;
      int double_clicks;
      int secondary_clicks;
      int tabs;
      int returns;
      ImVec2 pressed_at;
      ImVec2 released_at;
    };
    const ImVec2 none{-1, -1};
    // The columns follow the fields of Case. A double click counts as two clicks and one double
    // click, since ImGui reports both presses. A secondary click leaves both positions at `none`,
    // because only the left button records them. The points differ between cases: (300, 200) and
    // (310, 220) are about 22 pixels apart, beyond ImGui's default distance for pairing two
    // presses into a double click.
    const Case cases[] = {
        {"click", [&] { host.click({300, 200}); }, 1, 0, 0, 0, 0, {300, 200}, {300, 200}},
        {"double click", [&] { host.double_click({310, 220}); }, 2, 1, 0, 0, 0, {310, 220}, {310, 220}},
        {"secondary click", [&] { host.secondary_click({320, 240}); }, 0, 0, 1, 0, 0, none, none},
        {"drag", [&] { host.drag({200, 300}, {520, 410}); }, 1, 0, 0, 0, 0, {200, 300}, {520, 410}},
        {"tab", [&] { host.key(Key::kTab); }, 0, 0, 0, 1, 0, none, none},
        {"return", [&] { host.key(Key::kReturn); }, 0, 0, 0, 0, 1, none, none},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.gesture);
      // The reset goes through on_ui() because watch() writes the same struct while frames run.
      host.on_ui([&] { seen = {}; });
      c.give();
      ASSERT_TRUE(host.wait_idle());
      const InputSeen after = host.on_ui([&] { return seen; });
      EXPECT_EQ(after.clicks, c.clicks);
      EXPECT_EQ(after.double_clicks, c.double_clicks);
      EXPECT_EQ(after.secondary_clicks, c.secondary_clicks);
      EXPECT_EQ(after.tabs, c.tabs);
      EXPECT_EQ(after.returns, c.returns);
      // Packs the press and release points into a rectangle, so one call checks both to within a
      // pixel. For the drag that is (200, 300) to (520, 410).
      EXPECT_TRUE(near({after.pressed_at, after.released_at}, {c.pressed_at, c.released_at}, 1))
          << after.pressed_at.x << "," << after.pressed_at.y << " to " << after.released_at.x
          << "," << after.released_at.y;
    }
  });
  ASSERT_TRUE(ran.has_value()) << ran.error();
}

// The page view as the frame loop's library view: a comic it chooses opens in the options'
// reader opener, and card menu choices reach it.
TEST(PageHostOnXvfb, ThePageViewOpensComicsAndTakesCardActionsThroughTheFrameLoop) {
  // Declared before the host, because the opener handed over in the options records its calls
  // here.
  FakeViews fakes;
  PageHostOptions options;
  options.views.open_reader = fakes.views().open_reader;
  PageHost host([](shell::Frame&, const auto&, const auto&, const auto&) {}, std::move(options));
  auto ran = host.run([&] {
    host.on_ui([&] { host.page_view()->choose_comic("c1"); });
    // The event is one string with its parts split by bars. The comic's id and the action come out
    // as the pair {"c2", "favorite"} checked below.
    menus::post_menu_event("comic|c2|favorite");
    // Posting does not wait for the event to be handled, so the script polls until the page view
    // has it.
    ASSERT_TRUE(host.wait_until(
        [&] { return host.on_ui([&] { return !host.page_view()->card_actions().empty(); }); }));
    const auto [readers, actions] = host.on_ui([&] {
      return std::pair{host.app().readers().size(), host.page_view()->card_actions()};
    });
    EXPECT_EQ(readers, 1U);
    // The count for "c1" shows that the opener from the options was used, and just once.
    EXPECT_EQ(fakes.opens["c1"], 1);
    EXPECT_EQ(actions, (std::vector<std::pair<std::string, std::string>>{{"c2", "favorite"}}));
  });
  ASSERT_TRUE(ran.has_value()) << ran.error();
}

TEST(PageHostOnXvfb, TheStatementCounterCountsARepositoryCallAndNoIdleFrames) {
  PageHost host([](shell::Frame&, const auto&, const auto&, const theme::ThemePalette& palette) {
    widgets::muted_label("Nothing here reads the library", palette);
  });
  const auto library = [&] { return StatementCounter::statements_on(host.database_path()); };
  // Makes sure the counter sees this file at all. If it did not, the check on idle frames at the
  // end would pass without proving anything.
  ASSERT_GT(library(), 0U) << "opening the library file ran statements";
  auto ran = host.run([&] {
    struct Case {
      const char* call;
      std::function<void()> run;
      std::uint64_t statements;
    };
    const Case cases[] = {
        {"get_all", [&] { (void)host.app_state()->comic_repo().get_all(); }, 1},
        {"get_by_id", [&] { (void)host.app_state()->comic_repo().get_by_id("c1"); }, 1},
        {"get_favorites", [&] { (void)host.app_state()->comic_repo().get_favorites(); }, 1},
        // Its transaction's begin and commit, and one delete per id.
        {"delete_many", [&] { (void)host.app_state()->comic_repo().delete_many({"a", "b", "c"}); }, 5},
    };
    for (const Case& c : cases) {
      // Only the difference is compared, so statements from opening the file and from earlier
      // cases do not matter.
      const std::uint64_t before = library();
      c.run();
      EXPECT_EQ(library() - before, c.statements) << c.call;
    }
    // Uses the total instead of the library's own count, so a statement on another database would
    // be noticed as well.
    const std::uint64_t everywhere = StatementCounter::total();
    ASSERT_TRUE(host.wait_frames(300));
    EXPECT_EQ(StatementCounter::total(), everywhere) << "frames ran statements";
  });
  ASSERT_TRUE(ran.has_value()) << ran.error();
}

// Two hosts, one after another, in both themes; the second starts from nothing of the first.
TEST(PageHostOnXvfb, HostsOneAfterAnotherStartFresh) {
  struct Case {
    const char* theme;
    const theme::ThemePalette* palette;
    const char* button;
  };
  std::vector<std::filesystem::path> libraries;
  // Page and host live inside the loop body, so the first pair is destroyed before the second is
  // built.
  for (const Case& c : {Case{"dark", &theme::kDarkPalette, "Save"},
                        Case{"light", &theme::kLightPalette, "保存"}}) {
    SCOPED_TRACE(c.theme);
    SmallPage page;
    PageHostOptions options;
    options.settings = [&](persistence::settings::Settings& settings) {
      settings.ui.theme = c.theme;
      // Only the light case sets a language. The dark one keeps the default, for which the test
      // expects English texts.
      if (std::string_view(c.theme) == "light") settings.ui.language = "zh-CN";
    };
    PageHost host(
        [&](shell::Frame& frame, const auto&, const auto&, const theme::ThemePalette& palette) {
          // Drawn before everything else on the page, which is why the script expects it as the
          // first text of the log.
          widgets::section_title(c.button, palette);
          widgets::form_row(c.theme, std::string_view("中文 and English"), palette);
          page.draw(frame, palette);
        },
        std::move(options));
    libraries.push_back(host.database_path());
    auto ran = host.run([&] {
      const widgets::ItemLog log = host.log();
      ASSERT_FALSE(log.texts.empty());
      EXPECT_EQ(log.texts.front().text, c.button);
      EXPECT_NE(log.find(ItemKind::kIconButton, std::string_view(c.theme) == "light" ? "取消" : "Cancel"),
                nullptr)
          << "the close button's tooltip in the host's language";
      EXPECT_EQ(host.on_ui([&] { return page.saves; }), 0);
      // The point lies in a part of the window the small page leaves empty, so it shows the bare
      // background of the theme.
      EXPECT_TRUE(host.pixel_near({880, 580}, c.palette->background)) << "the page's background";
      ASSERT_TRUE(host.click(ItemKind::kTextField, "Comic name"));
      ASSERT_TRUE(host.wait_idle());
      // The theme is part of the name, so the second host does not overwrite the first one's
      // picture.
      EXPECT_TRUE(host.screenshot(std::string("page-host-") + c.theme));
    });
    ASSERT_TRUE(ran.has_value()) << ran.error();
    // The host object still exists here, so the log has to be uninstalled by the end of run() and
    // not only by the destructor.
    EXPECT_EQ(widgets::installed_item_log(), nullptr) << "no log outlives its host";
  }
  ASSERT_EQ(libraries.size(), 2U);
  EXPECT_NE(libraries[0], libraries[1]);
  // Checked after the loop, since the file can only be expected to be gone once the first host has
  // been destroyed.
  EXPECT_FALSE(std::filesystem::exists(libraries[0])) << "the first user's home is gone";
}

}  // namespace
}  // namespace tolvane::ui::testing
