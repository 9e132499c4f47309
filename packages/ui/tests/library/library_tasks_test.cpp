#include "ui/library/library_tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "core/testing/app_state_test_home.hpp"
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
         throw std::runtime_error("grouping broke");
       },
       " WARN tolvane_ui::library::cards: Series auto-detection panicked: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    LogCapture log("tolvane_ui::library::cards=trace");
    auto [done_tx, done_rx] = platform::runtime::make_channel<TaskDone>();
    std::atomic<int> repaints = 0;
    auto ran = (*runtime)->block_on(
        detect_series_task(done_tx, app_state, [&] { ++repaints; }, c.detection));
    ASSERT_TRUE(ran.has_value());
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].substr(0, std::string_view(c.line).size()), c.line);
    EXPECT_TRUE(done_rx.try_recv().has_value());
    EXPECT_FALSE(done_rx.try_recv().has_value());
    EXPECT_EQ(repaints, 1);
  }
  // The library's own detection over an empty library finds nothing.
  EXPECT_EQ(detect_library_series(*app_state), persistence::Result<std::size_t>(0));
  (*runtime)->shutdown();
}

}  // namespace
}  // namespace tolvane::ui::library
