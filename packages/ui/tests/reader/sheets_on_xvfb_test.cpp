// The reader's chapters and bookmarks sheets and its notice under Xvfb with the program's frame
// loop, an embedded reader, driven by XTest: the sheets' height whatever the list's length,
// clicks on the sheet and on the backdrop, choosing a chapter, the rows' colours, a long name,
// the list scrolling under its heading, the bookmark rows and their delete button, and the
// notice. Chapter comics are
// made in the test's home from the fixtures' flat pages. Screenshots go to
// screenshots/reader-sheet-*.png.

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "domain/entities/reader_bookmark.hpp"
#include "platform/logging/log_capture.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/reader/sheets.hpp"
#include "ui/testing/reader_page_host.hpp"
#include "ui/testing/xvfb_display.hpp"
// Last: Xlib's macros would break the headers above.
#include "ui/testing/x11_probe.hpp"

namespace tolvane::ui::reader {
namespace {

using persistence::settings::Settings;
using testing::PageHost;
using testing::with_reader;
using testing::flat_page_colour;
using theme::Color32;
using widgets::ItemKind;

// The main window is 900 x 600 points; a 60 x 90 page fills its height, x 250 to 650.
const ImVec2 kPageCentre{450, 300};
// On the backdrop, right of the page: a click there would turn the page without a sheet.
const ImVec2 kBesideTheSheet{800, 300};
constexpr const char* kLongChapter =
    "Chapter 2 whose name is far too long for the two hundred and sixty points of the sheet";

// The flat page that chapter `i` (from 0) of a made comic shows: the fixtures' chapter pages in
// turn.
int chapter_page_number(std::size_t i) {
  return static_cast<int>((i % 3 + 1) * 10 + (i / 3) % 3 + 1);
}

// Chapter comics made from the fixtures' flat pages, in a source of their own.
class ChapterComics {
 public:
  explicit ChapterComics(PageHost& host)
      : host_(host),
        folder_(host.home().home() / "chapter-comics"),
        source_(domain::entities::Source::create("Chapters", folder_.string())) {
    std::filesystem::create_directories(folder_);
    if (!host.app_state()->source_service()->source_repo().add(source_)) {
      throw std::runtime_error("cannot add the chapter comics' source");
    }
  }

  // A comic folder `name` with one chapter folder per name, each holding one flat page
  // (`chapter_page_number`); its id.
  std::string add(const std::string& name, const std::vector<std::string>& chapters) {
    const std::filesystem::path pages =
        std::filesystem::path(TOLVANE_COMIC_FIXTURES_DIR) / "reader" / "chapters";
    for (std::size_t i = 0; i < chapters.size(); ++i) {
      const std::filesystem::path chapter = folder_ / name / chapters[i];
      std::filesystem::create_directories(chapter);
      const int number = chapter_page_number(i);
      std::filesystem::copy_file(
          pages / fmt::format("Chapter {}", number / 10) / fmt::format("{:03}.png", number % 10),
          chapter / "001.png");
    }
    domain::entities::Comic comic = domain::entities::Comic::create(source_.id, name, name);
    if (!host_.app_state()->comic_repo().insert_many({comic})) {
      throw std::runtime_error("cannot store a chapter comic");
    }
    return comic.id;
  }

 private:
  PageHost& host_;
  std::filesystem::path folder_;
  domain::entities::Source source_;
};

std::vector<std::string> numbered_chapters(int count) {
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i) names.push_back(fmt::format("Chapter {:03}", i));
  return names;
}

PageHost make_host(const std::function<void(Settings&)>& more = {}) {
  return testing::reader_host(testing::embedded_reader_options(more));
}


// Opens comic `id` and waits until flat page `page` is drawn and the frames have stopped.
[[nodiscard]] bool opens_showing(PageHost& host, const std::string& id, int page) {
  host.on_ui([&] { host.page_view()->choose_comic(id); });
  return host.wait_until([&] { return host.pixel_near(kPageCentre, flat_page_colour(page)); }) &&
         host.wait_idle();
}

// The chapters sheet's window of the last frame, if it was drawn.
std::optional<ImRect> sheet_rect(PageHost& host, const std::string& id, const char* sheet) {
  return host.on_ui([&]() -> std::optional<ImRect> {
    const std::string name = std::string(sheet) + "##" + id;
    const ImGuiWindow* window = ImGui::FindWindowByName(name.c_str());
    if (window == nullptr || !window->WasActive) return std::nullopt;
    return window->Rect();
  });
}

// Clicks the centre of the text `text` painted in the last frame.
bool click_text(PageHost& host, const std::string& text) {
  const widgets::ItemLog log = host.log();
  const widgets::LoggedText* found = log.find_text(text);
  EXPECT_NE(found, nullptr) << text;
  if (found == nullptr) return false;
  host.click(found->rect.GetCenter());
  return host.wait_idle();
}

bool open_sheet(PageHost& host, const char* button) {
  return host.click(ItemKind::kIconButton, button) && host.wait_idle();
}

TEST(ReaderSheetsOnXvfb, AChapterSheetIsAsTallWhateverItsListAndTheBackdropClosesIt) {
  struct Look {
    const char* name;
    int chapters;
    const char* theme;
    const char* language;
    const theme::ThemePalette& palette;
    const char* list_button;
  };
  for (const Look& look : {Look{"2", 2, "dark", "en", theme::kDarkPalette, "Chapter List"},
                           Look{"200", 200, "dark", "en", theme::kDarkPalette, "Chapter List"},
                           Look{"200-light-zh", 200, "light", "zh-CN", theme::kLightPalette,
                                "章节列表"}}) {
    SCOPED_TRACE(look.name);
    PageHost host = make_host([&](Settings& settings) {
      settings.ui.theme = look.theme;
      settings.ui.language = look.language;
    });
    ChapterComics comics(host);
    const std::string id = comics.add("comic", numbered_chapters(look.chapters));
    ASSERT_TRUE(host.run([&] {
      ASSERT_TRUE(opens_showing(host, id, chapter_page_number(0)));
      ASSERT_TRUE(open_sheet(host, look.list_button));
      const std::optional<ImRect> sheet = sheet_rect(host, id, "reader-chapters");
      ASSERT_TRUE(sheet.has_value());
      EXPECT_EQ(sheet->Min.x, kSheetInset);
      EXPECT_EQ(sheet->Min.y, kSheetTop);
      EXPECT_EQ(sheet->GetWidth(), kChapterSheetWidth);
      EXPECT_EQ(sheet->GetHeight(), 600 - kSheetHeightLoss);
      // Its fill reaches 8 points above the window's bottom, below the last of two rows too.
      EXPECT_TRUE(host.pixel_near({130, 600 - kSheetInset - 3}, look.palette.background_alt));
      EXPECT_FALSE(host.pixel_near({130, 600 - 3}, look.palette.background_alt, 0));
      EXPECT_TRUE(host.screenshot(std::string("reader-sheet-chapters-") + look.name));

      // A click on the sheet below its rows (or on a row's far part for 200) keeps it open
      // only when it misses the rows; on the backdrop it closes the sheet and turns no page.
      if (look.chapters == 2) {
        host.click({130, 450});
        ASSERT_TRUE(host.wait_idle());
        EXPECT_TRUE(sheet_rect(host, id, "reader-chapters").has_value());
      }
      const bool title_before = with_reader(host, id, [](ReaderView& v) { return v.title_visible; });
      host.click(kBesideTheSheet);
      ASSERT_TRUE(host.wait_idle());
      EXPECT_FALSE(sheet_rect(host, id, "reader-chapters").has_value());
      with_reader(host, id, [&](ReaderView& view) {
        EXPECT_FALSE(view.show_chapters);
        EXPECT_EQ(view.current_page, 0);
        EXPECT_EQ(view.current_chapter, "Chapter 001");
        EXPECT_EQ(view.title_visible, title_before);
      });
    }));
  }
}

TEST(ReaderSheetsOnXvfb, ChoosingAChapterSwitchesToItsFirstPageAndItsBookmarks) {
  PageHost host = make_host();
  ChapterComics comics(host);
  const std::vector<std::string> chapters{"Chapter 1", kLongChapter, "Chapter 3"};
  const std::string id = comics.add("comic", chapters);
  const auto bookmark = domain::entities::ReaderBookmark::create(id, kLongChapter, "page", "");
  ASSERT_TRUE(host.app_state()->bookmark_service().bookmark_repo().add(bookmark).value_or(false));
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(opens_showing(host, id, chapter_page_number(0)));
    const auto generation = [&] {
      return with_reader(host, id, [](ReaderView& view) { return view.layout_generation; });
    };
    const std::uint64_t first_generation = generation();

    // The current chapter only closes the sheet.
    ASSERT_TRUE(open_sheet(host, "Chapter List"));
    ASSERT_TRUE(click_text(host, "Chapter 1"));
    EXPECT_FALSE(sheet_rect(host, id, "reader-chapters").has_value());
    EXPECT_EQ(generation(), first_generation);
    EXPECT_TRUE(host.pixel_near(kPageCentre, flat_page_colour(chapter_page_number(0))));

    // The current row and a hovered one are in `accent`, the others in `text`; the long name is
    // cut with an ellipsis and shown whole while hovered.
    ASSERT_TRUE(open_sheet(host, "Chapter List"));
    const widgets::ItemLog before_hover = host.log();
    const widgets::LoggedText* current = before_hover.find_text("Chapter 1");
    const widgets::LoggedText* third = before_hover.find_text("Chapter 3");
    ASSERT_NE(current, nullptr);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(current->colour, theme::kDarkPalette.accent);
    EXPECT_EQ(third->colour, theme::kDarkPalette.text);
    const widgets::LoggedText* cut = nullptr;
    for (const widgets::LoggedText& text : before_hover.texts) {
      if (text.text.starts_with("Chapter 2 whose")) cut = &text;
    }
    ASSERT_NE(cut, nullptr);
    EXPECT_TRUE(cut->text.ends_with("…")) << cut->text;
    EXPECT_LE(cut->rect.Max.x, kSheetInset + kChapterSheetWidth - kSheetListMargin);
    host.move_to({third->rect.Min.x + 4, third->rect.GetCenter().y});
    ASSERT_TRUE(host.wait_idle());
    EXPECT_EQ(host.log().find_text("Chapter 3")->colour, theme::kDarkPalette.accent);
    EXPECT_EQ(host.log().find_text("Chapter 1")->colour, theme::kDarkPalette.accent);
    host.move_to(cut->rect.GetCenter());
    ASSERT_TRUE(host.wait_idle());
    EXPECT_TRUE(host.screenshot("reader-sheet-chapters-hover"));

    // Another chapter: the sheet closes, one layout is asked for, its page 0 and its bookmarks.
    host.click(cut->rect.GetCenter());
    ASSERT_TRUE(host.wait_until(
        [&] { return host.pixel_near(kPageCentre, flat_page_colour(chapter_page_number(1))); }));
    ASSERT_TRUE(host.wait_idle());
    EXPECT_FALSE(sheet_rect(host, id, "reader-chapters").has_value());
    EXPECT_EQ(generation(), first_generation + 1);
    with_reader(host, id, [&](ReaderView& view) {
      EXPECT_EQ(view.current_chapter, kLongChapter);
      EXPECT_EQ(view.current_page, 0);
      ASSERT_EQ(view.chapter_bookmarks.size(), 1u);
      EXPECT_EQ(view.chapter_bookmarks[0].id, bookmark.id);
    });
  }));
}

TEST(ReaderSheetsOnXvfb, TheUnnamedChapterIsListedAsOneAndOpensTheRoot) {
  PageHost host = make_host();
  const testing::ReaderLibrary library(host.app_state());
  const std::string id = library.add("chapters", "Chapters");
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(opens_showing(host, id, 11));
    with_reader(host, id, [](ReaderView& view) { view.chapters.insert(view.chapters.begin(), ""); });
    ASSERT_TRUE(open_sheet(host, "Chapter List"));
    ASSERT_TRUE(click_text(host, std::string(kRootChapterLabel)));
    // The root holds every page of the three chapters.
    ASSERT_TRUE(host.wait_until([&] {
      return with_reader(host, id, [](ReaderView& view) {
        return !view.pending_chapter && !view.layout_loading && view.pages.size() == 9;
      });
    }));
    with_reader(host, id, [](ReaderView& view) { EXPECT_EQ(view.current_chapter, ""); });
  }));
}

TEST(ReaderSheetsOnXvfb, TheHeadingStaysWhileTheListScrolls) {
  PageHost host = make_host();
  ChapterComics comics(host);
  const std::string id = comics.add("comic", numbered_chapters(200));
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(opens_showing(host, id, chapter_page_number(0)));
    ASSERT_TRUE(open_sheet(host, "Chapter List"));
    const widgets::ItemLog before = host.log();
    const widgets::LoggedText* heading = before.find_text("Chapters");
    ASSERT_NE(heading, nullptr);
    ASSERT_NE(before.find_text("Chapter 001"), nullptr);
    EXPECT_EQ(before.find_text("Chapter 200"), nullptr) << "rows out of view are not laid out";
    host.move_to({130, 300});
    host.wheel(-5);
    ASSERT_TRUE(host.wait_until([&] { return host.log().find_text("Chapter 001") == nullptr; }));
    ASSERT_TRUE(host.wait_idle());
    const widgets::ItemLog after = host.log();
    ASSERT_NE(after.find_text("Chapters"), nullptr);
    EXPECT_EQ(after.find_text("Chapters")->rect.Min.y, heading->rect.Min.y);
    EXPECT_GT(with_reader(host, id, [](ReaderView& view) { return view.chapters_scroll.offset(); }),
              0);
    EXPECT_TRUE(host.screenshot("reader-sheet-chapters-scrolled"));
  }));
}

TEST(ReaderSheetsOnXvfb, BookmarkRowsShowTheirPicturesAndJumpToTheirPages) {
  PageHost host = make_host();
  const testing::ReaderLibrary library(host.app_state());
  const std::string id = library.add("chapters", "Chapters");
  // One picture on disk; the other bookmark's is missing, so its box stays `faint`.
  const std::filesystem::path picture = host.home().home() / "bookmark-picture.png";
  std::filesystem::copy_file(std::filesystem::path(TOLVANE_COMIC_FIXTURES_DIR) / "reader" /
                                 "chapters" / "Chapter 2" / "002.png",
                             picture);
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(opens_showing(host, id, 11));
    ASSERT_TRUE(open_sheet(host, "Bookmarks"));
    EXPECT_NE(host.log().find_text("No bookmarks in this chapter"), nullptr);
    EXPECT_TRUE(host.screenshot("reader-sheet-bookmarks-empty"));
    host.click(kBesideTheSheet);
    ASSERT_TRUE(host.wait_idle());

    const std::string third_page =
        with_reader(host, id, [](ReaderView& view) { return view.pages.at(2).uri; });
    const auto& repo = host.app_state()->bookmark_service().bookmark_repo();
    const auto listed = domain::entities::ReaderBookmark::create(id, "Chapter 1", third_page,
                                                                 (picture.parent_path() / "gone.png").string());
    const auto elsewhere = domain::entities::ReaderBookmark::create(
        id, "Chapter 1", "file:///elsewhere/009.png", picture.string());
    ASSERT_TRUE(repo.add(listed).value_or(false));
    ASSERT_TRUE(repo.add(elsewhere).value_or(false));
    with_reader(host, id, [](ReaderView& view) { view.read_chapter_bookmarks(); });
    ASSERT_TRUE(open_sheet(host, "Bookmarks"));
    const widgets::LoggedText* missing = host.log().find_text("003.png");
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(host.log().find_text("No bookmarks in this chapter"), nullptr);
    // The thumbnail box lies 16 to 64 points across, on the label's middle.
    const float box_x = kSheetInset + kSheetListMargin + kBookmarkThumbWidth / 2;
    ASSERT_TRUE(host.wait_until([&] {
      const widgets::LoggedText* loaded = host.log().find_text("009.png");
      return loaded != nullptr &&
             host.pixel_near({box_x, loaded->rect.GetCenter().y}, flat_page_colour(22));
    }));
    EXPECT_TRUE(host.pixel_near({box_x, missing->rect.GetCenter().y}, theme::kDarkPalette.faint));
    EXPECT_TRUE(host.screenshot("reader-sheet-bookmarks"));

    // A page of another layout: logged, and the sheet stays.
    {
      platform::logging::LogCapture capture("warn");
      ASSERT_TRUE(click_text(host, "009.png"));
      EXPECT_TRUE(capture.contains("Bookmark image is not present in the current chapter"));
    }
    EXPECT_TRUE(sheet_rect(host, id, "reader-bookmarks").has_value());
    // A page of the chapter by its number, its file name under it.
    const widgets::ItemLog rows_shown = host.log();
    const widgets::LoggedText* number = rows_shown.find_text("Page 3");
    const widgets::LoggedText* file = rows_shown.find_text("003.png");
    ASSERT_NE(number, nullptr);
    ASSERT_NE(file, nullptr);
    EXPECT_GE(file->rect.Min.y, number->rect.Max.y - 1) << "the file name under the number";
    EXPECT_LT(file->rect.GetHeight(), number->rect.GetHeight()) << "in smaller type";
    ASSERT_TRUE(click_text(host, "Page 3"));
    ASSERT_TRUE(host.wait_until([&] { return host.pixel_near(kPageCentre, flat_page_colour(13)); }));
    EXPECT_FALSE(sheet_rect(host, id, "reader-bookmarks").has_value());
    with_reader(host, id, [](ReaderView& view) { EXPECT_EQ(view.current_page, 2); });

    // × removes the row, the bookmark and its picture. (The page change hid the title bar.)
    with_reader(host, id, [](ReaderView& view) { view.title_visible = true; });
    ASSERT_TRUE(host.wait_idle());
    ASSERT_TRUE(open_sheet(host, "Bookmarks"));
    // The sheet lists its rows once it has read the bookmarks, which may take frames.
    ASSERT_TRUE(host.wait_until([&] { return host.log().find_text("009.png") != nullptr; }));
    const widgets::ItemLog rows = host.log();
    const widgets::LoggedText* doomed = rows.find_text("009.png");
    ASSERT_NE(doomed, nullptr);
    std::optional<ImVec2> delete_at;
    for (const widgets::LoggedItem& item : rows.items) {
      if (item.kind == ItemKind::kIconButton && item.text == "Delete Bookmark" &&
          item.rect.Min.y <= doomed->rect.GetCenter().y &&
          item.rect.Max.y >= doomed->rect.GetCenter().y) {
        delete_at = item.rect.GetCenter();
      }
    }
    ASSERT_TRUE(delete_at.has_value());
    host.click(*delete_at);
    ASSERT_TRUE(host.wait_until([&] { return host.log().find_text("009.png") == nullptr; }));
    EXPECT_NE(host.log().find_text("003.png"), nullptr);
    EXPECT_FALSE(repo.get_by_id(elsewhere.id).has_value());
    EXPECT_TRUE(repo.get_by_id(listed.id).has_value());
    EXPECT_FALSE(std::filesystem::exists(picture));
  }));
}

TEST(ReaderSheetsOnXvfb, TheNoticeStaysAtTheBottomUntilItsCloseButton) {
  PageHost host = make_host();
  const testing::ReaderLibrary library(host.app_state());
  const std::string id = library.add("flat.cbz", "Flat");
  ASSERT_TRUE(host.run([&] {
    ASSERT_TRUE(opens_showing(host, id, 1));
    with_reader(host, id, [](ReaderView& view) { view.notice = "Failed to save image."; });
    ASSERT_TRUE(host.wait_until([&] { return host.log().find_text("Failed to save image.") != nullptr; }));
    with_reader(host, id, [](ReaderView& view) { view.notice = "Set as cover"; });
    ASSERT_TRUE(host.wait_until([&] { return host.log().find_text("Set as cover") != nullptr; }));
    ASSERT_TRUE(host.wait_idle());
    EXPECT_EQ(host.log().find_text("Failed to save image."), nullptr);
    const widgets::LoggedText* text = host.log().find_text("Set as cover");
    const std::optional<widgets::LoggedItem> close = host.find(ItemKind::kActionButton, "×");
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(close.has_value());
    // Bottom centre: the row's middle on the window's, 16 points and the frame's margin above
    // the bottom.
    EXPECT_NEAR((text->rect.Min.x + close->rect.Max.x) / 2, 450, 1);
    EXPECT_NEAR(close->rect.Max.y, 600 - kNoticeBottomGap - kNoticeMargin, 1);
    EXPECT_TRUE(host.screenshot("reader-sheet-notice"));
    // No time limit: it is still there after a while.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(host.wait_frames(2));
    EXPECT_NE(host.log().find_text("Set as cover"), nullptr);
    ASSERT_TRUE(host.click(ItemKind::kActionButton, "×"));
    ASSERT_TRUE(host.wait_idle());
    EXPECT_EQ(host.log().find_text("Set as cover"), nullptr);
    with_reader(host, id, [](ReaderView& view) { EXPECT_FALSE(view.notice.has_value()); });
  }));
}

}  // namespace
}  // namespace tolvane::ui::reader
