/*
 * Drives the library view one ImGui frame at a time, with a fake window and fake textures over the
 * library of a temporary home. A test changes the view's state, sends it a message or clicks a
 * point, runs a frame and then reads the result: the refresh generation, the page, the window's
 * commands or the vertices in the draw lists. The view is shown from the after_windows hook, so
 * the frames of a click run it as well. Messages and changes to the library take effect only in
 * the next frame, which is why the checks follow one.
 */
#include "ui/library/library_view.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/testing/app_state_test_home.hpp"
#include "domain/entities/comic.hpp"
#include "domain/entities/source.hpp"
#include "platform/logging/log_capture.hpp"
#include "ui/library/page_card.hpp"
#include "ui/library/sidebar.hpp"
#include "ui/testing/fake_platform_window.hpp"
#include "ui/testing/fake_texture_context.hpp"
#include "ui/testing/imgui_frames.hpp"
#include "ui/texts/ui_locale.hpp"
#include "ui/widgets/popup_menu.hpp"
#include "ui/widgets/widget_scope.hpp"

namespace tolvane::ui::library {
namespace {

using testing::ImGuiFrames;
using testing::packed;
using theme::kDarkPalette;

// The settings entry is placed from the bottom edge, so its expected position depends on this
// height.
const ImVec2 kDisplay{1280, 820};

// Where an entry of the sidebar lies: the library section's header at y 16, its entries 36 apart
// below it; the toolbox section 8 below the first section's frame; settings at the bottom.
ImRect entry_rect(LibraryPage page) {
  // The page's number gives its row: 0 to 3 count down from the first header at 16, later ones
  // from the second at 216. Page 2 lies at 16 + 36 * 3 = 124, page 5 at 216 + 36 * 2 = 288.
  // Settings is tested first, as it follows neither rule.
  const auto index = static_cast<int>(page);
  float top = 0;
  if (page == LibraryPage::kSettings) {
    top = kDisplay.y - kSidebarMargin - kSidebarItemHeight;
  } else if (index < 4) {
    top = 16 + 36 * static_cast<float>(index + 1);
  } else {
    top = 216 + 36 * static_cast<float>(index - 3);
  }
  return {{16, top}, {16 + kSidebarItemWidth, top + kSidebarItemHeight}};
}

// Members are built in the order they are declared, and later ones use earlier ones: the app state
// comes from the home, the scope from the resources, textures and window, the library frame from
// the ImGui context. Keep that order when adding one.
class LibraryViewFrames : public ::testing::Test {
 protected:
  // The locale is not part of the fixture, so a test that changes it would otherwise leave it to
  // the next.
  void TearDown() override { texts::set_current_locale("en"); }

  // The view's window lies behind every other, as the main window's root: the frames' host
  // window is kept to one pixel.
  void SetUp() override {
    frames_.after_windows = [this] {
      opened_ = view_.show(library_frame_, app_state_, nullptr, kDarkPalette);
    };
  }
  // Returns what the view's show() gave in this frame. Once after_windows is cleared, it would
  // repeat the last value.
  std::optional<std::string> frame() {
    frames_.frame([] {}, kTinyHost);
    return opened_;
  }
  void click(ImVec2 at) { frames_.click(at, [] {}, kTinyHost); }
  // Counts vertices of exactly this packed colour, alpha included, over the draw lists of all
  // windows. A vertex on the area's right or bottom edge is not counted, as ImRect::Contains
  // leaves those edges out.
  static std::size_t vertices_within(ImU32 colour, const ImRect& area) {
    std::size_t count = 0;
    for (const ImDrawList* list : ImGuiFrames::draw_lists()) {
      for (const ImDrawVert& vertex : ImGuiFrames::vertices_in(list, colour)) {
        if (area.Contains(vertex.pos)) ++count;
      }
    }
    return count;
  }

  inline static const ImVec2 kTinyHost{1, 1};
  // The pages that read the library (the sources page) read an empty one.
  core::testing::AppStateTestHome home_;
  std::shared_ptr<core::state::AppState> app_state_ = home_.app_state();
  ImGuiFrames frames_{kDarkPalette, kDisplay};
  std::optional<std::string> opened_;
  testing::FakeTextureContext textures_;
  testing::FakePlatformWindow window_;
  widgets::WidgetResources resources_;
  widgets::WidgetScope scope_{resources_, textures_, window_};
  int repaints_ = 0;
  // Only the plain repaint callback is counted; the one that takes a duration does nothing, so a
  // delayed request does not show in repaints_.
  LibraryFrame library_frame_{frames_.context(), window_, textures_, [this] { ++repaints_; },
                              [](std::chrono::steady_clock::duration) {}};
  // Accepts every cover request and drops it, so no image is ever loaded behind a test's back.
  LibraryView view_{nullptr, {.send_cover_load = [](textures::ImageLoadRequest) { return true; }}};
};

TEST_F(LibraryViewFrames, TaskEndMessagesOfAFrameEachCountAndClearTheDetectionFlag) {
  view_.series_detection_running = true;
  const std::uint64_t before = view_.refresh_generation;
  auto sender = view_.task_done_sender();
  // All three wait in the channel when the frame starts, so that one frame has to drain it rather
  // than take a single message.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sender.send(TaskDone{}));
  (void)frame();
  // One generation for each message: three ends are not merged into one refresh, unlike import
  // outcomes.
  EXPECT_EQ(view_.refresh_generation, before + 3);
  EXPECT_FALSE(view_.series_detection_running);
  // Nothing arrived since: nothing changes.
  (void)frame();
  EXPECT_EQ(view_.refresh_generation, before + 3);
}

TEST_F(LibraryViewFrames, AChangeToTheLibraryByAnyoneIsANewGenerationAndAFailedTaskANotice) {
  (void)frame();
  const std::uint64_t before = view_.refresh_generation;
  const domain::entities::Source source = domain::entities::Source::create("Comics", "/srv/c");
  // Written through the repository, past the view and without a TaskDone: the view has to notice
  // the change by itself. The frame before it keeps the view's first look at the library out of
  // the count.
  ASSERT_TRUE(app_state_->source_service()->source_repo().add(source).has_value());
  (void)frame();
  EXPECT_EQ(view_.refresh_generation, before + 1);
  (void)frame();
  EXPECT_EQ(view_.refresh_generation, before + 1);

  ASSERT_TRUE(view_.task_done_sender().send(TaskDone{
      TaskFailure{"library.delete_failed", "Failed to delete comic files: Permission denied"}}));
  (void)frame();
  // The failure's key supplies the translated sentence, and its detail follows after the colon
  // unchanged.
  EXPECT_EQ(view_.task_notice,
            "The comic could not be deleted: Failed to delete comic files: Permission denied");

  // Every visit of the password page and the Wi-Fi page loads them again.
  view_.password_library.loaded = true;
  // Both pages are first put in a loaded state, or the checks below would hold without any reset.
  view_.wifi_page.sources_revision = 7;
  view_.select_page(LibraryPage::kPasswordLibrary);
  view_.select_page(LibraryPage::kWifiTransfer);
  EXPECT_FALSE(view_.password_library.loaded);
  EXPECT_FALSE(view_.wifi_page.sources_revision.has_value());
}

TEST_F(LibraryViewFrames, AFrameWithImportOutcomesRefreshesOnceAndShowsTheLast) {
  const std::uint64_t before = view_.refresh_generation;
  ASSERT_TRUE(view_.import_state.results_tx.send({1, 0, {}}));
  ASSERT_TRUE(view_.import_state.results_tx.send({0, 3, {}}));
  (void)frame();
  EXPECT_EQ(view_.refresh_generation, before + 1);
  // The second outcome, with 0 and 3, gives the text; the first leaves no trace in the notice, yet
  // both together cost one refresh.
  EXPECT_EQ(view_.import_state.notice, "3 already in library");
  (void)frame();
  EXPECT_EQ(view_.refresh_generation, before + 1);
}

TEST_F(LibraryViewFrames, EveryEntrySelectsItsPageAndClosesTheOpenSeries) {
  (void)frame();
  for (const SidebarItem& item :
       {kLibrarySection[0], kLibrarySection[1], kLibrarySection[2], kLibrarySection[3],
        kToolboxSection[0], kToolboxSection[1], kToolboxSection[2], kToolboxSection[3],
        kSettingsItem}) {
    SCOPED_TRACE(item.label);
    // Set anew before both clicks, so that each click has an open series to close.
    view_.open_series = "series-1";
    click(entry_rect(item.page).GetCenter());
    EXPECT_EQ(view_.page, item.page);
    EXPECT_FALSE(view_.open_series);
    // Its highlight fills its rectangle (inner vertices half a pixel inside the edges).
    frames_.move_to({-1, -1});
    (void)frame();
    // Starts inside out, so the first point added sets both corners. With no highlight drawn it
    // stays that way and the checks below fail.
    ImRect fill{{FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX}};
    const theme::Color32 border = kDarkPalette.border;
    // The highlight is the border colour at alpha 128, which tells its vertices from those of
    // opaque borders.
    for (const ImDrawVert& vertex : ImGuiFrames::vertices_in(
             ImGui::FindWindowByName("library")->DrawList, packed({border.r, border.g, border.b, 128}))) {
      fill.Add(vertex.pos);
    }
    const ImRect expected = entry_rect(item.page);
    // For the first entry, at 16, 52, the fill has to start at 16.5, 52.5.
    EXPECT_NEAR(fill.Min.x, expected.Min.x + 0.5F, 1e-3);
    EXPECT_NEAR(fill.Min.y, expected.Min.y + 0.5F, 1e-3);
    EXPECT_NEAR(fill.Max.x, expected.Max.x - 0.5F, 1e-3);
    EXPECT_NEAR(fill.Max.y, expected.Max.y - 0.5F, 1e-3);
    // The entry already selected closes the series too.
    view_.open_series = "series-1";
    click(entry_rect(item.page).GetCenter());
    EXPECT_EQ(view_.page, item.page);
    EXPECT_FALSE(view_.open_series);
  }
}

TEST_F(LibraryViewFrames, AFrameThatChangedThePageAsksForOneMore) {
  (void)frame();
  (void)frame();
  // Cleared after two frames, so requests made while the view settles are not counted.
  repaints_ = 0;
  (void)frame();
  EXPECT_EQ(repaints_, 0);
  click(entry_rect(LibraryPage::kFavorites).GetCenter());
  // Exactly one over all the frames of the click: the change of page asks once and does not keep
  // the window repainting.
  EXPECT_EQ(repaints_, 1);
}

TEST_F(LibraryViewFrames, ALabelWithoutTextShowsItsKey) {
  // Each glyph is one quad of four vertices in the label's colour: in the page's title whole, in
  // the (selected) sidebar entry up to the sidebar's edge, drawn twice as strong.
  view_.page = LibraryPage::kBatchUpscale;
  const ImRect entry = entry_rect(LibraryPage::kBatchUpscale);
  const ImRect entry_row{{0, entry.Min.y}, {kSidebarWidth, entry.Max.y}};
  const ImRect title_band{{kSidebarWidth, 0}, {kDisplay.x, 48}};
  // The label has no spaces, which would draw no quad, so its length is its number of quads: the 9
  // letters of "AIUpscale" are 36 vertices in the title and 18 quads in the entry, where each is
  // drawn twice.
  const auto quads = [&](const ImRect& area, theme::Color32 colour = kDarkPalette.text) {
    return vertices_within(packed(colour), area) / 4;
  };
  (void)frame();
  EXPECT_EQ(quads(title_band), std::string_view("AIUpscale").size());
  const std::size_t english_entry = quads(entry_row, kDarkPalette.accent);
  EXPECT_EQ(english_entry, 2 * std::string_view("AIUpscale").size());
  // A locale without texts, so the key itself has to appear.
  texts::set_current_locale("xx-test");
  (void)frame();
  EXPECT_EQ(quads(title_band), std::string_view("sidebar.item.batch_upscale").size());
  // The key has 26 characters and is cut at the sidebar's edge, so no exact count is expected
  // here, only more than the English label had.
  EXPECT_GT(quads(entry_row, kDarkPalette.accent), english_entry);
}

TEST_F(LibraryViewFrames, CollapsedTheSidebarIsNeitherDrawnNorClickableAndTheCardSpansTheWindow) {
  (void)frame();
  EXPECT_FALSE(sidebar_collapsed(frames_.context()));
  const ImU32 card_fill = packed(kDarkPalette.background_alt);
  // The smallest x among the vertices of the card's fill. With no card drawn it stays at the
  // display's width, which fails the comparison instead of passing by chance.
  const auto card_left = [&] {
    float left = kDisplay.x;
    for (const ImDrawVert& vertex : ImGuiFrames::vertices_in(ImGui::FindWindowByName("library")->DrawList, card_fill)) {
      left = std::min(left, vertex.pos.x);
    }
    return left;
  };
  // The fill's inner vertices lie half a pixel inside its edge.
  EXPECT_NEAR(card_left(), kSidebarWidth + kPageCardInset + 0.5F, 1e-3);

  set_sidebar_collapsed(frames_.context(), true);
  (void)frame();
  EXPECT_NEAR(card_left(), kPageCardInset + 0.5F, 1e-3);
  // Below the page's title bar, where the sidebar's entries were.
  const ImRect sidebar{{0, 60}, {kSidebarWidth, kDisplay.y}};
  // Looks for the plain text colour only.
  EXPECT_EQ(vertices_within(packed(kDarkPalette.text), sidebar), 0U);
  click(entry_rect(LibraryPage::kSettings).GetCenter());
  // The click where settings used to be must leave the page at the one the view started with.
  EXPECT_EQ(view_.page, LibraryPage::kContinueReading);
}

TEST_F(LibraryViewFrames, TheSpaceBelowTheToolboxMovesTheWindowAndIgnoresDoubleClicks) {
  using Command = testing::FakePlatformWindow::Command;
  // As large as the display, 1280 by 820, but away from the screen's origin, so a position
  // relative to the window could not pass for one on the screen.
  window_.outer = shell::ScreenRect{100, 50, 1380, 870};
  // The last toolbox entry starts at 216 + 36 * 4 = 360 and settings lies at the bottom, so this
  // point hits neither.
  const ImVec2 below_toolbox{100, 600};
  (void)frame();
  frames_.move_to(below_toolbox);
  (void)frame();
  frames_.press();
  // The motion is reported in the frame of the press and is added to the outer corner: 100 + 7 and
  // 50 + 4 give 107, 54.
  window_.motion = {7, 4};
  (void)frame();
  // Back to zero before the release, as a motion left standing could move the window a second
  // time.
  window_.motion = {};
  frames_.release();
  (void)frame();
  EXPECT_EQ(window_.commands,
            (std::vector<Command>{testing::FakePlatformWindow::SetOuterPosition{{107, 54}}}));
  window_.commands.clear();
  click(below_toolbox);
  click(below_toolbox);
  // Two clicks without motion send no command at all, not even a move to the same place.
  EXPECT_TRUE(window_.commands.empty());
}

TEST_F(LibraryViewFrames, CoversBeyondTheLimitGoUnlessUsedInTheFrame) {
  // The limit is a number of textures, so a single pixel each is enough.
  const textures::ColorImage pixel{1, 1, {0, 0, 0, 255}};
  const auto key = [](int i) { return "cover-" + std::to_string(i); };
  // 230 covers uploaded in one frame were all used in it: all stay.
  frames_.after_windows = {};
  frames_.frame([&] {
    // The view is no longer shown by the hook, so the test opens and closes the cover cache's
    // frame itself. Covers are dropped by the end of the frame, once it is known which were used.
    view_.begin_frame(library_frame_);
    for (int i = 0; i < 230; ++i) view_.covers.upload(textures_, key(i), pixel);
    view_.end_frame(library_frame_);
  });
  EXPECT_EQ(view_.covers.texture_count(), 230U);
  // 200 of them used in the next: the 30 others go.
  frames_.frame([&] {
    view_.begin_frame(library_frame_);
    // Fetching a cover is what marks it as used in this frame; the result is not needed.
    for (int i = 30; i < 230; ++i) view_.covers.get(key(i));
    view_.end_frame(library_frame_);
  });
  EXPECT_EQ(view_.covers.texture_count(), kCoverTextureLimit);
  // The first cover was not fetched and is gone; number 30 is the first that was, and stays.
  EXPECT_FALSE(view_.covers.has_stamp(key(0)));
  EXPECT_TRUE(view_.covers.has_stamp(key(30)));
}

TEST_F(LibraryViewFrames, CardActionsOnTheLibraryFile) {
  using domain::entities::Comic;
  const auto& comics = app_state_->comic_repo();
  const domain::entities::Source source = domain::entities::Source::create("Books", "/srv/books");
  ASSERT_TRUE(app_state_->source_service()->source_repo().add(source).has_value());
  Comic read = Comic::create(source.id, "Read", "Read");
  // Gives the "recent" step a time to clear.
  read.last_read_time = domain::entities::utc_now();
  const Comic other = Comic::create(source.id, "Other", "Other");
  // A comic deleted after its card was drawn.
  const Comic deleted = Comic::create(source.id, "Deleted", "Deleted");
  ASSERT_TRUE(comics.insert_many({read, other, deleted}).has_value());
  // The row is gone but the id remains, as on a card drawn earlier, so an action on it has to
  // fail.
  ASSERT_TRUE(comics.delete_comic(deleted.id).has_value());
  // Read from the library each time, as the local copy keeps the value it was created with.
  const auto favourite = [&] { return comics.get_by_id(read.id)->is_favorite; };

  platform::logging::LogCapture log("tolvane_ui=trace");
  // The steps build on each other: a row's pending ids are the state after it, carried over from
  // the rows before. Reordering them changes what is expected.
  const struct {
    std::string comic_id;
    std::string action;
    std::optional<std::string> pending_delete;
    std::optional<std::string> pending_remove;
    std::uint64_t refreshes;
  } steps[] = {
      // Delete and remove take each other's place; neither refreshes.
      {read.id, "delete", read.id, std::nullopt, 0},
      {other.id, "remove", std::nullopt, other.id, 0},
      {read.id, "delete", read.id, std::nullopt, 0},
      // The others leave a pending confirmation as it is.
      {read.id, "recent", read.id, std::nullopt, 1},
      {read.id, "favorite", read.id, std::nullopt, 1},
      {read.id, "favorite", read.id, std::nullopt, 1},
      {deleted.id, "favorite", read.id, std::nullopt, 1},
      {read.id, "rename", read.id, std::nullopt, 1},
      {read.id, "split", read.id, std::nullopt, 0},
  };
  std::vector<bool> favourites;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.action);
    frames_.make_current();
    // Opened again for each step, so the check below shows that this very action closed it, the
    // failing one included.
    view_.card_menu = widgets::show_native_menu(frames_.context(), {});
    ASSERT_TRUE(view_.card_menu.has_value());
    const std::uint64_t before = view_.refresh_generation;
    view_.handle_card_action(app_state_, step.comic_id, step.action);
    EXPECT_FALSE(view_.card_menu.has_value()) << "the card menu stayed open";
    EXPECT_EQ(view_.pending_delete, step.pending_delete);
    EXPECT_EQ(view_.pending_remove, step.pending_remove);
    // Counted from just before the step. A favourite that fails on the deleted comic still
    // refreshes, while a split does not.
    EXPECT_EQ(view_.refresh_generation, before + step.refreshes);
    if (step.action == "recent") {
      EXPECT_EQ(comics.get_by_id(read.id)->last_read_time, std::nullopt);
    }
    if (step.action == "favorite") favourites.push_back(favourite());
  }
  // On, off again, and still off after the step on the deleted comic, which must not touch this
  // one.
  EXPECT_EQ(favourites, (std::vector<bool>{true, false, false}));
  // The whole log of the nine steps: only the failed favourite writes a line.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                " WARN tolvane_ui::library: Comic menu action failed: Comic not found"}));
  // The other comic was never written.
  EXPECT_FALSE(comics.get_by_id(other.id)->is_favorite);
}

}  // namespace
}  // namespace tolvane::ui::library
