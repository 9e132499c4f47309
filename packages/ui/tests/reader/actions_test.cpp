// The page menu's actions without a window: the reader test kit's real library file, thumbnail
// folder and comics, the scripted save dialog, and each task run to its end on the kit's runtime.

#include "ui/reader/actions.hpp"

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "domain/vfs/range_source.hpp"
#include "infrastructure/vfs/zip_archive.hpp"
#include "persistence/testing/test_database.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/testing/files.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/testing/reader_test_kit.hpp"

namespace tolvane::ui::reader {
namespace {

using platform::dialogs::FileFilter;
using platform::logging::LogCapture;
using platform::testing::file_bytes;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using Request = platform::testing::ScriptedFileDialogs::SaveRequest;
namespace fs = std::filesystem;

constexpr std::string_view kWarn = " WARN tolvane_ui::reader::actions: ";

// The warnings of the actions, without their level and target.
std::vector<std::string> warnings(const LogCapture& capture) {
  std::vector<std::string> found;
  for (const std::string& line : capture.lines()) {
    if (line.starts_with(kWarn)) found.push_back(line.substr(kWarn.size()));
  }
  return found;
}

// The entry's bytes read straight from the archive file, past every cache and provider.
std::vector<std::uint8_t> entry_bytes(const fs::path& archive, std::string_view name) {
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(file_bytes(archive));
  domain::vfs::BytesRangeSource source(bytes);
  auto entries = infrastructure::vfs::read_central_directory(source, archive.filename().string());
  // An unreadable directory, an unknown name and a failed read each give an empty vector, so
  // callers must rule that out before they compare.
  if (!entries) return {};
  for (const auto& entry : *entries) {
    if (entry.name != name) continue;
    auto read = infrastructure::vfs::read_entry_direct(source, entry, std::nullopt, std::nullopt);
    return read ? std::move(*read) : std::vector<std::uint8_t>();
  }
  return {};
}

// The suggested name is what follows the last slash or backslash, with image.jpg when nothing
// follows. The filter takes the text after the last dot, so cover.tar.webp gives webp, and a name
// without a dot serves whole as its own extension.
TEST(PageActionNames, TheSaveDialogSuggestsThePagesFileName) {
  struct Case {
    std::string uri;
    std::string name;
    FileFilter filter;
  };
  for (const Case& c : {
           Case{"zip:local:/books/p/001.jpg", "001.jpg", {"jpg images", {"jpg"}}},
           Case{"local:/books/p/", "image.jpg", {"jpg images", {"jpg"}}},
           Case{"local:C:\\books\\p\\", "image.jpg", {"jpg images", {"jpg"}}},
           Case{"local:/books/p\\scan.png", "scan.png", {"png images", {"png"}}},
           Case{"local:/books/p/cover.tar.webp", "cover.tar.webp", {"webp images", {"webp"}}},
           Case{"local:/books/p/README", "README", {"README images", {"README"}}},
       }) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(default_save_name(c.uri), c.name);
    EXPECT_EQ(save_filter(c.name), c.filter);
  }
}

// Gives the tasks a real context without a view: what they send waits in channel_ until a test
// takes it out. GoogleTest builds a new fixture for each test, so the kit, the comic and the
// channel are new in each.
class PageActionTest : public ::testing::Test {
 protected:
  void run(platform::runtime::Task<void> task) {
    auto done = kit_.runtime()->block_on(std::move(task));
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }

  // The events sent so far, by number.
  std::vector<std::size_t> events() {
    // Receiving removes the events, so events() and notices() share one queue: each call sees just
    // what was sent since the last call of either.
    std::vector<std::size_t> sent;
    while (auto event = channel_.second.try_recv()) sent.push_back(event->index());
    return sent;
  }
  std::vector<std::string> notices() {
    std::vector<std::string> texts;
    while (auto event = channel_.second.try_recv()) {
      if (auto* notice = std::get_if<Notice>(&*event)) texts.push_back(notice->text);
    }
    return texts;
  }

  [[nodiscard]] fs::path thumbnails() const {
    return kit_.state()->bookmark_service().thumbnail_dir();
  }
  // Counts the direct entries of the folder. Because of the error code, a folder that does not
  // exist counts as 0 instead of throwing, so a check for no thumbnails also holds before the
  // folder is made.
  [[nodiscard]] std::size_t files_in(const fs::path& folder) const {
    std::size_t count = 0;
    std::error_code error;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder, error)) ++count;
    return count;
  }
  // Opens a further connection to the database file the services use. It throws on failure because
  // ASSERT macros need a function returning void; GoogleTest reports the exception as a failure of
  // the test.
  [[nodiscard]] persistence::database::Database library() const {
    auto database = persistence::database::Database::open(
        kit_.state()->settings().lock().value()->paths.database);
    if (!database) throw std::runtime_error(database.error());
    return std::move(*database);
  }

  // The order of the members matters: context_ and comic_id_ need kit_, context_ needs channel_,
  // page_ needs archive_, and kit_, declared first, is destroyed last.
  testing::ReaderTestKit kit_;
  std::pair<ReaderEventSender, ReaderEventReceiver> channel_ =
      platform::runtime::make_channel<ReaderEvent>();
  ReaderTaskContext context_{kit_.state(), kit_.runtime(), channel_.first, {}, {}};
  const std::string comic_id_ = kit_.add_comic("flat.cbz", "Flat");
  const fs::path archive_ = fs::path(testing::ReaderTestKit::fixtures_folder()) / "flat.cbz";
  const std::string page_ = "zip:local:" + archive_.string() + "!/002.png";
};

// Positions in the ReaderEvent variant, compared with index(). Moving these alternatives in the
// variant means changing the numbers here.
constexpr std::size_t kBookmarksChanged = 4;
constexpr std::size_t kNotice = 5;

TEST_F(PageActionTest, SavingWritesThePageBytesOverTheChosenFile) {
  const fs::path target = kit_.home() / "saved.png";
  platform::testing::write_file(target, "an older file");
  kit_.dialogs()->answer_save(target);
  run(save_image_task(context_, page_, "002.png"));

  EXPECT_THAT(kit_.dialogs()->save_requests(),
              ElementsAre(Request{"002.png", {"png images", {"png"}}}));
  const std::vector<std::uint8_t> page = entry_bytes(archive_, "002.png");
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(file_bytes(target), page);
  EXPECT_THAT(notices(), ElementsAre("Image saved to " + target.string()));
}

TEST_F(PageActionTest, ASaveThatFailsSaysSoAndACancelSaysNothing) {
  const fs::path target = kit_.home() / "saved.png";
  LogCapture capture("warn");

  // No answer has been scripted yet, which the dialog treats as a cancel: no event, no warning, no
  // file.
  run(save_image_task(context_, page_, "002.png"));
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_FALSE(fs::exists(target));

  kit_.dialogs()->answer_save(target);
  // The dialog is answered, then the load fails, so the target must not have been created. The log
  // carries the cause, the notice a general text.
  run(save_image_task(context_, page_ + ".missing", "002.png.missing"));
  EXPECT_THAT(warnings(capture), ElementsAre("Failed to save reader image: Failed to load image"));
  EXPECT_THAT(notices(), ElementsAre("Failed to save image."));
  EXPECT_FALSE(fs::exists(target));

  // A write cut short by the file-size limit: the older file stays byte for byte.
  capture.clear();
  platform::testing::write_file(target, "an older file");
  const std::size_t files_before = files_in(kit_.home());
  kit_.dialogs()->answer_save(target);
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // Going over the limit raises SIGXFSZ, whose default action ends the process; ignored, it lets
  // the write fail with an error the task can report.
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  // Only the soft limit is lowered: an unprivileged process can raise it again up to the hard
  // limit, but could not raise a lowered hard limit. It holds for the whole process, so it is put
  // back straight after the task.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  run(save_image_task(context_, page_, "002.png"));
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  std::signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(platform::testing::read_file(target), "an older file");
  ASSERT_EQ(warnings(capture).size(), 1U);
  EXPECT_THAT(warnings(capture).front(), StartsWith("Failed to save reader image: "));
  EXPECT_THAT(notices(), ElementsAre("Failed to save image."));
  EXPECT_EQ(files_in(kit_.home()), files_before) << "a temporary file was left behind";
}

TEST_F(PageActionTest, BookmarkingAPageTwiceSendsTwoChangesForOneBookmark) {
  run(add_bookmark_task(context_, comic_id_, "", page_, 2));
  // Takes the bookmark change of the first run out as well, so the events below belong to the
  // second run alone.
  EXPECT_THAT(notices(), ElementsAre("Bookmark added: page 2"));
  run(add_bookmark_task(context_, comic_id_, "", page_, 2));
  EXPECT_THAT(events(), ElementsAre(kBookmarksChanged, kNotice));
  const auto stored = kit_.state()->bookmark_service().bookmark_repo().get_by_chapter(comic_id_, "");
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_EQ(files_in(thumbnails()), 1U);

  // Deleting: once it changes the bookmarks, a second time nothing. A picture already gone is
  // no failure.
  fs::remove(stored.front().thumbnail_path);
  LogCapture capture("warn");
  run(delete_bookmark_task(context_, stored.front().id));
  EXPECT_THAT(events(), ElementsAre(kBookmarksChanged));
  run(delete_bookmark_task(context_, stored.front().id));
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(capture.lines().empty());
}

// The trigger makes the insert fail inside SQLite while the rest of the task works. It is stored
// in the database file, so it also holds for the services' connection, not just the one that made
// it. The thumbnail count shows that no picture outlives the failed insert.
TEST_F(PageActionTest, AFailedBookmarkIsLoggedAndLeavesNoPicture) {
  (void)persistence::testing::query(
      library(),
      "CREATE TRIGGER refuse BEFORE INSERT ON reader_bookmarks "
      "BEGIN SELECT RAISE(ABORT, 'bookmarks are frozen'); END");
  LogCapture capture("warn");
  run(add_bookmark_task(context_, comic_id_, "", page_, 2));
  EXPECT_TRUE(events().empty());
  ASSERT_EQ(warnings(capture).size(), 1U);
  EXPECT_THAT(warnings(capture).front(), StartsWith("Failed to add bookmark: "));
  EXPECT_EQ(files_in(thumbnails()), 0U);
}

TEST_F(PageActionTest, SettingTheCoverOfAMissingComicIsLoggedOnly) {
  LogCapture capture("warn");
  // This task gets the state and not the context, so it is not handed the channel for notices.
  run(set_cover_task(kit_.state(), "5d0c8f53-3f5e-4a77-9d4c-2f8c1b6a7e10", page_));
  EXPECT_THAT(warnings(capture), ElementsAre("Failed to set comic cover: Comic not found"));
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(files_in(thumbnails()), 0U);
}

// The dispatch on a reader: every word takes the pending page and the held menu; only the three
// known words start a task.
TEST(PageActionDispatch, EveryWordTakesThePendingPageOnlyKnownOnesStartATask) {
  testing::ReaderTestKit kit;
  const std::string id = kit.add_comic("flat.cbz", "Flat");
  std::unique_ptr<ReaderView> view = kit.open(id);
  ASSERT_TRUE(kit.step_until_read(*view));
  const std::string page = view->pages.front().uri;
  // Sets up what an open page menu leaves behind. It is called again before each known word,
  // because handling a word clears both members.
  auto pend = [&] {
    view->context_menu_page = ContextMenuPage{page, 10, 10};
    view->context_menu.emplace(nullptr);
  };

  pend();
  view->handle_page_menu_action("print");
  EXPECT_FALSE(view->context_menu_page.has_value());
  EXPECT_FALSE(view->context_menu.has_value());

  const fs::path target = kit.home() / "page.png";
  kit.dialogs()->answer_save(target);
  for (std::string_view word : {"save", "bookmark", "cover"}) {
    pend();
    view->handle_page_menu_action(word);
    EXPECT_FALSE(view->context_menu_page.has_value()) << word;
    EXPECT_FALSE(view->context_menu.has_value()) << word;
  }
  const auto& state = *kit.state();
  // The tasks were only started above; the view is stepped until the notice, the bookmark and the
  // cover have all shown up.
  ASSERT_TRUE(kit.step_until(*view, [&] {
    const auto comic = state.comic_repo().get_by_id(id);
    return view->notice.has_value() && view->chapter_bookmarks.size() == 1 && comic &&
           comic->thumbnail_path.has_value();
  }));
  // Saving and bookmarking both set a notice and the later replaces the earlier; since the tasks
  // are not awaited between words, either text may be the one left.
  EXPECT_THAT(*view->notice, ::testing::AnyOf("Image saved to " + target.string(),
                                               "Bookmark added: page 1"));
  EXPECT_THAT(kit.dialogs()->save_requests(),
              ElementsAre(Request{"001.png", {"png images", {"png"}}}));
  EXPECT_EQ(view->chapter_bookmarks.front().image_path, page);
  EXPECT_TRUE(fs::exists(*state.comic_repo().get_by_id(id)->thumbnail_path));

  // Without a pending page a word does nothing, not even to the held menu.
  view->context_menu.emplace(nullptr);
  view->handle_page_menu_action("save");
  EXPECT_TRUE(view->context_menu.has_value());
  EXPECT_EQ(kit.dialogs()->save_requests().size(), 1U);
}

}  // namespace
}  // namespace tolvane::ui::reader
