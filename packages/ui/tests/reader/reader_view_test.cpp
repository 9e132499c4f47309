/*
 * Follows a ReaderView from opening to close: which work opening starts, how answers from
 * background tasks are applied, what a settings change saves or reloads, and what close releases.
 * Tasks answer through an event queue, so many tests put events in with event_sender and apply
 * them with poll_events. Layout and margin answers carry a generation and a chapter name, and both
 * must match the view's current ones. Tests that need a quiet view open an id that is not in the
 * library, which loads nothing and leaves the fields free to be set by hand. The last test covers
 * the decoding of the paper textures by itself.
 */
#include "ui/reader/reader_view.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/state/settings_file.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/testing/eventually.hpp"
#include "ui/reader/paper_textures.hpp"
#include "ui/reader/reader_window.hpp"
#include "ui/testing/reader_test_kit.hpp"

namespace tolvane::ui::reader {
namespace {

using persistence::settings::PageDirection;
using persistence::settings::ReaderSettings;
using platform::logging::LogCapture;
using platform::testing::eventually;
using testing::ReaderTestKit;

// Returns the whole file, or an empty string if it cannot be opened, so a polling check can simply
// call it again until the text appears.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Papers and pages share one texture store and differ only by key. Tests use this to show that
// clearing the pages leaves every paper in place.
bool has_paper_textures(const ReaderView& view) {
  for (std::string_view name : kPaperTextureNames) {
    if (view.page_textures.animation_frame(paper_texture_key(name)) == nullptr) return false;
  }
  return true;
}

TEST(ReaderViewOpen, AnIdNotInTheLibraryStartsNothingAndStaysOpenUntilClosed) {
  ReaderTestKit kit;
  std::unique_ptr<ReaderView> view = kit.open("no-such-comic");
  EXPECT_FALSE(view->comic);
  EXPECT_TRUE(has_paper_textures(*view));
  for (int frame = 0; frame < 5; ++frame) EXPECT_TRUE(view->update(kit.textures(), std::nullopt));
  EXPECT_TRUE(view->chapters.empty());
  EXPECT_TRUE(view->pages.empty());
  // The flag stays set because no layout was ever requested, as generation 0 shows, and so no
  // answer can clear it.
  EXPECT_TRUE(view->layout_loading);
  EXPECT_EQ(view->layout_generation, 0u);
  EXPECT_EQ(kit.calls("local").total() + kit.calls("zip").total(), 0);
  EXPECT_EQ(reader_window_title(*view), "Unknown Comic");
  EXPECT_EQ(view->window().settings.title, "Unknown Comic");

  // Closing takes effect in the next update, which returns false. Later updates must keep
  // returning false rather than bring the view back.
  view->close_requested = true;
  EXPECT_FALSE(view->update(kit.textures(), std::nullopt));
  EXPECT_TRUE(view->closed);
  EXPECT_FALSE(view->update(kit.textures(), std::nullopt));
}

TEST(ReaderViewOpen, AComicOpensAtItsStoredPageWithItsWindow) {
  ReaderTestKit kit;
  const std::string id = kit.add_comic("flat.cbz", "Flat", 3);
  std::unique_ptr<ReaderView> view = kit.open(id);
  ASSERT_TRUE(kit.step_until_read(*view));
  // A comic without chapter folders still has one chapter, whose name is empty. Other tests rely
  // on this when they send events for chapter "".
  EXPECT_EQ(view->chapters, std::vector<std::string>{""});
  EXPECT_EQ(view->pages.size(), 10u);
  EXPECT_EQ(view->current_page, 3);
  EXPECT_EQ(view->last_wheel_at, view->reading_started_at - std::chrono::seconds(1));
  const shell::ReaderWindow window = view->window();
  EXPECT_EQ(window.id, shell::reader_window_id(id));
  EXPECT_EQ(window.settings.title, "Tolvane — Flat");
  EXPECT_EQ(window.settings.inner_size.width, 1050);
  EXPECT_EQ(window.settings.inner_size.height, 760);
  ASSERT_TRUE(window.settings.min_inner_size);
  EXPECT_EQ(window.settings.min_inner_size->width, 750);
  EXPECT_EQ(window.settings.min_inner_size->height, 550);
  EXPECT_FALSE(window.settings.decorated);
}

TEST(ReaderViewEvents, AnswersAskForAFrameOfTheWindowTheReaderDrawsIn) {
  ReaderTestKit kit;
  const std::string id = kit.add_comic("flat.cbz", "Flat");
  std::unique_ptr<ReaderView> view = kit.open(id);
  ASSERT_TRUE(kit.step_until_read(*view));
  {
    // Tasks on other threads may record repaints, so the lists are read under their mutex. The
    // block releases it before the repaint further down is requested.
    std::lock_guard lock(kit.repaints().mutex);
    // The chapters and the layout came in through the reader's own window.
    EXPECT_EQ(kit.repaints().now, 0);
    ASSERT_FALSE(kit.repaints().windows.empty());
    for (std::uint64_t window : kit.repaints().windows) {
      EXPECT_EQ(window, shell::reader_window_id(id));
    }
  }
  // A task still running when the reader moves into the main window answers there.
  ReaderTaskContext task = view->task_context();
  view->set_embedded(true);
  task.repaint.now();
  std::lock_guard lock(kit.repaints().mutex);
  EXPECT_EQ(kit.repaints().windows.back(), shell::kMainWindowId);
  // The call is recorded under a window id and not in this counter, even though the method called
  // is now().
  EXPECT_EQ(kit.repaints().now, 0);
}

TEST(ReaderViewEvents, ChoosesTheStoredChapterElseTheFirstNamedOne) {
  struct Case {
    std::uint32_t stored;
    const char* expected;
  };
  // Of the names "", "A" and "B", index 2 picks "B". Index 0 is the unnamed chapter and index 5
  // lies past the end, so both fall back to "A", the first chapter with a name.
  for (const Case c : {Case{0, "A"}, Case{2, "B"}, Case{5, "A"}}) {
    SCOPED_TRACE(c.stored);
    ReaderTestKit kit;
    std::unique_ptr<ReaderView> view = kit.open(kit.add_comic("flat.cbz", "Flat", 0, c.stored));
    ASSERT_TRUE(kit.step_until_read(*view));
    const std::uint64_t generation = view->layout_generation;
    view->event_sender.send(ChaptersLoaded{{"", "A", "B"}});
    ASSERT_TRUE(view->poll_events(kit.textures()));
    EXPECT_EQ(view->current_chapter, c.expected);
    // Choosing a chapter from the new list asks for exactly one new layout.
    EXPECT_EQ(view->layout_generation, generation + 1);
  }
}

// Builds pages with distinct names. Both numbers are the index, so no two pages share a spread and
// a layout made of them has no two-page spreads.
std::vector<PageEntry> fake_pages(std::size_t count) {
  std::vector<PageEntry> pages;
  for (std::uint32_t i = 0; i < count; ++i) pages.push_back({fmt::format("x:{}", i), 0.7, i, i});
  return pages;
}

TEST(ReaderViewEvents, OnlyTheNewestLayoutOfTheCurrentChapterApplies) {
  ReaderTestKit kit;
  std::unique_ptr<ReaderView> view = kit.open(kit.add_comic("flat.cbz", "Flat", 8));
  ASSERT_TRUE(kit.step_until_read(*view));
  const std::vector<PageEntry> real = view->pages;
  const std::uint64_t generation = view->layout_generation;

  // The first event is one generation old and the second names another chapter, so neither may
  // replace the pages. The poll still returns true, because events were taken from the queue.
  view->event_sender.send(LayoutLoaded{generation - 1, "", fake_pages(3)});
  view->event_sender.send(LayoutLoaded{generation, "other", fake_pages(3)});
  EXPECT_TRUE(view->poll_events(kit.textures()));
  EXPECT_EQ(view->pages, real);

  // Fewer pages clamp the page to the last one; none put it at 0.
  view->event_sender.send(LayoutLoaded{generation, "", fake_pages(3)});
  view->poll_events(kit.textures());
  // The reader stood on page 8; with three pages left, the last valid index is 2.
  EXPECT_EQ(view->current_page, 2);
  EXPECT_EQ(view->two_page_spreads, std::set<std::uint32_t>{});
  view->event_sender.send(LayoutLoaded{generation, "", {}});
  view->poll_events(kit.textures());
  EXPECT_EQ(view->current_page, 0);

  // A backward chapter change lands on the last page, from its first half.
  view->pending_chapter = -1;
  view->wide_second_half = true;
  view->event_sender.send(LayoutLoaded{generation, "", fake_pages(4)});
  view->poll_events(kit.textures());
  EXPECT_EQ(view->current_page, 3);
  EXPECT_FALSE(view->wide_second_half);
  EXPECT_FALSE(view->pending_chapter);
  EXPECT_EQ(view->requested_for.mode, kNoViewerPass);
  EXPECT_TRUE(view->layout_refreshed);
  ASSERT_TRUE(view->progress_save_at);
  EXPECT_EQ(*view->progress_save_at, kit.clock().now() + kProgressSaveDelay);
}

TEST(ReaderViewEvents, OfTwoQuickLayoutChangesTheSecondApplies) {
  ReaderTestKit kit;
  std::unique_ptr<ReaderView> view = kit.open(kit.add_comic("flat.cbz", "Flat"));
  ASSERT_TRUE(kit.step_until_read(*view));
  const std::uint64_t generation = view->layout_generation;
  // apply_settings compares the view's current settings with the copy passed in, so the copy must
  // be taken before each change.
  ReaderSettings old = view->settings;
  view->settings.add_blank_first_page = true;
  view->apply_settings(old);
  old = view->settings;
  view->settings.add_blank_first_page = false;
  view->apply_settings(old);
  // Both changes asked for a layout. The answer to the first carries generation + 1 and is out of
  // date by the time it arrives, so only the second may apply.
  EXPECT_EQ(view->layout_generation, generation + 2);
  ASSERT_TRUE(kit.step_until_read(*view));
  // Without the leading blank the first two pages face each other.
  ASSERT_EQ(view->pages.size(), 10u);
  // Equal spread numbers mean that the pages are shown side by side. Had the layout with the blank
  // page won, the first page would be paired differently.
  EXPECT_EQ(view->pages[1].spread, view->pages[0].spread);
}

TEST(ReaderViewEvents, ImagesArePendingUntilTheyArriveAndFailuresAreKept) {
  ReaderTestKit kit;
  std::unique_ptr<ReaderView> view = kit.open("no-such-comic");
  LogCapture log("warn");
  // All three keys have to leave this set whatever the outcome: one image, one failure and one
  // animation.
  view->pending_images = {"a", "b", "c"};
  // Two by one pixels at four bytes each need the eight bytes given here.
  view->event_sender.send(ImageDecoded{"a", PageImage{{2, 1, std::vector<std::uint8_t>(8, 255)}}});
  view->event_sender.send(ImageDecoded{"b", PageImageError{"broken page"}});
  view->event_sender.send(ImageDecoded{
      "c", PageFrames{{{{1, 1, {0, 0, 0, 255}}, std::chrono::milliseconds(50)},
                      {{1, 1, {9, 9, 9, 255}}, std::chrono::milliseconds(50)}}}});
  view->event_sender.send(Notice{"Saved"});
  EXPECT_TRUE(view->poll_events(kit.textures()));
  EXPECT_TRUE(view->pending_images.empty());
  EXPECT_NE(view->page_textures.animation_frame("a"), nullptr);
  EXPECT_EQ(view->failed_images, (ReaderView::KeyTexts{{"b", "broken page"}}));
  EXPECT_TRUE(log.contains("Reader image decode failed: broken page"));
  EXPECT_TRUE(view->page_textures.has_animation("c"));
  EXPECT_EQ(view->notice, "Saved");
  // The queue was emptied by the first poll, so a second one finds nothing to apply and returns
  // false.
  EXPECT_FALSE(view->poll_events(kit.textures()));
}

TEST(ReaderViewEvents, MarginsOfAnotherGenerationOrChapterAreDropped) {
  ReaderTestKit kit;
  std::unique_ptr<ReaderView> view = kit.open("no-such-comic");
  // Generation 4 and the empty chapter name are what an answer has to match. The first event fails
  // on the generation and the second on the chapter, so only pages 5 and 6 get entries.
  view->preload_generation = 4;
  const infrastructure::layout::MarginAnalysis margins{0.1, 0.2, 0, 0, 1};
  view->event_sender.send(PreloadDone{3, "", {{1, margins}}});
  view->event_sender.send(PreloadDone{4, "other", {{2, margins}}});
  view->event_sender.send(PreloadDone{4, "", {{5, margins}, {6, std::nullopt}}});
  view->poll_events(kit.textures());
  EXPECT_EQ(view->page_margins.size(), 2u);
  EXPECT_EQ(view->page_margins.at(5), margins);
  // A page without a margin result still gets an entry, which tells it apart from a page that has
  // no answer yet.
  EXPECT_EQ(view->page_margins.at(6), std::nullopt);
}

TEST(ReaderViewSettings, ChangesAreSavedKeyByKeyAndReloadOnlyWhatTheyAffect) {
  ReaderTestKit kit;
  const std::string id = kit.add_comic("flat.cbz", "Flat");
  std::unique_ptr<ReaderView> first = kit.open(id);
  // Opened before any change, so its settings still hold the old direction. If it wrote all its
  // settings instead of the changed key, it would undo the first reader's choice.
  std::unique_ptr<ReaderView> second = kit.open(kit.add_comic("chapters", "Chapters"));
  ASSERT_TRUE(kit.step_until_read(*first));
  const std::filesystem::path file = core::state::settings_path();

  // Direction: saved, nothing reloaded.
  const std::uint64_t generation = first->layout_generation;
  ReaderSettings old = first->settings;
  first->settings.page_direction = PageDirection::RightToLeft;
  first->apply_settings(old);
  EXPECT_EQ(first->layout_generation, generation);
  EXPECT_TRUE(first->layout_refreshed);
  // The file is written in the background, so it is polled instead of read once.
  ASSERT_TRUE(eventually([&] {
    return file_text(file).find("\"RightToLeft\"") != std::string::npos;
  }));

  // Another reader and the settings page change other keys meanwhile; every change stays.
  if (auto shared = kit.state()->settings().lock()) (**shared).ui.theme = "dark";
  old = second->settings;
  second->settings.trim_white_borders = true;
  second->apply_settings(old);
  old = first->settings;
  first->settings.add_blank_first_page = true;
  first->apply_settings(old);
  // A leading blank page changes how pages are paired and so needs a new layout, unlike the
  // direction, which left the generation as it was.
  EXPECT_EQ(first->layout_generation, generation + 1);
  ASSERT_TRUE(eventually([&] {
    const std::string text = file_text(file);
    return text.find("\"add_blank_first_page\": true") != std::string::npos &&
           text.find("\"trim_white_borders\": true") != std::string::npos;
  }));
  const std::string text = file_text(file);
  EXPECT_NE(text.find("\"RightToLeft\""), std::string::npos);
  EXPECT_NE(text.find("\"theme\": \"dark\""), std::string::npos);
  if (auto shared = kit.state()->settings().lock()) {
    EXPECT_TRUE((**shared).reader.trim_white_borders);
    EXPECT_EQ((**shared).reader.page_direction, PageDirection::RightToLeft);
  }
}

TEST(ReaderViewSettings, UpscaleChangesDropPageTexturesButNotPaper) {
  ReaderTestKit kit;
  std::unique_ptr<ReaderView> view = kit.open("no-such-comic");
  LogCapture log("info");
  const textures::ColorImage pixel{1, 1, {1, 2, 3, 255}};
  view->page_textures.upload(kit.textures(), "page|up_off|1x1", pixel);
  view->failed_images = {{"broken", "image not found"}};

  ReaderSettings old = view->settings;
  view->settings.upscale_enabled = true;
  view->apply_settings(old);
  EXPECT_EQ(view->page_textures.animation_frame("page|up_off|1x1"), nullptr);
  EXPECT_TRUE(view->failed_images.empty());
  EXPECT_TRUE(has_paper_textures(*view));
  // Switching upscaling on drops the page textures but leaves the upscale cache alone; the change
  // of strategy below is what clears it first.
  EXPECT_FALSE(log.contains("Upscale cache cleared"));

  old = view->settings;
  view->settings.upscale_strategy = domain::entities::UpscaleStrategy::Denoise2x;
  view->apply_settings(old);
  EXPECT_EQ(log.count("Upscale cache cleared"), 1u);

  // Off again: the GPU is released on the blocking pool, which clears the cache as well.
  old = view->settings;
  view->settings.upscale_enabled = false;
  view->apply_settings(old);
  // The release runs in the background, so this wait has to come before the count: read earlier,
  // it could still be 1.
  EXPECT_TRUE(eventually([&] { return log.contains("Upscale GPU resources released"); }));
  EXPECT_EQ(log.count("Upscale cache cleared"), 2u);
  EXPECT_TRUE(has_paper_textures(*view));
}

TEST(ReaderViewClose, RunsOnceEmptiesTheLayoutCacheAndDropsTheContainer) {
  ReaderTestKit kit;
  const std::string id = kit.add_comic("flat.cbz", "Flat");
  LogCapture log("debug");
  {
    std::unique_ptr<ReaderView> view = kit.open(id);
    ASSERT_TRUE(kit.step_until_read(*view));
    // Makes sure the cache was filled first; without this, the zero after close would prove
    // nothing.
    EXPECT_GT(kit.state()->reader_service().layout_cache()->entry_count(), 0u);
    view->close_requested = true;
    EXPECT_FALSE(view->update(kit.textures(), std::nullopt));
    view->close();
    // Part of the clean-up runs in the background, so the cache and the log are checked only after
    // it has ended, with ten seconds as the limit.
    EXPECT_TRUE(view->wait_closed(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    EXPECT_EQ(kit.state()->reader_service().layout_cache()->entry_count(), 0u);
  }
  // Three calls of close, one run.
  EXPECT_TRUE(log.contains("Cleared cache for zip:local:" + ReaderTestKit::fixtures_folder() +
                           "/flat.cbz!/"));
  EXPECT_EQ(log.count("Upscale cache cleared"), 1u);

  // The next reader lists the comic again.
  const int lists = kit.calls("zip").lists;
  std::unique_ptr<ReaderView> again = kit.open(id);
  ASSERT_TRUE(kit.step_until_read(*again));
  EXPECT_GT(kit.calls("zip").lists, lists);
}

TEST(ReaderViewClose, DropsTheContainerOfARemoteComic) {
  ReaderTestKit kit;
  domain::entities::Source share = domain::entities::Source::create("Share", "smb://127.0.0.1/books");
  share.source_type = domain::entities::SourceType::Smb;
  ASSERT_TRUE(kit.state()->source_service()->source_repo().add(share));
  const domain::entities::Comic comic = domain::entities::Comic::create(share.id, "a/b.cbz", "B");
  ASSERT_TRUE(kit.state()->comic_repo().insert_many({comic}));
  LogCapture log("debug");
  // Closed without waiting for pages, so the container's name has to come from the source's
  // address and the comic's path: the two are joined by a slash and wrapped as "zip:" and "!/".
  std::unique_ptr<ReaderView> view = kit.open(comic.id);
  view->close();
  EXPECT_TRUE(view->wait_closed(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  EXPECT_TRUE(log.contains("Cleared cache for zip:smb://127.0.0.1/books/a/b.cbz!/"));
}

TEST(PaperTextures, DecodeAtTheirSizesAndLeaveABadOneOut) {
  struct Expected {
    std::string_view name;
    std::uint32_t width, height;
    std::uint8_t min_alpha, max_alpha;
  };
  // Matched with the decoded papers by index, so the order here must follow that of
  // paper_images(). The alpha range shows that transparency survives decoding.
  const Expected expected[] = {{"diagonal_fabric", 315, 315, 11, 89},
                               {"natural_paper", 523, 384, 0, 255},
                               {"clean_gray_paper", 512, 512, 21, 154},
                               {"textured_paper", 500, 500, 0, 255}};
  const std::vector<PaperImage>& papers = paper_images();
  ASSERT_EQ(papers.size(), 4u);
  for (std::size_t i = 0; i < papers.size(); ++i) {
    SCOPED_TRACE(papers[i].name);
    EXPECT_EQ(papers[i].name, expected[i].name);
    EXPECT_EQ(papers[i].image.width, expected[i].width);
    EXPECT_EQ(papers[i].image.height, expected[i].height);
    std::uint8_t low = 255;
    std::uint8_t high = 0;
    // Alpha is the fourth byte of each RGBA pixel, hence the start at 3 and the step of 4. The
    // limits start reversed, at 255 and 0, so the first pixel sets both.
    for (std::size_t p = 3; p < papers[i].image.rgba.size(); p += 4) {
      low = std::min(low, papers[i].image.rgba[p]);
      high = std::max(high, papers[i].image.rgba[p]);
    }
    EXPECT_EQ(low, expected[i].min_alpha);
    EXPECT_EQ(high, expected[i].max_alpha);
  }

  std::vector<EncodedPaper> encoded = built_in_papers();
  // Begins like a PNG but breaks off within the signature, so decoding it must fail.
  static const unsigned char kNotPng[] = {0x89, 'P', 'N', 'G', 0, 0};
  encoded[1].png = kNotPng;
  const std::vector<PaperImage> decoded = decode_paper_images(encoded);
  ASSERT_EQ(decoded.size(), 3u);
  // The bad paper stood at index 1. Leaving it out moves the next one up, and each image keeps its
  // own name, so callers must go by name and not by position.
  EXPECT_EQ(decoded[1].name, "clean_gray_paper");
}

}  // namespace
}  // namespace tolvane::ui::reader
