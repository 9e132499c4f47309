// The real library view in the program's main window under Xvfb, through the page test host:
// pixels of the window in both themes and in Chinese, the sidebar's entries and the page title
// bar driven through XTest.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ui/library/library_view.hpp"
#include "ui/library/page_card.hpp"
#include "ui/library/sidebar.hpp"
#include "ui/texts/ui_text.hpp"
#include "ui/testing/library_page_host.hpp"
#include "ui/testing/page_host.hpp"
#include "ui/testing/x11_probe.hpp"
#include "ui/testing/xvfb_display.hpp"

namespace tolvane::ui::library {
namespace {

using testing::PageHost;
using testing::PageHostOptions;
using theme::Color32;
using widgets::ItemKind;

constexpr float kWidth = 1280;
constexpr float kHeight = 820;

PageHostOptions library_window(std::string theme, std::string language,
                               shell::SizePoints size = {kWidth, kHeight}) {
  PageHostOptions options = testing::look_options(std::move(theme), std::move(language));
  options.window_size = size;
  options.views.make_library = [](update::UpdatePrompt* prompt) {
    return std::make_unique<LibraryView>(prompt);
  };
  return options;
}

// The UI thread only.
LibraryView& view_of(PageHost& host) { return static_cast<LibraryView&>(*host.app().library()); }

// `over` under `colour` at `alpha`, as the renderer blends it.
Color32 blend(Color32 over, Color32 colour, std::uint8_t alpha) {
  const auto mix = [alpha](std::uint8_t below, std::uint8_t above) {
    return static_cast<std::uint8_t>((above * alpha + below * (255 - alpha) + 127) / 255);
  };
  return {mix(over.r, colour.r), mix(over.g, colour.g), mix(over.b, colour.b), 255};
}

int brightness(std::uint32_t pixel) {
  return static_cast<int>((pixel >> 16 & 0xFF) + (pixel >> 8 & 0xFF) + (pixel & 0xFF));
}

// The sidebar's text `text` in the last frame (the page's title may say the same).
std::optional<widgets::LoggedText> sidebar_text(const PageHost& host, std::string_view text) {
  for (const widgets::LoggedText& logged : host.log().texts) {
    if (logged.text == text && logged.rect.Max.x <= kSidebarWidth) return logged;
  }
  return std::nullopt;
}

// Pixels of `rect` that stand out from `fill`: the glyphs' ink.
int ink(const PageHost& host, const ImRect& rect, Color32 fill) {
  int count = 0;
  for (float y = rect.Min.y; y < rect.Max.y; ++y) {
    for (float x = rect.Min.x; x < rect.Max.x; ++x) {
      const std::uint32_t pixel = host.pixel({x, y});
      const int difference = std::abs(static_cast<int>(pixel >> 16 & 0xFF) - fill.r) +
                             std::abs(static_cast<int>(pixel >> 8 & 0xFF) - fill.g) +
                             std::abs(static_cast<int>(pixel & 0xFF) - fill.b);
      if (difference > 60) ++count;
    }
  }
  return count;
}

TEST(LibraryWindowOnXvfb, BackgroundSidebarAndPageCardInBothThemesAndInChinese) {
  struct Case {
    const char* theme;
    const char* language;
    const theme::ThemePalette& palette;
  };
  const Case cases[] = {{"dark", "en", theme::kDarkPalette},
                        {"light", "en", theme::kLightPalette},
                        {"light", "zh-CN", theme::kLightPalette}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.theme) + " " + c.language);
    PageHost host({}, library_window(c.theme, c.language));
    auto ran = host.run([&] {
      ASSERT_TRUE(host.wait_idle());
      const theme::ThemePalette& p = c.palette;
      // The window's background (colour 0 at alpha 209 over the clear colour, which is colour 0)
      // in the sidebar's empty space and just left of the card, beyond its shadow.
      EXPECT_TRUE(host.pixel_near({100, 600}, blend(p.background, p.background, 209)));
      EXPECT_TRUE(host.pixel_near({kSidebarWidth + 4, 400}, p.background));
      // The card 8 inside the central area, which starts at the sidebar's 192: its outline in
      // colour 5 on the left, right and bottom, its fill in colour 2 inside.
      const float left = kSidebarWidth + kPageCardInset;
      const float right = kWidth - kPageCardInset - 1;
      const float bottom = kHeight - kPageCardInset - 1;
      EXPECT_TRUE(host.pixel_near({left, 400}, p.border));
      EXPECT_TRUE(host.pixel_near({right, 400}, p.border));
      EXPECT_TRUE(host.pixel_near({700, bottom}, p.border));
      EXPECT_TRUE(host.pixel_near({700, 400}, p.background_alt));
      // Radius 12: the corner pixel lies outside the card, the edge 12 further on is outline.
      EXPECT_TRUE(host.pixel_near({left, bottom}, p.background, 3));
      EXPECT_TRUE(host.pixel_near({left + 12, bottom}, p.border));
      // The shadow lies 1 below the card: darker just below it than just above it.
      EXPECT_LT(brightness(host.pixel({700, bottom + 1})), brightness(host.pixel({700, kPageCardInset - 1})));
      // The title band across the card's top, rounded at the top only, its line in colour 5.
      EXPECT_TRUE(host.pixel_near({700, 20}, p.background_alt));
      EXPECT_TRUE(host.pixel_near({left, kPageCardInset}, p.background, 3));
      EXPECT_TRUE(host.pixel_near({left, kPageCardInset + 38}, p.background_alt));
      EXPECT_TRUE(host.pixel_near({700, kPageCardInset + 39}, p.border));
      host.screenshot(std::string("library-") + c.theme + "-" + c.language);
    });
    ASSERT_TRUE(ran.has_value()) << ran.error();
  }
}

TEST(LibraryWindowOnXvfb, EachEntrySelectsItsPageAndAHoveredEntryIsHighlightedButNotStrong) {
  const theme::ThemePalette& p = theme::kDarkPalette;
  const Color32 highlight = blend(p.background, p.border, 128);
  PageHost host({}, library_window("dark", "en"));
  auto ran = host.run([&] {
    ASSERT_TRUE(host.wait_idle());
    // Hovered, not selected: the highlight and colour 9, the label not strong.
    const auto all_comics = sidebar_text(host, "All Comics");
    ASSERT_TRUE(all_comics);
    EXPECT_EQ(all_comics->colour, p.text);
    // The pointer's move may take a while to arrive: until the label is drawn hovered.
    host.move_to({kSidebarItemWidth, all_comics->rect.GetCenter().y});
    ASSERT_TRUE(host.wait_until([&] {
      const auto label = sidebar_text(host, "All Comics");
      return label && label->colour == p.accent;
    }));
    ASSERT_TRUE(host.wait_idle());
    const auto hovered = sidebar_text(host, "All Comics");
    EXPECT_EQ(hovered->colour, p.accent);
    EXPECT_TRUE(host.pixel_near({kSidebarItemWidth + 8, hovered->rect.GetCenter().y}, highlight));
    const int hovered_ink = ink(host, hovered->rect, highlight);
    host.screenshot("library-entry-hovered");
    // Selected under the pointer: the same highlight, the label strong (more ink).
    host.click({kSidebarItemWidth, hovered->rect.GetCenter().y});
    const auto page_is = [&](LibraryPage page) {
      return host.wait_until([&] { return host.on_ui([&] { return view_of(host).page; }) == page; });
    };
    EXPECT_TRUE(page_is(LibraryPage::kAllComics));
    ASSERT_TRUE(host.wait_idle());
    const auto selected = sidebar_text(host, "All Comics");
    EXPECT_EQ(selected->colour, p.accent);
    EXPECT_TRUE(host.pixel_near({kSidebarItemWidth + 8, selected->rect.GetCenter().y}, highlight));
    EXPECT_GT(ink(host, selected->rect, highlight), hovered_ink);
    host.screenshot("library-entry-selected");

    for (const SidebarItem& item :
         {kLibrarySection[0], kLibrarySection[2], kLibrarySection[3], kToolboxSection[0],
          kToolboxSection[1], kToolboxSection[2], kToolboxSection[3], kSettingsItem}) {
      SCOPED_TRACE(item.label);
      const auto label = sidebar_text(host, texts::ui_text(item.label));
      ASSERT_TRUE(label);
      host.on_ui([&] { view_of(host).open_series = "series-1"; });
      host.click(label->rect.GetCenter());
      EXPECT_TRUE(page_is(item.page));
      ASSERT_TRUE(host.wait_idle());
      EXPECT_FALSE(host.on_ui([&] { return view_of(host).open_series.has_value(); }));
    }
  });
  ASSERT_TRUE(ran.has_value()) << ran.error();
}

// The window's place on the screen.
testing::WindowGeometry main_window(const testing::XProbe& probe) {
  const std::vector<Window> windows = probe.windows_named("Tolvane");
  return windows.empty() ? testing::WindowGeometry{} : probe.geometry(windows.front());
}

// A drag of the real pointer by (dx, dy) in screen coordinates from `from` in the window.
void drag_on_screen(PageHost& host, const testing::XProbe& probe, ImVec2 from, int dx, int dy) {
  const testing::WindowGeometry start = main_window(probe);
  const int x = start.x + static_cast<int>(from.x);
  const int y = start.y + static_cast<int>(from.y);
  probe.move(x, y);
  host.wait_frames(2);
  probe.button(1, true);
  host.wait_frames(2);
  constexpr int kSteps = 5;
  for (int step = 1; step <= kSteps; ++step) {
    probe.move(x + dx * step / kSteps, y + dy * step / kSteps);
    host.wait_frames(2);
  }
  probe.button(1, false);
  ASSERT_TRUE(host.wait_idle());
}

TEST(LibraryWindowOnXvfb, TheSidebarSpaceAndThePageTitleMoveTheWindowByTheDrag) {
  PageHost host({}, library_window("dark", "en"));
  auto ran = host.run([&] {
    ASSERT_TRUE(host.wait_idle());
    const testing::XProbe probe;
    const auto title = [&] {
      for (const widgets::LoggedText& text : host.log().texts) {
        if (text.text == "Continue Reading" && text.rect.Min.x > kSidebarWidth) return text.rect;
      }
      return ImRect{};
    };
    struct Case {
      const char* what;
      ImVec2 from;
    };
    const Case cases[] = {{"below the toolbox", {100, 600}},
                          {"the page title", title().GetCenter()},
                          {"the empty band", {700, 28}}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const testing::WindowGeometry before = main_window(probe);
      drag_on_screen(host, probe, c.from, 40, 25);
      const testing::WindowGeometry after = main_window(probe);
      EXPECT_EQ(after.x - before.x, 40);
      EXPECT_EQ(after.y - before.y, 25);
    }
  });
  ASSERT_TRUE(ran.has_value()) << ran.error();
}

TEST(LibraryWindowOnXvfb, AtTheSmallestSizeTheSettingsEntryStaysAtTheBottomBelowTheToolbox) {
  PageHost host({}, library_window("light", "en", {740, 480}));
  auto ran = host.run([&] {
    ASSERT_TRUE(host.wait_idle());
    const auto settings = sidebar_text(host, "Settings");
    const auto last_toolbox = sidebar_text(host, "Password Library");
    ASSERT_TRUE(settings && last_toolbox);
    EXPECT_GT(settings->rect.Min.y, last_toolbox->rect.Max.y + kSidebarItemHeight);
    EXPECT_NEAR(settings->rect.GetCenter().y, 480 - kSidebarMargin - kSidebarItemHeight / 2, 2);
    host.screenshot("library-740x480");
  });
  ASSERT_TRUE(ran.has_value()) << ran.error();
}

TEST(LibraryWindowOnXvfb, TheToggleHidesTheSidebarAndANewAppStartsExpanded) {
  const theme::ThemePalette& p = theme::kDarkPalette;
  {
    PageHost host({}, library_window("dark", "en"));
    auto ran = host.run([&] {
      ASSERT_TRUE(host.wait_idle());
      const auto all_comics = sidebar_text(host, "All Comics");
      ASSERT_TRUE(all_comics);
      ASSERT_TRUE(host.click(ItemKind::kIconButton, "Toggle sidebar"));
      // A loaded machine can hand the click over after a pause in the frames: wait for what it
      // brings.
      EXPECT_TRUE(host.wait_until(
          [&] { return host.on_ui([&] { return sidebar_collapsed(ImGui::GetCurrentContext()); }); }));
      ASSERT_TRUE(host.wait_idle());
      // No sidebar: the card begins 8 from the window's edge, and where an entry was nothing
      // answers.
      EXPECT_FALSE(sidebar_text(host, "All Comics"));
      ASSERT_TRUE(host.wait_frames(2));
      EXPECT_TRUE(host.pixel_near({kPageCardInset, 400}, p.border));
      EXPECT_TRUE(host.pixel_near({all_comics->rect.GetCenter().x, all_comics->rect.GetCenter().y},
                                  p.background_alt));
      host.click(all_comics->rect.GetCenter());
      ASSERT_TRUE(host.wait_idle());
      EXPECT_EQ(host.on_ui([&] { return view_of(host).page; }), LibraryPage::kContinueReading);
      host.screenshot("library-collapsed");
      // Its tooltip, in both languages the same.
      host.move_to(host.find(ItemKind::kIconButton, "Toggle sidebar")->rect.GetCenter());
      host.wait_frames(60);
      ASSERT_TRUE(host.wait_idle());
      host.screenshot("library-toggle-tooltip");
    });
    ASSERT_TRUE(ran.has_value()) << ran.error();
  }
  PageHost host({}, library_window("dark", "zh-CN"));
  auto ran = host.run([&] {
    ASSERT_TRUE(host.wait_idle());
    EXPECT_FALSE(host.on_ui([&] { return sidebar_collapsed(ImGui::GetCurrentContext()); }));
    EXPECT_TRUE(sidebar_text(host, texts::ui_text("sidebar.item.all_comics")));
    const std::string toggle(texts::ui_text("actions.toggle_sidebar").view());
    ASSERT_TRUE(host.find(ItemKind::kIconButton, toggle));
    host.move_to(host.find(ItemKind::kIconButton, toggle)->rect.GetCenter());
    host.wait_frames(60);
    ASSERT_TRUE(host.wait_idle());
    host.screenshot("library-toggle-tooltip-zh-CN");
  });
  ASSERT_TRUE(ran.has_value()) << ran.error();
}

TEST(LibraryWindowOnXvfb, TheComicPagesBarsBackRefreshAndAutoDetect) {
  PageHost host({}, library_window("light", "en"));
  auto ran = host.run([&] {
    ASSERT_TRUE(host.wait_idle());
    // Auto-detect Series only on All Comics, and not while a detection runs.
    struct Case {
      LibraryPage page;
      bool running;
      bool offered;
    };
    for (const Case& c : {Case{LibraryPage::kContinueReading, false, false},
                          Case{LibraryPage::kFavorites, false, false},
                          Case{LibraryPage::kAllComics, true, false},
                          Case{LibraryPage::kAllComics, false, true}}) {
      host.on_ui([&] {
        view_of(host).page = c.page;
        view_of(host).series_detection_running = c.running;
      });
      ASSERT_TRUE(host.wait_idle());
      EXPECT_EQ(host.find(ItemKind::kIconButton, "Auto-detect Series").has_value(), c.offered)
          << static_cast<int>(c.page) << " " << c.running;
      EXPECT_TRUE(host.find(ItemKind::kIconButton, "Refresh"));
    }
    const std::uint64_t generation = host.on_ui([&] { return view_of(host).refresh_generation; });
    ASSERT_TRUE(host.click(ItemKind::kIconButton, "Refresh"));
    ASSERT_TRUE(host.wait_idle());
    EXPECT_EQ(host.on_ui([&] { return view_of(host).refresh_generation; }), generation + 1);

    // The back button only while a series is open; it closes the series.
    EXPECT_FALSE(host.find(ItemKind::kIconButton, "Back"));
    host.on_ui([&] { view_of(host).open_series = "series-1"; });
    ASSERT_TRUE(host.wait_idle());
    ASSERT_TRUE(host.find(ItemKind::kIconButton, "Back"));
    EXPECT_TRUE(host.find(ItemKind::kIconButton, "Auto-detect Series"));
    host.screenshot("library-all-comics-series-open");
    ASSERT_TRUE(host.click(ItemKind::kIconButton, "Back"));
    ASSERT_TRUE(host.wait_idle());
    EXPECT_FALSE(host.on_ui([&] { return view_of(host).open_series.has_value(); }));
    EXPECT_FALSE(host.find(ItemKind::kIconButton, "Back"));
  });
  ASSERT_TRUE(ran.has_value()) << ran.error();
}

}  // namespace
}  // namespace tolvane::ui::library
