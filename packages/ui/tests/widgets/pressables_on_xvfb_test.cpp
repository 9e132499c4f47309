// The pressable widgets in the real main window under Xvfb, clicked by XTest as hands click:
// held 0, 60, 150 and 400 ms with a 2 px move while held each acts exactly once, and carried
// 40 px past its edge before the release none acts: the shared widgets on a page of their own,
// then the program's own (a sidebar entry, a card, the password prompt's Unlock, the reader's
// title bar embedded and in its own window, the reader notice's close). Hovered and pressed, in
// both themes, none shows a pixel of the toolkit's default button blues. Screenshots go to
// screenshots/pressables-*.png.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/library/cards.hpp"
#include "ui/library/library_view.hpp"
#include "ui/library/sidebar.hpp"
#include "ui/library/title_bar.hpp"
#include "ui/reader/prompt.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/testing/library_page_host.hpp"
#include "ui/testing/logged_reader.hpp"
#include "ui/testing/page_host.hpp"
#include "ui/testing/reader_page_host.hpp"
#include "ui/testing/xvfb_display.hpp"
#include "ui/widgets/dropdown.hpp"
#include "ui/widgets/form_widgets.hpp"
#include "ui/widgets/shared_widgets.hpp"
// Last: Xlib's macros would break the headers above.
#include "ui/testing/x11_probe.hpp"

namespace tolvane::ui::widgets {
namespace {

using namespace std::chrono_literals;
using testing::PageHost;

// What the page's widgets did; read and reset by the script through `on_ui`.
struct Page {
  // Counts of clicks, raised inside `draw` as a widget reports them. Raising rather than setting
  // them is what lets a press that acts twice show up as 2.
  int add = 0;
  int save = 0;
  int confirm = 0;
  int cancel = 0;
  // While false, `draw` stops after the page, so the page's own widgets are tested with no dialog
  // in front of them.
  bool dialog = false;
  std::string theme = "dark";
  // The handle that `dropdown` works with. The dropdown counts as having acted while this holds a
  // value, so it reports 0 or 1 and never more.
  std::optional<PopupMenu> theme_menu;

  // The second string is the label shown: with `theme` at "dark" the dropdown reads "Dark", the
  // text by which the table below looks it up.
  inline static const std::vector<DropdownOption<std::string>> kThemes = {{"dark", "Dark"},
                                                                          {"light", "Light"}};

  // Runs once a frame. The click counts are raised in the middle of drawing, so the script has to
  // go through `on_ui` to read or clear them.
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
      // Neither click clears `dialog`, so the dialog stays up after Unlock or Cancel and can be
      // pressed again for the next hold.
      const DialogButtonClicks clicks =
          dialog_buttons("Cancel", "Unlock", ButtonVariant::kPrimary, true, palette);
      if (clicks.confirm) ++confirm;
      if (clicks.cancel) ++cancel;
    });
  }
};

// The kind and the text together find the widget among the logged items. `acted` reads the page's
// state and so has to be called through `on_ui`.
struct Pressable {
  ItemKind kind;
  const char* text;
  // How often it acted since the last reset.
  int (*acted)(Page&);
  // Copied to `Page::dialog` before the widget is looked up; without it the dialog's buttons would
  // never be drawn.
  bool dialog = false;
};

// The dropdown is listed by the label of its current choice, so changing the page's starting theme
// means changing "Dark" here too.
const Pressable kPressables[] = {
    {ItemKind::kIconButton, "Add", [](Page& page) { return page.add; }},
    {ItemKind::kActionButton, "Save", [](Page& page) { return page.save; }},
    {ItemKind::kDropdown, "Dark", [](Page& page) { return page.theme_menu ? 1 : 0; }},
    {ItemKind::kActionButton, "Unlock", [](Page& page) { return page.confirm; }, true},
    {ItemKind::kActionButton, "Cancel", [](Page& page) { return page.cancel; }, true},
};

// Leaves `dialog` and `theme` alone. Dropping the menu handle takes the dropdown's count back to 0
// and closes a menu left open, which the next press would otherwise meet instead of the button.
void reset(Page& page) {
  page.add = page.save = page.confirm = page.cancel = 0;
  page.theme_menu.reset();
}

// One pressable as the held-click table drives it. Every function runs on the script's thread.
struct HeldClickTarget {
  // Goes into the failure trace with the hold time, as the same checks run for every target.
  std::string name;
  // Brings it on screen with nothing acted yet.
  std::function<void()> ready;
  // Its rectangle in main-window pixels once shown (it may lie in another window); none before.
  std::function<std::optional<ImRect>()> where;
  // How often it acted since `ready`.
  std::function<int()> acted;
  // Carried above it rather than below before the release (it sits at the window's foot).
  bool away_above = false;
};

// Each hold is used for two presses, one released in place and one carried away, so a target gets
// eight presses in all. Zero releases with no wait after the press.
constexpr std::chrono::milliseconds kHolds[] = {0ms, 60ms, 150ms, 400ms};

// Each hold: released after a 2 px move it acts exactly once; carried 40 px past its edge
// before the release it does not act.
void expect_held_clicks_act_once_and_never_away(PageHost& host, const HeldClickTarget& target) {
  // Resets the target, waits until it is drawn, then reads its rectangle again once the window is
  // idle, since the layout may still shift after the first sighting. The idle check is an EXPECT
  // because ASSERT cannot return from a lambda that gives a value.
  const auto shown = [&]() -> std::optional<ImRect> {
    target.ready();
    if (!host.wait_until([&] { return target.where().has_value(); })) return std::nullopt;
    EXPECT_TRUE(host.wait_idle());
    return target.where();
  };
  for (const auto held : kHolds) {
    SCOPED_TRACE(target.name + " held " + std::to_string(held.count()) + " ms");
    std::optional<ImRect> rect = shown();
    // A fatal failure leaves only this function, so the caller still goes on to its next target.
    ASSERT_TRUE(rect.has_value()) << "not shown";
    host.held_click(rect->GetCenter(), held, {2, 1});
    // Waiting for the first act and then for idle gives a second, late act time to arrive; the
    // exact comparison after it would then see 2.
    EXPECT_TRUE(host.wait_until([&] { return target.acted() >= 1; }));
    ASSERT_TRUE(host.wait_idle());
    EXPECT_EQ(target.acted(), 1);

    // Getting ready again clears the act just counted, so the 0 expected below is about the second
    // press alone.
    rect = shown();
    ASSERT_TRUE(rect.has_value()) << "not shown";
    // The move is measured from the centre, not from the edge. For a rectangle from y = 100 to 130
    // the centre is 115 and the release point 170, a move of 55; carried above, the point is 60
    // and the move -55.
    const float away = target.away_above ? rect->Min.y - 40 : rect->Max.y + 40;
    host.held_click(rect->GetCenter(), held, {0, away - rect->GetCenter().y});
    // An act that should not happen gives nothing to wait for, so idleness is the sign that the
    // release has been dealt with.
    ASSERT_TRUE(host.wait_idle());
    EXPECT_EQ(target.acted(), 0);
  }
}

// The page is declared before the host because the host's drawing callback refers to it until the
// host is gone.
TEST(PressablesOnXvfb, EachActsOnceAfterAHeldPressWithA2PxMoveAndNotWhenReleased40PxAway) {
  Page page;
  PageHost host([&](shell::Frame& frame, const auto&, const auto&,
                    const theme::ThemePalette& palette) { page.draw(frame, palette); });
  ASSERT_TRUE(host.run([&] {
    for (const Pressable& pressable : kPressables) {
      expect_held_clicks_act_once_and_never_away(
          host, {.name = pressable.text,
                 .ready = [&] {
                   // The counts and the dialog flag change in one call on the UI side, where
                   // `draw` uses them.
                   host.on_ui([&] {
                     reset(page);
                     page.dialog = pressable.dialog;
                   });
                 },
                 .where = [&]() -> std::optional<ImRect> {
                   const auto item = host.find(pressable.kind, pressable.text);
                   if (!item) return std::nullopt;
                   return item->rect;
                 },
                 .acted = [&] { return host.on_ui([&] { return pressable.acted(page); }); }});
    }
    // Clears the counts and the menu before the script ends; the dialog flag keeps its last value.
    host.on_ui([&] { reset(page); });
  }));
}

// A colour of the toolkit's base looks for buttons, frames, marks and selections, drawn over one
// of the palette's surfaces at its own opacity.
bool toolkit_colour(std::uint32_t rgb, const theme::ThemePalette& palette) {
  // Only controls, marks and selections are listed. The toolkit's text, border and window colours
  // are not looked for.
  static const std::array<ImGuiCol, 13> kControlColours = {
      ImGuiCol_Button,       ImGuiCol_ButtonHovered,  ImGuiCol_ButtonActive,
      ImGuiCol_Header,       ImGuiCol_HeaderHovered,  ImGuiCol_HeaderActive,
      ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive, ImGuiCol_CheckMark,
      ImGuiCol_SliderGrab,   ImGuiCol_SliderGrabActive, ImGuiCol_NavHighlight,
      ImGuiCol_TextSelectedBg};
  // Passing a style of our own makes the toolkit write its colours there, so the style of the
  // running context is not touched.
  ImGuiStyle dark;
  ImGui::StyleColorsDark(&dark);
  ImGuiStyle light;
  ImGui::StyleColorsLight(&light);
  // The pixel is packed as 0xRRGGBB: 0x4296FA gives 66, 150 and 250.
  const int r = static_cast<int>((rgb >> 16) & 0xFF);
  const int g = static_cast<int>((rgb >> 8) & 0xFF);
  const int b = static_cast<int>(rgb & 0xFF);
  for (const ImGuiStyle* style : {&dark, &light}) {
    for (const ImGuiCol which : kControlColours) {
      const ImVec4 c = style->Colors[which];
      // Many of the toolkit's colours are translucent, so what reaches the screen depends on the
      // surface below; each colour is tried over five of the palette's surfaces.
      for (const theme::Color32 under : {palette.background, palette.background_alt,
                                         palette.panel, palette.surface, palette.faint}) {
        // Blends one channel, `top` from 0 to 1 and `bottom` from 0 to 255. With a top of 0.26 at
        // opacity 0.4 over 20 it is 26.52 + 12 = 38.52, cut to 38.
        const auto over = [&](float top, std::uint8_t bottom) {
          return static_cast<int>(top * 255 * c.w + bottom * (1 - c.w));
        };
        // All three channels must lie within 6 of the blend, which leaves room for rounding: a
        // blend of 38 matches 32 to 44.
        if (std::abs(over(c.x, under.r) - r) <= 6 && std::abs(over(c.y, under.g) - g) <= 6 &&
            std::abs(over(c.z, under.b) - b) <= 6) {
          return true;
        }
      }
    }
  }
  return false;
}

// The program's library view, counting the sidebar's page changes and the cards clicked; a
// clicked card opens nothing unless `open` names a comic, which opens in the next frame.
class CountingLibrary final : public shell::LibraryView {
 public:
  CountingLibrary() : view_(nullptr) {}

  // Passed on without counting; `cards_clicked` comes from the result of `show` alone.
  void handle_card_action(const std::shared_ptr<core::state::AppState>& app_state,
                          std::string_view comic_id, std::string_view action,
                          const std::shared_ptr<platform::runtime::Runtime>& runtime,
                          shell::Frame& frame) override {
    view_.handle_card_action(app_state, comic_id, action, runtime, frame);
  }
  // Wraps the real view's frame: a result from it counts as a card click and is then dropped, and
  // a page that differs afterwards counts as a page chosen. The id returned is the script's own,
  // from `open`.
  [[nodiscard]] std::optional<std::string> show(
      shell::Frame& frame, const std::shared_ptr<core::state::AppState>& app_state,
      const std::shared_ptr<platform::runtime::Runtime>& runtime,
      const theme::ThemePalette& palette) override {
    // Taken just before drawing, so a page the script sets between frames is not counted. Choosing
    // the page already shown is not counted either.
    const library::LibraryPage before = view_.page;
    if (view_.show(frame, app_state, runtime, palette)) ++cards_clicked;
    if (view_.page != before) ++pages_chosen;
    // Hands the id over and clears it in one step, so the comic is asked for in a single frame and
    // not again in each one after.
    return std::exchange(open, std::nullopt);
  }

  library::LibraryView& view() { return view_; }

  int pages_chosen = 0;
  int cards_clicked = 0;
  std::optional<std::string> open;

 private:
  library::LibraryView view_;
};

TEST(PressablesOnXvfb, TheProgramsOwnActOnceAfterAHeldPressAndNotWhenReleased40PxAway) {
  // Shared between the reader opener and this test. Items drawn in the reader's own window are
  // looked up here, those of the main window through `host`.
  const auto own_window_log = std::make_shared<ItemLog>();
  testing::PageHostOptions options;
  options.window_size = {1280, 820};
  options.settings = [](persistence::settings::Settings& settings) {
    // Starts with the reader embedded in the main window; the script turns this off later to get
    // the separate window.
    settings.ui.single_window = true;
  };
  options.views.make_library = [](update::UpdatePrompt*) {
    // The cast in `counting` relies on this being the library view the host runs with.
    return std::make_unique<CountingLibrary>();
  };
  // The cast to `LoggedReader` in `with_reader` likewise relies on this opener.
  options.views.open_reader = testing::logged_reader_opener(own_window_log);
  options.views.archive_password_prompt = [](passwords::PasswordPromptState& state, shell::Frame&,
                                             const theme::ThemePalette& palette) {
    return reader::library_password_prompt(state, palette);
  };
  PageHost host({}, options);
  const testing::ReaderLibrary library(host.app_state());
  // The id returned is the key for everything that follows: it opens the comic and finds its
  // reader.
  const std::string comic = library.add("flat.cbz", "Flat");

  const auto counting = [&]() -> CountingLibrary& {
    return static_cast<CountingLibrary&>(*host.app().library());
  };
  // Zeroes the counts together with the page change, so each press starts from a known page with
  // nothing counted.
  const auto on_page = [&](library::LibraryPage page) {
    host.on_ui([&] {
      counting().view().page = page;
      counting().pages_chosen = counting().cards_clicked = 0;
    });
  };
  const auto item = [&](ItemKind kind, std::string_view text) -> std::optional<ImRect> {
    const auto found = host.find(kind, text);
    if (!found) return std::nullopt;
    return found->rect;
  };
  // Runs `change` on the UI side with the reader's lock held throughout. The comic's reader must
  // already be open, hence the wait for it before the first use.
  const auto with_reader = [&](const std::function<void(reader::ReaderView&)>& change) {
    host.on_ui([&] {
      auto guard = host.app().readers().at(comic)->lock_ignoring_poison();
      change(static_cast<testing::LoggedReader&>(**guard).reader());
    });
  };
  const auto showing_settings = [&] {
    bool shown = false;
    with_reader([&](reader::ReaderView& view) { shown = view.show_settings; });
    return shown ? 1 : 0;
  };
  const auto no_sheet = [&] {
    with_reader([](reader::ReaderView& view) { view.show_settings = false; });
  };

  ASSERT_TRUE(host.run([&] {
    const testing::XProbe probe;
    // Starts from Continue Reading because All Comics only counts when it changes the page.
    expect_held_clicks_act_once_and_never_away(
        host, {.name = "sidebar entry",
               .ready = [&] { on_page(library::LibraryPage::kContinueReading); },
               .where = [&]() -> std::optional<ImRect> {
                 for (const widgets::LoggedText& text : host.log().texts) {
                   // The same words can also stand outside the sidebar, so only a text that ends
                   // within the sidebar's width is taken.
                   if (text.text == "All Comics" && text.rect.Max.x <= library::kSidebarWidth) {
                     return text.rect;
                   }
                 }
                 return std::nullopt;
               },
               .acted = [&] { return host.on_ui([&] { return counting().pages_chosen; }); }});

    expect_held_clicks_act_once_and_never_away(
        host, {.name = "card",
               .ready = [&] { on_page(library::LibraryPage::kAllComics); },
               .where = [&]() -> std::optional<ImRect> {
                 // The card's title: the lowest of its name's texts (a generated cover shows it too).
                 const widgets::ItemLog shown = host.log();
                 // Points into `shown`, the local copy of the log, which therefore has to be a
                 // named variable that lives as long as the pointer.
                 const widgets::LoggedText* title = nullptr;
                 for (const widgets::LoggedText& text : shown.texts) {
                   // Of texts at y = 150 and y = 320 the one at 320 is kept, whichever order they
                   // were logged in.
                   if (text.text == "Flat" && (title == nullptr || text.rect.Min.y > title->rect.Min.y)) {
                     title = &text;
                   }
                 }
                 if (title == nullptr) return std::nullopt;
                 // Steps back from the title's corner to the card's corner by the layout's own
                 // offsets, so the rectangle follows a change of those constants.
                 const ImVec2 cell{title->rect.Min.x - library::kTitleLeft,
                                   title->rect.Min.y - library::kTitleTop};
                 // The cover.
                 return ImRect(cell, {cell.x + library::kCardWidth, cell.y + library::kCoverHeight});
               },
               .acted = [&] { return host.on_ui([&] { return counting().cards_clicked; }); }});

    // The prompt's questions still waiting, and how many were answered with a password.
    std::vector<platform::runtime::JoinHandle<passwords::PasswordReply>> asked;
    int unlocked = 0;
    // Removes the finished questions and adds those answered with a password to the running total;
    // one that ended without a password is removed uncounted. `wait` is called only on finished
    // answers, so the script does not block here.
    const auto take_answers = [&] {
      std::erase_if(asked, [&](const auto& answer) {
        if (!answer.is_finished()) return false;
        const auto reply = answer.wait();
        if (reply && reply->has_value()) ++unlocked;
        return true;
      });
      return unlocked;
    };
    int unlocked_before = 0;
    expect_held_clicks_act_once_and_never_away(
        host, {.name = "password prompt's Unlock",
               .ready =
                   [&] {
                     // The total is never set back, so each press is measured against this value:
                     // 2 before and 3 after is one act.
                     unlocked_before = take_answers();
                     // A press carried away leaves its question unanswered and the prompt on
                     // screen. That prompt serves the next press, where asking again would add a
                     // second question.
                     if (!asked.empty()) return;
                     const auto handler = host.on_ui([&] { return host.app().prompt_handler(); });
                     // Spawned rather than waited for, because the answer only comes once this
                     // same script has clicked Unlock.
                     asked.push_back(host.runtime()->spawn(
                         handler->prompt("c1", "Locked Vol. 1", "library")));
                   },
               .where = [&] { return item(ItemKind::kActionButton, "Unlock"); },
               .acted = [&] { return take_answers() - unlocked_before; }});

    // The reader embedded in the main window.
    host.on_ui([&] { counting().open = comic; });
    // The library view hands the id over in a later frame, so the reader is not there at once.
    ASSERT_TRUE(host.wait_until([&] {
      return host.on_ui([&] { return host.app().readers().contains(comic); });
    }));
    expect_held_clicks_act_once_and_never_away(
        host, {.name = "embedded reader's title bar button",
               .ready = no_sheet,
               .where = [&] { return item(ItemKind::kIconButton, "Settings"); },
               .acted = showing_settings});
    expect_held_clicks_act_once_and_never_away(
        host, {.name = "reader notice's close",
               .ready = [&] { with_reader([](reader::ReaderView& view) { view.notice = "Saved"; }); },
               .where = [&] { return item(ItemKind::kActionButton, "×"); },
               .acted =
                   [&] {
                     // The notice being gone is what shows that its close button acted; `ready`
                     // puts the notice back for each press.
                     bool gone = false;
                     with_reader([&](reader::ReaderView& view) { gone = !view.notice; });
                     return gone ? 1 : 0;
                   },
               .away_above = true});

    // The same reader in a window of its own: its rectangles there, moved into main-window
    // pixels.
    (*host.app_state()->settings().lock())->ui.single_window = false;
    // Empty until a window with the reader's title exists; `own_settings` dereferences it and so
    // may only run after the wait below.
    std::optional<Window> own;
    ASSERT_TRUE(host.wait_until([&] {
      own = probe.window_with_net_name("Tolvane — Flat");
      return own.has_value();
    }));
    // The log gives positions inside the reader's window. If that window's corner lies at (200,
    // 150) in main-window pixels, a button at x = 10 comes out at 210. The geometry is read on
    // every call, so a window that has moved is followed.
    const auto own_settings = [&]() -> std::optional<ImRect> {
      const auto found = host.on_ui([&]() -> std::optional<widgets::LoggedItem> {
        // The item is copied out on the UI side, as the next frame may rewrite the log that `find`
        // points into.
        if (const auto* logged = own_window_log->find(ItemKind::kIconButton, "Settings")) {
          return *logged;
        }
        return std::nullopt;
      });
      if (!found) return std::nullopt;
      const testing::WindowGeometry window = probe.geometry(*own);
      const ImVec2 shift = host.window_point({window.x, window.y});
      return ImRect(found->rect.Min.x + shift.x, found->rect.Min.y + shift.y,
                    found->rect.Max.x + shift.x, found->rect.Max.y + shift.y);
    };
    expect_held_clicks_act_once_and_never_away(host, {.name = "own window's title bar button",
                                                      .ready = no_sheet,
                                                      .where = own_settings,
                                                      .acted = showing_settings});

    // Hovered and pressed there, it shows the palette's fill, no colour of the toolkit's looks.
    no_sheet();
    const std::optional<ImRect> button = own_settings();
    ASSERT_TRUE(button.has_value());
    // No theme is set in this test's options, so the check counts on the host starting in the dark
    // one.
    const theme::ThemePalette& palette = theme::kDarkPalette;
    // First waits until the palette's soft accent is on screen, within 2 per channel, and only
    // then looks for toolkit colours. Without that wait a capture from before the hover would pass
    // with nothing tested.
    const auto looks = [&](const char* state) {
      EXPECT_TRUE(host.wait_until([&] {
        const std::vector<std::uint32_t> pixels = host.pixels(*button);
        return std::any_of(pixels.begin(), pixels.end(), [&](std::uint32_t pixel) {
          return std::abs(static_cast<int>(pixel >> 16 & 0xFF) - palette.accent_soft.r) <= 2 &&
                 std::abs(static_cast<int>(pixel >> 8 & 0xFF) - palette.accent_soft.g) <= 2 &&
                 std::abs(static_cast<int>(pixel & 0xFF) - palette.accent_soft.b) <= 2;
        });
      })) << "no fill of the palette's when " << state;
      // Counts instead of stopping at the first match, so a failure tells how many pixels were
      // wrong.
      int found = 0;
      for (const std::uint32_t pixel : host.pixels(*button)) found += toolkit_colour(pixel, palette);
      EXPECT_EQ(found, 0) << state;
    };
    host.move_to(button->GetCenter());
    looks("hovered");
    host.press_primary();
    looks("pressed");
    // Carried off before the release, so that this press does not open the settings.
    host.move_to({button->GetCenter().x, button->Max.y + 40});
    host.release_primary();
    ASSERT_TRUE(host.wait_idle());
  }));
}

// Each theme gets a fresh page and host. Unlike the held clicks, this test looks at colours alone
// and never reads the counts.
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
        // The dialog flag only shows in a later frame. The lookup on the next line is dereferenced
        // unchecked and leans on this wait.
        ASSERT_TRUE(host.wait_until([&] { return host.find(pressable.kind, pressable.text).has_value(); }));
        const ImRect rect = host.find(pressable.kind, pressable.text)->rect;
        host.move_to(rect.GetCenter());
        // Lets the hovered look be drawn before the pixels are read; the wait after the press does
        // the same for the pressed one.
        ASSERT_TRUE(host.wait_idle());
        const auto look = [&](const char* state) {
          int found = 0;
          for (const std::uint32_t pixel : host.pixels(rect)) found += toolkit_colour(pixel, palette);
          EXPECT_EQ(found, 0) << pressable.text << " " << state;
        };
        look("hovered");
        // The names keep theme, widget and state apart, as in pressables-dark-Save-hovered, so no
        // capture overwrites another.
        host.screenshot("pressables-" + theme + "-" + pressable.text + "-hovered");
        host.press_primary();
        ASSERT_TRUE(host.wait_idle());
        look("pressed");
        host.screenshot("pressables-" + theme + "-" + pressable.text + "-pressed");
        // Released 40 px off: nothing acts, nothing is left open.
        host.move_to({rect.GetCenter().x, rect.Max.y + 40});
        // The button has to be up again before the next widget is hovered, or that one would be
        // captured with a press still held.
        host.release_primary();
        ASSERT_TRUE(host.wait_idle());
      }
    }));
  }
}

}  // namespace
}  // namespace tolvane::ui::widgets
