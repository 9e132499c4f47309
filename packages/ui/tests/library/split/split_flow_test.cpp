// The split flow's messages as the library view takes them each frame, on a clock of the test's
// own: what becomes the pending split, the notice and a library change, and when the notice goes.

#include "ui/library/split/split_flow.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/logging/log_capture.hpp"
#include "ui/texts/ui_locale.hpp"

namespace tolvane::ui::library::split {
namespace {

using core::services::SplitOutcome;
using core::services::SplitPreview;
using core::services::SplitRejection;
using core::services::SplitRejectionKind;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Feeds messages into the split state's queue and takes them with one call of take_split_outcome
// for each simulated frame, then reads the pending split, the notice and its start time back from
// the same state. The call returns whether the library changed, and passes the delay after which
// it wants another frame to a callback. Time enters only as an argument, so the cases choose their
// frames as offsets from one fixed point and never sleep.
const Clock::time_point kStart = Clock::time_point(100h);

class SplitMessages : public ::testing::Test {
 protected:
  // The locale outlives a single test, and the outcome cases end on zh-CN; without this reset,
  // later tests in the same process would compare English texts with Chinese ones.
  void TearDown() override { texts::set_current_locale("en"); }
  bool take(Clock::time_point now) {
    // Delays are recorded instead of scheduled, so a test can check both how many frames were
    // asked for and when.
    return take_split_outcome(state_, now, [this](Clock::duration delay) { asked_.push_back(delay); });
  }

  SplitState state_;
  std::vector<Clock::duration> asked_;
};

TEST_F(SplitMessages, EachRejectionIsANoticeAndItsCodeALogLine) {
  platform::logging::LogCapture log("tolvane_ui=trace");
  const struct {
    SplitRejection rejection;
    const char* notice;
  } cases[] = {
      {{SplitRejectionKind::NotAFolder, ""}, "Only a folder comic can be split."},
      {{SplitRejectionKind::NotLocal, ""}, "Only local sources can be split."},
      {{SplitRejectionKind::ImageFolder, ""}, "This folder holds page images, so it is already a comic."},
      {{SplitRejectionKind::NoCandidates, ""}, "No file in this folder can stand on its own."},
      {{SplitRejectionKind::NotFound, ""}, "This comic cannot be split right now."},
      {{SplitRejectionKind::Storage, "Failed to delete comic: kept"},
       "This comic cannot be split right now."},
  };
  // Set before the loop, so the check after it shows that six rejections in a row left a waiting
  // dialog alone.
  state_.pending = PendingSplit{"c-1", "Waiting", 4};
  for (const auto& item : cases) {
    state_.messages_tx.send(item.rejection);
    EXPECT_FALSE(take(kStart)) << "a rejection changed the library";
    // NotFound and Storage share one text for the user. The Storage detail, "Failed to delete
    // comic: kept", must not reach the notice.
    EXPECT_EQ(state_.notice, item.notice);
    EXPECT_EQ(state_.notice_since, kStart);
  }
  EXPECT_EQ(state_.pending, (PendingSplit{"c-1", "Waiting", 4})) << "a rejection touched the dialog";
  // Comparing the whole list fixes one line per rejection, in the order sent. The code in that
  // line is what tells not_found from storage, and the detail text stays out of it too.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "DEBUG tolvane_ui::library::split: Split rejected: \"not_a_folder\"",
                             "DEBUG tolvane_ui::library::split: Split rejected: \"not_local\"",
                             "DEBUG tolvane_ui::library::split: Split rejected: \"image_folder\"",
                             "DEBUG tolvane_ui::library::split: Split rejected: \"no_candidates\"",
                             "DEBUG tolvane_ui::library::split: Split rejected: \"not_found\"",
                             "DEBUG tolvane_ui::library::split: Split rejected: \"storage\""}));
}

TEST_F(SplitMessages, OutcomesCountAddedAndPresentComicsAndAlwaysChangeTheLibrary) {
  const struct {
    // The notice counts the last two numbers together: {3, 2, 1} gives 2 + 1 = 3 books and {5, 0,
    // 5} gives 5. {2, 0, 0} gives the "nothing" text although its first number is 2.
    SplitOutcome outcome;
    const char* locale;
    const char* notice;
  } cases[] = {
      {{3, 2, 1}, "en", "Split into 3 books."},
      {{5, 0, 5}, "en", "Split into 5 books."},
      {{2, 0, 0}, "en", "Nothing could be split out of this folder."},
      {{3, 2, 1}, "zh-CN", "已拆成 3 本。"},
  };
  for (const auto& item : cases) {
    texts::set_current_locale(item.locale);
    state_.messages_tx.send(item.outcome);
    // True is expected even for {2, 0, 0}, where no book came out.
    EXPECT_TRUE(take(kStart)) << item.notice;
    EXPECT_EQ(state_.notice, item.notice);
  }
}

TEST_F(SplitMessages, ALaterPreviewReplacesThePendingSplitAndTheLatestNoticeWins) {
  // All four messages are queued before the single take below, so one frame has to work through
  // them in order.
  state_.messages_tx.send(SplitPreview{"c-1", "First", 7});
  state_.messages_tx.send(SplitRejection{SplitRejectionKind::ImageFolder, ""});
  state_.messages_tx.send(SplitPreview{"c-2", "Second", 3});
  state_.messages_tx.send(SplitOutcome{2, 1, 1});
  EXPECT_TRUE(take(kStart));
  EXPECT_EQ(state_.pending, (PendingSplit{"c-2", "Second", 3}));
  EXPECT_EQ(state_.notice, "Split into 2 books.");
  // One frame asked for, just after the notice's 5 seconds, however many messages set it.
  EXPECT_EQ(asked_, (std::vector<Clock::duration>{5001ms}));
}

TEST_F(SplitMessages, TheNoticeStaysUpToFiveSecondsAndGoesAtTheFirstFrameAfter) {
  const struct {
    Clock::duration later;
    bool stays;
  } cases[] = {{4900ms, true}, {5s, true}, {5100ms, false}};
  for (const auto& item : cases) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(item.later).count());
    state_.messages_tx.send(SplitRejection{SplitRejectionKind::NoCandidates, ""});
    ASSERT_FALSE(take(kStart));
    // The queue is empty here, so this call only ages the notice. Exactly 5 seconds still keeps
    // it; 5100 ms clears the text and its start time together.
    EXPECT_FALSE(take(kStart + item.later));
    EXPECT_EQ(state_.notice.has_value(), item.stays);
    EXPECT_EQ(state_.notice_since.has_value(), item.stays);
  }
  // A newer notice restarts the time.
  state_.messages_tx.send(SplitRejection{SplitRejectionKind::NoCandidates, ""});
  ASSERT_FALSE(take(kStart));
  state_.messages_tx.send(SplitRejection{SplitRejectionKind::NotLocal, ""});
  ASSERT_FALSE(take(kStart + 4s));
  // At 8 seconds the first notice would be 8 seconds old and gone, but the second, set at 4
  // seconds, is only 4 seconds old.
  ASSERT_FALSE(take(kStart + 8s));
  EXPECT_EQ(state_.notice, "Only local sources can be split.");
}

}  // namespace
}  // namespace tolvane::ui::library::split
