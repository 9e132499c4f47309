/*
 * Tests the import notice first as plain functions and then together with the import button.
 * Outcomes travel over a channel in ImportState: import tasks send them, and import_notice takes
 * them, writes the text and ends the importing state. The notice tests send outcomes themselves
 * and pass the time in, so they need no sleeping. The frame tests run real tasks on a runtime,
 * collect the outcomes from the channel and send them again for import_notice to take.
 */
#include "ui/library/import.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/testing/app_state_test_home.hpp"
#include "ui/library/library_view.hpp"
#include "ui/testing/widget_frames.hpp"
#include "ui/texts/ui_locale.hpp"
#include "ui/widgets/item_log.hpp"

namespace tolvane::ui::library {
namespace {

using core::services::ImportOutcome;
using core::services::ImportRejection;
using core::services::ImportRejectionKind;
using Clock = std::chrono::steady_clock;

// The second field is a detail text that no expected notice contains; only the kind chooses the
// words.
ImportRejection rejection(ImportRejectionKind kind) { return {kind, "details never shown"}; }

TEST(ImportNotice, TextsOfEachOutcome) {
  // An outcome holds the number imported, the number already present and the failures. Parts with
  // a zero count are left out, and a reason is named once, in order of first appearance: three
  // failures of which two are Unrecognized give "3 failed" and two reasons.
  const struct {
    const char* locale;
    ImportOutcome outcome;
    const char* text;
  } cases[] = {
      {"en", {3, 0, {}}, "Imported 3"},
      {"en", {0, 2, {}}, "2 already in library"},
      {"en", {0, 0, {}}, "Nothing imported"},
      {"en", {0, 0, {rejection(ImportRejectionKind::IsSource)}},
       "1 failed · This folder is a source, not a single comic"},
      {"en",
       {0, 0,
        {rejection(ImportRejectionKind::IsSource), rejection(ImportRejectionKind::IsSource),
         rejection(ImportRejectionKind::IsSource)}},
       "3 failed · This folder is a source, not a single comic"},
      {"en",
       {2, 1,
        {rejection(ImportRejectionKind::Unrecognized), rejection(ImportRejectionKind::PathUnreadable),
         rejection(ImportRejectionKind::Unrecognized)}},
       "Imported 2 · 1 already in library · 3 failed · Not a recognized comic; Path is unreadable"},
      {"en", {0, 0, {rejection(ImportRejectionKind::Storage)}},
       "1 failed · Could not write to the library"},
      {"zh-CN",
       {2, 1,
        {rejection(ImportRejectionKind::Unrecognized), rejection(ImportRejectionKind::PathUnreadable)}},
       "已导入 2 本 · 1 本已在书库中 · 2 本导入失败 · 无法识别的漫画、路径不可读"},
      // No text in the language: the keys themselves.
      {"xx-test", {3, 0, {rejection(ImportRejectionKind::IsSource)}},
       "import.notice_added · import.notice_failed · import.error.is_source"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    texts::set_current_locale(c.locale);
    EXPECT_EQ(import_notice_text(c.outcome), c.text);
  }
  // The locale outlives the loop, so it is set back for the check below and for later tests.
  texts::set_current_locale("en");
  // An unknown code falls back to the text for an unrecognized comic.
  EXPECT_EQ(import_error_text("no-such-code").view(), "Not a recognized comic");
}

TEST(ImportNotice, ShownForFiveSecondsAfterItsOutcomeAsksForTheFrameThatEndsIt) {
  ImportState state;
  std::vector<Clock::duration> asked;
  const auto repaint_after = [&](Clock::duration delay) { asked.push_back(delay); };
  // An arbitrary instant; later times are computed from it.
  const Clock::time_point start{std::chrono::hours(1)};
  EXPECT_FALSE(import_notice(state, start, repaint_after));
  // Set by hand, as a running picker would leave it; taking the outcome must clear it.
  state.importing = true;
  ASSERT_TRUE(state.results_tx.send({3, 0, {}}));
  EXPECT_TRUE(import_notice(state, start, repaint_after));
  EXPECT_FALSE(state.importing);
  EXPECT_EQ(state.notice, "Imported 3");
  ASSERT_EQ(asked.size(), 1U);
  // The delay must be longer than the duration, because at exactly kNoticeDuration the notice
  // still stands. A frame at that very moment would not end it, and no other is asked for.
  EXPECT_GT(asked[0], kNoticeDuration);
  EXPECT_LT(asked[0], kNoticeDuration + std::chrono::milliseconds(20));
  // The result tells whether an outcome was taken in this call, not whether a notice shows: here
  // it is false while the text is still there.
  EXPECT_FALSE(import_notice(state, start + kNoticeDuration, repaint_after));
  EXPECT_EQ(state.notice, "Imported 3");
  EXPECT_FALSE(import_notice(state, start + kNoticeDuration + std::chrono::microseconds(1),
                             repaint_after));
  EXPECT_FALSE(state.notice);
  EXPECT_FALSE(state.notice_at);
  EXPECT_EQ(asked.size(), 1U);

  // Closed, then a new outcome: shown for five seconds from its arrival.
  const Clock::time_point later = start + std::chrono::seconds(30);
  ASSERT_TRUE(state.results_tx.send({0, 2, {}}));
  EXPECT_TRUE(import_notice(state, later, repaint_after));
  // A closed notice has neither text nor time.
  state.notice.reset();
  state.notice_at.reset();
  ASSERT_TRUE(state.results_tx.send({0, 0, {}}));
  // The five seconds count from this arrival, at two seconds. The notice therefore stands at seven
  // seconds and is gone at 7001 ms; counted from the closed one, it would already have ended.
  EXPECT_TRUE(import_notice(state, later + std::chrono::seconds(2), repaint_after));
  EXPECT_FALSE(import_notice(state, later + std::chrono::seconds(7), repaint_after));
  EXPECT_EQ(state.notice, "Nothing imported");
  EXPECT_FALSE(import_notice(state, later + std::chrono::milliseconds(7001), repaint_after));
  EXPECT_FALSE(state.notice);

  // Two outcomes taken in one frame: the last one shows.
  ASSERT_TRUE(state.results_tx.send({1, 0, {}}));
  ASSERT_TRUE(state.results_tx.send({0, 4, {}}));
  EXPECT_TRUE(import_notice(state, later + std::chrono::seconds(60), repaint_after));
  EXPECT_EQ(state.notice, "4 already in library");
}

// The button and the tasks in frames without a window, over a real container and runtime, the
// open-file dialog scripted.
class ImportFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two workers, so that a drop's task can run beside the picker's.
    auto runtime = platform::runtime::Runtime::create({.worker_threads = 2});
    ASSERT_TRUE(runtime.has_value()) << runtime.error();
    runtime_ = std::move(*runtime);
  }
  void TearDown() override {
    // Stops the runtime while the fixture's other members still exist; they are destroyed only
    // after TearDown.
    runtime_->shutdown();
  }
  void draw() {
    // Without this, button() would still find the button of an earlier frame after the spinner has
    // replaced it.
    gui_.log.clear();
    ImGui::SetCursorScreenPos({40, 40});
    import_from_picker(state_, context_, theme::kDarkPalette);
  }
  void frame() { gui_.frames.frame([&] { draw(); }); }
  void click(ImVec2 at) { gui_.frames.click(at, [&] { draw(); }); }
  // Null while the spinner shows. The pointer leads into the log, which the next draw clears, so
  // copy the rect's values before drawing again.
  [[nodiscard]] const widgets::LoggedItem* button() const {
    return gui_.log.find(widgets::ItemKind::kIconButton, "Import");
  }
  // Frames until `count` outcomes wait on the channel; they are left there.
  std::vector<ImportOutcome> outcomes(std::size_t count) {
    std::vector<ImportOutcome> taken;
    // After 20 seconds the loop gives up and returns what it has, so callers check the size first.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (taken.size() < count && Clock::now() < deadline) {
      if (auto outcome = state_.results_rx.try_recv()) {
        // This takes the outcome off the channel; a test must send it again before import_notice
        // can see it.
        taken.push_back(std::move(*outcome));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    return taken;
  }

  core::testing::AppStateTestHome home_;
  std::shared_ptr<core::state::AppState> app_state_ = home_.app_state();
  std::shared_ptr<platform::runtime::Runtime> runtime_;
  std::function<void()> repaint_ = [] {};
  // Must stay below the three members it is built from, since members are initialised in order of
  // declaration. runtime_ is still null at that point; SetUp fills it before anything is drawn.
  ImportContext context_{app_state_, runtime_, repaint_};
  ImportState state_;
  testing::WidgetFrames gui_;
};

TEST_F(ImportFrames, APickerRunsOnceAtATimeADropMeanwhileImportsToo) {
  frame();
  ASSERT_NE(button(), nullptr);
  const ImVec2 at = button()->rect.GetCenter();
  click(at);
  EXPECT_TRUE(state_.importing);
  frame();
  EXPECT_EQ(button(), nullptr) << "the spinner stands in";
  // Clicks where the button was; the single files request counted below shows that no second
  // dialog opened.
  click(at);
  // A drop while the picker's import runs: a task of its own.
  import_dropped_paths(state_, {home_.home() / "no-such-comic.cbz"}, context_);
  // The two tasks may finish in either order, so the checks below search both outcomes instead of
  // relying on positions.
  const std::vector<ImportOutcome> both = outcomes(2);
  ASSERT_EQ(both.size(), 2U);
  EXPECT_EQ(home_.dialogs()->files_requests(), 1U);
  // The cancelled picker imported nothing; the vanished path failed as unreadable.
  EXPECT_EQ(std::ranges::count(both, ImportOutcome{}), 1);
  EXPECT_TRUE(std::ranges::any_of(both, [](const ImportOutcome& outcome) {
    return outcome.failures.size() == 1 &&
           outcome.failures[0].kind == ImportRejectionKind::PathUnreadable;
  }));
  // Sent back so that import_notice takes them and clears the importing state, which brings the
  // button back.
  for (const ImportOutcome& outcome : both) ASSERT_TRUE(state_.results_tx.send(outcome));
  EXPECT_TRUE(import_notice(state_, Clock::now(), {}));
  frame();
  EXPECT_NE(button(), nullptr) << "the button is back";
}

TEST_F(ImportFrames, ACancelledPickerSaysNothingWasImported) {
  frame();
  ASSERT_NE(button(), nullptr);
  // No answer is scripted for the dialog, which counts as cancelling it. An empty outcome still
  // arrives, and without it the spinner would stay.
  click(button()->rect.GetCenter());
  const std::vector<ImportOutcome> cancelled = outcomes(1);
  ASSERT_EQ(cancelled.size(), 1U);
  ASSERT_TRUE(state_.results_tx.send(cancelled[0]));
  EXPECT_TRUE(import_notice(state_, Clock::now(), {}));
  EXPECT_EQ(state_.notice, "Nothing imported");
  frame();
  EXPECT_NE(button(), nullptr);
}

}  // namespace
}  // namespace tolvane::ui::library
