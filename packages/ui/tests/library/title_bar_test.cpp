/*
 * Draws whole ImGui frames of a page that begins with a title bar and checks the outcome: vertices
 * and clip rectangles in the page's draw list, commands recorded by the fake platform window, and
 * values the bar's buttons changed. Each test hands the fixture a closure that draws the bar, and
 * the fixture runs it inside a page card once per frame. Pointer input is set between frames, so
 * it takes effect when the next frame is drawn. Positions come from the fixed central area, a 16
 * pixel inset in the band, and the style's button size and spacing.
 */
#include "ui/library/title_bar.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/library/page_card.hpp"
#include "ui/library/sidebar.hpp"
#include "ui/testing/fake_platform_window.hpp"
#include "ui/testing/fake_texture_context.hpp"
#include "ui/testing/imgui_frames.hpp"
#include "ui/widgets/row_layout.hpp"
#include "ui/widgets/shared_widgets.hpp"
#include "ui/widgets/widget_scope.hpp"

namespace tolvane::ui::library {
namespace {

using testing::FakePlatformWindow;
using testing::ImGuiFrames;
using testing::packed;
using theme::kDarkPalette;

// The central area (0, 0)-(800, 600): the card (8, 8)-(792, 592), the page content from
// (32, 32) to x 768, the band (8, 8)-(792, 48).
const ImRect kCentral{{0, 0}, {800, 600}};
const ImRect kBand{{8, 8}, {792, 48}};
// An icon button's width and the room it takes in a row.
float button_width() { return widgets::icon_button_size().x; }
float button_step() { return button_width() + ImGui::GetStyle().ItemSpacing.x; }
// Where the title begins: after the toggle and the separator, each followed by the spacing.
float title_left() { return kBand.Min.x + 16 + button_step() + kTitleSeparatorWidth + ImGui::GetStyle().ItemSpacing.x; }

void expect_at(ImVec2 got, ImVec2 want) {
  EXPECT_NEAR(got.x, want.x, 1e-3);
  EXPECT_NEAR(got.y, want.y, 1e-3);
}

// Members are built in the order declared and destroyed in reverse. The scope comes last because
// it is built from the resources, textures and window above it.
class TitleBar : public ::testing::Test {
 protected:
  // One frame of a page that begins with `bar`; the page's window.
  ImGuiWindow* page_frame(const std::function<void()>& bar) {
    // ImGui's current window is the page's only while the card's body runs, so it is taken there
    // and handed out afterwards.
    ImGuiWindow* page_window = nullptr;
    frames_.frame([&] {
      page_card(kCentral, kDarkPalette, [&] {
        page_window = ImGui::GetCurrentWindow();
        bar();
      });
    });
    return page_window;
  }
  // As a hand clicks: the button held over frames.
  void click(ImVec2 at, const std::function<void()>& bar) {
    // One frame with the pointer resting at the spot comes before the press, so the item there is
    // already hovered when the button goes down.
    frames_.move_to(at);
    (void)page_frame(bar);
    frames_.press();
    // The bound is inclusive: the button stays down for kHandHeldFrames + 1 frames before the
    // release.
    for (int i = 0; i <= ImGuiFrames::kHandHeldFrames; ++i) (void)page_frame(bar);
    frames_.release();
    (void)page_frame(bar);
  }
  // The title is copied into the closure, which is called long after this returns; the closure
  // also holds the fixture and must not outlive it.
  std::function<void()> left_only(std::string title) {
    return [this, title] {
      page_title_bar(window_, title, kDarkPalette,
                     [&] { title_bar_left_area(window_, title, kDarkPalette); },
                     [&] { window_buttons_area(kDarkPalette); });
    };
  }

  ImGuiFrames frames_{kDarkPalette, {800, 600}};
  testing::FakeTextureContext textures_;
  FakePlatformWindow window_;
  widgets::WidgetResources resources_;
  widgets::WidgetScope scope_{resources_, textures_, window_};
};

TEST_F(TitleBar, TheBandCoversTheCardTopAndThePageStarts24BelowIt) {
  ImRect left_item;
  ImRect right_item;
  ImVec2 content_start;
  ImGuiWindow* page = page_frame([&] {
    page_title_bar(
        window_, "Page", kDarkPalette, [&] { left_item = widgets::place_item({10, 10}); },
        [&] { right_item = widgets::place_item({10, 10}); });
    content_start = ImGui::GetCursorScreenPos();
  });
  // Starts inside out, so the first vertex added sets both corners. If no vertex has the band's
  // colour it stays inside out, and the ASSERT_LT below stops the test.
  ImRect band{{FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX}};
  for (const ImDrawVert& vertex : ImGuiFrames::vertices_in(page->DrawList, packed(kDarkPalette.background_alt))) {
    band.Add(vertex.pos);
  }
  // The fill's inner vertices lie half a pixel inside its edges (ImGui's anti-aliased fringe).
  ASSERT_LT(band.Min.x, band.Max.x);
  expect_at(band.Min, {kBand.Min.x + 0.5F, kBand.Min.y + 0.5F});
  expect_at(band.Max, {kBand.Max.x - 0.5F, kBand.Max.y - 0.5F});
  // The 10 pixel items are centred on the band's middle, y = (8 + 48) / 2 = 28, so they span 23 to
  // 33.
  expect_at(left_item.Min, {kBand.Min.x + 16, 23});
  expect_at(right_item.Max, {kBand.Max.x - 16, 33});
  expect_at(content_start, {32, kBand.Max.y + 24});
  // Content starts at 48 + 24 = 72; less the central area's top, 0, and the card inset, 8, that
  // leaves 64.
  EXPECT_FLOAT_EQ(content_start.y - kCentral.Min.y - kPageCardInset, 64);
  // The line along the band's bottom edge.
  EXPECT_TRUE(ImGuiFrames::draws_in(page->DrawList, packed(kDarkPalette.border),
                                    {{kBand.Min.x, kBand.Max.y - 1}, kBand.Max}));
}

TEST_F(TitleBar, ALongTitleIsClippedBeforeTheWindowButtons) {
  ImGuiWindow* page = page_frame(left_only(std::string(200, 'W')));
  // The title is the only text in the page colour; every command drawing it is clipped there.
  const ImDrawList* list = page->DrawList;
  const ImU32 title = packed(kDarkPalette.text);
  // Counted so that the test cannot pass by finding no title at all.
  int title_commands = 0;
  for (const ImDrawCmd& command : list->CmdBuffer) {
    bool draws_title = false;
    for (unsigned i = command.IdxOffset; i < command.IdxOffset + command.ElemCount; ++i) {
      draws_title = draws_title || list->VtxBuffer[list->IdxBuffer[static_cast<int>(i)]].col == title;
    }
    if (!draws_title) continue;
    ++title_commands;
    // ClipRect holds left, top, right and bottom in x, y, z and w, so z is the right edge.
    EXPECT_LE(command.ClipRect.z, kBand.Max.x - kTitleLeftAreaEndInset);
  }
  EXPECT_GT(title_commands, 0);
}

TEST_F(TitleBar, TheTitleAndTheEmptyBandMoveTheWindowAndADoubleClickTogglesMaximised) {
  using Command = FakePlatformWindow::Command;
  // The drag below is measured from this corner: (100, 50) moved by (5, -3) gives the expected
  // (105, 47).
  window_.outer = shell::ScreenRect{100, 50, 900, 650};
  const auto bar = left_only("Title");
  const ImVec2 title{title_left() + 4, 28};
  const ImVec2 empty{400, 20};
  for (const ImVec2 at : {title, empty}) {
    SCOPED_TRACE(at.x);
    window_.commands.clear();
    frames_.move_to(at);
    (void)page_frame(bar);
    frames_.press();
    window_.motion = {5, -3};
    (void)page_frame(bar);
    // Cleared before the release, so the motion counts for one frame and exactly one move is
    // recorded.
    window_.motion = {};
    frames_.release();
    (void)page_frame(bar);
    EXPECT_EQ(window_.commands,
              (std::vector<Command>{FakePlatformWindow::SetOuterPosition{{105, 47}}}));

    // An unknown state counts as not maximised, so the double click asks for true; from a known
    // true it asks for false.
    for (const std::optional<bool> maximised : {std::optional<bool>{}, std::optional<bool>{true}}) {
      window_.is_maximized = maximised;
      // Long enough after the last click that the next one is a single one.
      for (int i = 0; i < 30; ++i) (void)page_frame(bar);
      window_.commands.clear();
      click(at, bar);
      click(at, bar);
      // The whole list is compared, so neither click may add a command of its own, such as a move.
      EXPECT_EQ(window_.commands,
                (std::vector<Command>{FakePlatformWindow::SetMaximized{!maximised.value_or(false)}}));
    }
    window_.is_maximized.reset();
  }
}

TEST_F(TitleBar, TheToggleFlipsTheCollapsedFlag) {
  const auto bar = left_only("Title");
  const ImVec2 toggle{kBand.Min.x + 16 + button_width() / 2, 28};
  (void)page_frame(bar);
  click(toggle, bar);
  EXPECT_TRUE(sidebar_collapsed(frames_.context()));
  click(toggle, bar);
  EXPECT_FALSE(sidebar_collapsed(frames_.context()));
}

TEST_F(TitleBar, TheBackButtonIsThereOnlyWhileASeriesIsOpenAndClosesIt) {
  std::optional<std::string> open_series;
  const auto bar = [&] {
    page_title_bar(window_, "Grid", kDarkPalette,
                   [&] { grid_title_bar_left_area(window_, "Grid", open_series, kDarkPalette); },
                   [&] { window_buttons_area(kDarkPalette); });
  };
  // After the toggle and the separator.
  const ImVec2 back{title_left() + button_width() / 2, 28};
  // Clearing the list and replacing the resources makes the next frame create its icon textures
  // again, so the list names the icons of that one frame.
  const auto icons_drawn = [&] {
    textures_.created.clear();
    resources_ = widgets::WidgetResources();
    (void)page_frame(bar);
    return textures_.created;
  };
  const auto back_drawn = [&] {
    const std::vector<std::string> drawn = icons_drawn();
    return std::count(drawn.begin(), drawn.end(), "icon:arrow-left");
  };
  EXPECT_EQ(back_drawn(), 0);
  open_series = "series-1";
  EXPECT_EQ(back_drawn(), 1);
  click(back, bar);
  EXPECT_FALSE(open_series);
}

TEST_F(TitleBar, RefreshCountsAndAutoDetectIsOfferedOnAllComicsWhileNoDetectionRuns) {
  std::uint64_t generation = 7;
  bool running = false;
  LibraryPage page = LibraryPage::kAllComics;
  int reported = 0;
  int import_buttons = 0;
  const auto bar = [&] {
    page_title_bar(window_, "Grid", kDarkPalette, [] {}, [&] {
      // The callback stands in for the import button and counts the frames that ask for it; a true
      // result is counted as an Auto-detect click.
      if (grid_title_bar_right_area(page, generation, running, [&] { ++import_buttons; },
                                    kDarkPalette)) {
        ++reported;
      }
    });
  };
  // Right to left: close, maximise, minimise, Refresh, Auto-detect Series.
  const float first_centre = kBand.Max.x - 16 - button_width() / 2;
  // Counting steps from the close button at 0, maximise is 1, minimise 2, Refresh 3 and
  // Auto-detect 4.
  const ImVec2 refresh{first_centre - 3 * button_step(), 28};
  const ImVec2 auto_detect{first_centre - 4 * button_step(), 28};
  click(refresh, bar);
  EXPECT_EQ(generation, 8U);

  struct Case {
    LibraryPage page;
    bool running;
    int reports;
    bool import_button;
  };
  const Case cases[] = {
      {LibraryPage::kAllComics, false, 1, true},
      {LibraryPage::kAllComics, true, 0, true},
      {LibraryPage::kContinueReading, false, 0, false},
      {LibraryPage::kFavorites, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.page));
    page = c.page;
    running = c.running;
    reported = 0;
    import_buttons = 0;
    click(auto_detect, bar);
    EXPECT_EQ(reported, c.reports);
    // A click spans several frames and the callback runs in each that offers the button, so only
    // zero or more than zero matters.
    EXPECT_EQ(import_buttons > 0, c.import_button);
  }
  // Still 8 after the clicks at the Auto-detect spot: none of them landed on Refresh, even where
  // that button is absent.
  EXPECT_EQ(generation, 8U);
}

}  // namespace
}  // namespace tolvane::ui::library
