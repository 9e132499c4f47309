/*
 * Runs the library's background tasks to their end on a two-worker runtime, over the library of a
 * temporary home, and checks what they leave behind. The first two tests hand a task a job that
 * succeeds, returns an error or throws, then read the captured log, the TaskDone channel and a
 * repaint counter. The last one lets the removal run its default job on stored comics and looks at
 * the rows and thumbnail files afterwards. The log capture and the channel exist before a task
 * starts and are read once block_on has returned, so no test has to poll.
 */
#include "ui/library/library_tasks.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/testing/app_state_test_home.hpp"
#include "domain/entities/comic.hpp"
#include "domain/entities/source.hpp"
#include "platform/logging/log_capture.hpp"

namespace tolvane::ui::library {
namespace {

using platform::logging::LogCapture;

TEST(LibraryTasks, EveryEndIsLoggedThenReportedOnceWithARepaint) {
  auto runtime = platform::runtime::Runtime::create({.worker_threads = 2});
  ASSERT_TRUE(runtime.has_value()) << runtime.error();
  core::testing::AppStateTestHome home;
  const std::shared_ptr<core::state::AppState> app_state = home.app_state();
  const struct {
    const char* label;
    SeriesDetection detection;
    // Compared as a prefix: the line for a throw stops after "panicked: ", so the wording that
    // follows is left open.
    const char* line;
  } cases[] = {
      {"found", [](const core::state::AppState&) -> persistence::Result<std::size_t> { return 4; },
       " INFO tolvane_ui::library::cards: Auto-detected 4 series"},
      {"error",
       [](const core::state::AppState&) -> persistence::Result<std::size_t> {
         return std::unexpected(std::string("Failed to create series: disk I/O error"));
       },
       " WARN tolvane_ui::library::cards: Series auto-detection failed: Failed to create series: "
       "disk I/O error"},
      {"throws",
       [](const core::state::AppState&) -> persistence::Result<std::size_t> {
         // The exception must not leave the task: block_on still has to return a value, and the
         // message and repaint still have to come.
         throw std::runtime_error("grouping broke");
       },
       " WARN tolvane_ui::library::cards: Series auto-detection panicked: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A capture, channel and counter for this case alone, so that one line, one message and one
    // repaint cannot be left over from the case before.
    LogCapture log("tolvane_ui::library::cards=trace");
    auto [done_tx, done_rx] = platform::runtime::make_channel<TaskDone>();
    // Atomic because the runtime has worker threads and the callback need not run on the test's
    // own.
    std::atomic<int> repaints = 0;
    auto ran = (*runtime)->block_on(
        detect_series_task(done_tx, app_state, [&] { ++repaints; }, c.detection));
    ASSERT_TRUE(ran.has_value());
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1U);
    // A logged line shorter than the expected one fails the comparison instead of throwing, as
    // substr starts at 0.
    EXPECT_EQ(lines[0].substr(0, std::string_view(c.line).size()), c.line);
    EXPECT_TRUE(done_rx.try_recv().has_value());
    // The test still holds done_tx, so an empty result here means that no second message was sent,
    // not that the channel had closed.
    EXPECT_FALSE(done_rx.try_recv().has_value());
    EXPECT_EQ(repaints, 1);
  }
  // The library's own detection over an empty library finds nothing.
  EXPECT_EQ(detect_library_series(*app_state), persistence::Result<std::size_t>(0));
  (*runtime)->shutdown();
}

using ComicTask = platform::runtime::Task<void> (*)(TaskDoneSender, std::string,
                                                    std::shared_ptr<core::state::AppState>,
                                                    std::function<void()>, ComicJob);

// Both tasks share one signature, so a single table runs them with the same three endings. The
// rows "of no comic" use the library's real jobs: the id is unknown to the empty library, and the
// error text is the job's own.
TEST(LibraryTasks, DeleteAndRemoveTasksLogHowTheirJobEndedAndReportOnce) {
  auto runtime = platform::runtime::Runtime::create({.worker_threads = 2});
  ASSERT_TRUE(runtime.has_value()) << runtime.error();
  core::testing::AppStateTestHome home;
  const std::shared_ptr<core::state::AppState> app_state = home.app_state();
  const ComicJob throws = [](const core::state::AppState&,
                             const std::string&) -> persistence::Result<void> {
    throw std::runtime_error("job broke");
  };
  const ComicJob succeeds = [](const core::state::AppState&,
                               const std::string&) -> persistence::Result<void> { return {}; };
  const struct {
    const char* label;
    ComicTask task;
    ComicJob job;
    // Null where the task must log nothing; a success is still reported and repainted.
    const char* line;
  } cases[] = {
      {"delete throws", delete_comic_task, throws,
       " WARN tolvane_ui::library::cards: Delete task panicked: "},
      {"delete of no comic", delete_comic_task, delete_library_comic,
       " WARN tolvane_ui::library::cards: Failed to delete comic: Comic not found"},
      {"delete succeeds", delete_comic_task, succeeds, nullptr},
      {"remove throws", remove_comic_task, throws,
       " WARN tolvane_ui::library::cards: Remove task panicked: "},
      {"remove of no comic", remove_comic_task, remove_library_comic,
       " WARN tolvane_ui::library::cards: Failed to remove comic: Comic not found"},
      {"remove succeeds", remove_comic_task, succeeds, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    LogCapture log("tolvane_ui::library::cards=trace");
    auto [done_tx, done_rx] = platform::runtime::make_channel<TaskDone>();
    std::atomic<int> repaints = 0;
    auto ran = (*runtime)->block_on(c.task(
        done_tx, "no such comic", app_state, [&] { ++repaints; }, c.job));
    ASSERT_TRUE(ran.has_value());
    const std::vector<std::string> lines = log.lines();
    if (c.line == nullptr) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1U);
      EXPECT_EQ(lines[0].substr(0, std::string_view(c.line).size()), c.line);
    }
    EXPECT_TRUE(done_rx.try_recv().has_value());
    EXPECT_FALSE(done_rx.try_recv().has_value());
    EXPECT_EQ(repaints, 1);
  }
  (*runtime)->shutdown();
}

TEST(LibraryTasks, RemoveTakesASingleSourceWithItsComicAndThumbnailAndLeavesALocalOne) {
  using domain::entities::Comic;
  using domain::entities::Source;
  auto runtime = platform::runtime::Runtime::create({.worker_threads = 2});
  ASSERT_TRUE(runtime.has_value()) << runtime.error();
  core::testing::AppStateTestHome home;
  const std::shared_ptr<core::state::AppState> app_state = home.app_state();
  const auto& service = *app_state->source_service();
  // Stores a source of the given type with one comic and a thumbnail file on disk. It returns
  // copies, so the ids and the thumbnail path can still be looked up after the rows are gone.
  const auto add = [&](const char* path, domain::entities::SourceType type) {
    Source source = Source::create(path, path);
    source.source_type = type;
    EXPECT_TRUE(service.source_repo().add(source).has_value());
    Comic comic = Comic::create(source.id, "", "Book");
    const std::optional<std::string> thumbnail =
        service.thumbnail_service().thumbnail_path(comic.id);
    EXPECT_TRUE(thumbnail.has_value());
    // An ofstream makes no folders. Without this the thumbnail would silently not be written, and
    // the later check that it is gone would pass for nothing.
    std::filesystem::create_directories(std::filesystem::path(*thumbnail).parent_path());
    std::ofstream(*thumbnail) << "webp";
    comic.thumbnail_path = thumbnail;
    EXPECT_TRUE(app_state->comic_repo().insert_many({comic}).has_value());
    return std::pair{source, comic};
  };
  const auto [single, in_single] = add("/srv/Book.cbz", domain::entities::SourceType::Single);
  const auto [local, in_local] = add("/srv/books", domain::entities::SourceType::Local);
  auto [done_tx, done_rx] = platform::runtime::make_channel<TaskDone>();
  LogCapture log("tolvane_ui::library::cards=trace");
  for (const std::string& id : {in_single.id, in_local.id}) {
    // The repaint callback is an empty std::function here, and the task has to end normally with
    // it too.
    ASSERT_TRUE((*runtime)->block_on(remove_comic_task(done_tx, id, app_state, {})).has_value());
  }
  // Leaving the comic of a local source in place counts as a success, so neither removal logs a
  // warning.
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(service.source_repo().get_by_id(single.id).has_value());
  EXPECT_FALSE(app_state->comic_repo().get_by_id(in_single.id).has_value());
  EXPECT_FALSE(std::filesystem::exists(*in_single.thumbnail_path));
  EXPECT_TRUE(service.source_repo().get_by_id(local.id).has_value());
  EXPECT_TRUE(app_state->comic_repo().get_by_id(in_local.id).has_value());
  EXPECT_TRUE(std::filesystem::exists(*in_local.thumbnail_path));
  (*runtime)->shutdown();
}

}  // namespace
}  // namespace tolvane::ui::library
