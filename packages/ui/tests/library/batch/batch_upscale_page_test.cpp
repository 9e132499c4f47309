// The batch upscale page's rules (buttons per state, progress texts, the refresh rule over an
// injected clock) and what its frames draw, over the real batch service of a real container, on
// headless frames with the item log.

#include "ui/library/batch/batch_upscale_page.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/testing/app_state_test_home.hpp"
#include "ui/testing/widget_frames.hpp"
#include "ui/texts/ui_locale.hpp"
#include "ui/widgets/item_log.hpp"

namespace tolvane::ui::library::batch {
namespace {

using domain::entities::BatchInputKind;
using domain::entities::BatchJob;
using domain::entities::BatchJobState;
using domain::entities::BatchJobStatus;
using widgets::ItemKind;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Builds a job without the service, so a test can put it in any state with any counts. The status
// and counts are written straight onto the job after `create`, and no state transition runs.
BatchJob job_in(BatchJobState state, std::string name, std::uint32_t processed = 0,
                std::uint32_t total = 0) {
  // The last argument is the strategy. The rules test relies on 4 being shown as "No Denoise" in
  // English and sets it again later, so changing it here breaks the expected card texts.
  BatchJob job = BatchJob::create(std::move(name), "Shelf", "/in/" + std::string("x"),
                                  BatchInputKind::Local, "/out/x (2x)", 4);
  // A failed status carries a message, so it needs its own factory; the other states come from
  // `of`. The card test searches for this exact message, so the two strings must stay equal.
  job.status = state == BatchJobState::Failed
                   ? BatchJobStatus::failed("VFS error: no images found in input source")
                   : BatchJobStatus::of(state);
  job.processed = processed;
  job.total = total;
  return job;
}

// In this table cancel belongs to the jobs not yet finished (pending, running, paused) and remove
// to the finished ones, so no state offers both. Failed is the one finished state that can also be
// started again.
TEST(BatchPageRules, ButtonsByState) {
  const struct {
    BatchJobState state;
    // Flags left out of a row keep their default, so each row also states which buttons must be
    // absent.
    JobButtons buttons;
  } cases[] = {
      {BatchJobState::Pending, {.start = true, .cancel = true}},
      {BatchJobState::Running, {.pause = true, .cancel = true}},
      {BatchJobState::Paused, {.start = true, .cancel = true}},
      {BatchJobState::Completed, {.remove = true}},
      {BatchJobState::Failed, {.start = true, .remove = true}},
      {BatchJobState::Cancelled, {.remove = true}},
  };
  for (const auto& c : cases) {
    // The state is printed as a number so that a failing row can be told from the others.
    EXPECT_EQ(job_buttons(c.state), c.buttons) << static_cast<int>(c.state);
  }
}

TEST(BatchPageRules, ProgressTextsRoundHalvesAwayFromZeroAndNameTheStrategy) {
  // A total of 0 gives the waiting text even for a running job. The rounding rows sit at the edge:
  // 1/8 is 12.5% and becomes 13, 1/200 is 0.5% and becomes 1, while 1/201 is just under 0.5% and
  // becomes 0. A count above the total is not clamped (9/7 gives 129%), and the largest 32-bit
  // counts must survive the multiplication by 100.
  const struct {
    std::uint32_t processed;
    std::uint32_t total;
    const char* text;
  } cases[] = {
      {0, 0, "Waiting..."},   {3, 7, "3 / 7 (43%)"},     {1, 8, "1 / 8 (13%)"},
      {1, 200, "1 / 200 (1%)"}, {1, 201, "1 / 201 (0%)"}, {0, 5, "0 / 5 (0%)"},
      {7, 7, "7 / 7 (100%)"}, {9, 7, "9 / 7 (129%)"},     {4294967295U, 4294967295U, "4294967295 / 4294967295 (100%)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progress_text(job_in(BatchJobState::Running, "x", c.processed, c.total)), c.text);
  }
  EXPECT_FLOAT_EQ(progress_fraction(job_in(BatchJobState::Running, "x", 3, 7)), 3.0F / 7);
  // With a total of 0 the fraction must be 0, not the result of a division by zero.
  EXPECT_FLOAT_EQ(progress_fraction(job_in(BatchJobState::Pending, "x")), 0);

  BatchJob no_denoise = job_in(BatchJobState::Pending, "x");
  EXPECT_EQ(job_strategy_text(no_denoise), "No Denoise");
  // The locale is set globally, not per call, so it has to go back to "en" below: the later checks
  // and the page tests compare English texts. The checks in between are EXPECTs, which do not
  // leave the test early and skip that step.
  texts::set_current_locale("zh-CN");
  EXPECT_EQ(job_strategy_text(no_denoise), "保持细节");
  EXPECT_EQ(progress_text(job_in(BatchJobState::Pending, "x")), "等待中...");
  texts::set_current_locale("en");
  // A strategy number without a name gives an empty text, not an error. The next check uses this
  // to get the source name alone, with no separator left hanging.
  no_denoise.strategy = 9;
  EXPECT_EQ(job_strategy_text(no_denoise), "");

  // The card names the comic's source before the strategy; either alone when the other is empty.
  EXPECT_EQ(job_source_and_strategy_text(no_denoise), "Shelf");
  no_denoise.strategy = 4;
  EXPECT_EQ(job_source_and_strategy_text(no_denoise), "Shelf \u00B7 No Denoise");
  no_denoise.source_name.clear();
  EXPECT_EQ(job_source_and_strategy_text(no_denoise), "No Denoise");
}

// The page on headless frames over a real container, the clock in the test's hands.
class BatchPageTest : public ::testing::Test {
 protected:
  // Built anew for each frame, so a test can change `engine_available_` between frames. The four
  // actions only record their name and the job's id; the service is not told, and a click leaves
  // the jobs as they were.
  BatchPageContext context() {
    return {.service = app_->batch_upscale_service(),
            .engine_available = engine_available_,
            .actions = {[this](const std::string& id) { clicks_.push_back("start " + id); },
                        [this](const std::string& id) { clicks_.push_back("pause " + id); },
                        [this](const std::string& id) { clicks_.push_back("cancel " + id); },
                        [this](const std::string& id) { clicks_.push_back("remove " + id); },
                        std::nullopt},
            .app_state = app_,
            .pick_folder = {}};
  }
  // One frame at `now`; the log of it.
  widgets::ItemLog frame(Clock::time_point now) {
    // The repaint callbacks only record what the page asks for. Time moves solely through `now`,
    // so no test waits for a real clock.
    const LibraryFrame library{.gui = ImGui::GetCurrentContext(),
                               .window = gui_.window,
                               .textures = gui_.textures,
                               .repaint = [this] { ++repaints_; },
                               .repaint_after = [this](Clock::duration d) { asked_.push_back(d); }};
    // Cleared first so the log holds this frame alone. It is returned by value, which lets a test
    // keep one frame's log while it draws further frames.
    gui_.log.clear();
    gui_.frames.frame([&] { page_.show(library, context(), palette_, now); });
    return gui_.log;
  }
  // Stores a real job through the service, unlike `job_in`, so the page sees it only once it reads
  // the list again.
  std::string create(std::string name) {
    return app_->batch_upscale_service()
        .create_job(std::move(name), "Shelf", (home_.home() / "in").string(), BatchInputKind::Local,
                    (home_.home() / "in (2x)").string(), 0)
        .value();
  }

  core::testing::AppStateTestHome home_;
  // Declared after `home_` because it is initialised from it; members are also destroyed in
  // reverse order, so this reference goes before the home does.
  std::shared_ptr<core::state::AppState> app_ = home_.app_state();
  testing::WidgetFrames gui_{theme::kDarkPalette, {900, 900}};
  const theme::ThemePalette& palette_ = theme::kDarkPalette;
  BatchUpscalePage page_;
  bool engine_available_ = true;
  std::vector<std::string> clicks_;
  std::vector<Clock::duration> asked_;
  int repaints_ = 0;
};

TEST_F(BatchPageTest, ReadsTheListAtMostEvery500MsAndAtOnceAfterACreation) {
  const Clock::time_point start{1h};
  std::vector<Clock::time_point> reads;
  // Sixty frames 16 ms apart, the last at 944 ms. The first frame at least 500 ms after the read
  // at 0 is number 32, since 31 * 16 = 496 and 32 * 16 = 512.
  for (int i = 0; i < 60; ++i) {
    const Clock::time_point now = start + i * 16ms;
    if (i == 10) create("made meanwhile");
    frame(now);
    // A read is recognised by `last_refresh` changing, as the service does not count its reads
    // here.
    if (page_.last_refresh && (reads.empty() || reads.back() != *page_.last_refresh)) {
      reads.push_back(*page_.last_refresh);
      EXPECT_EQ(page_.jobs.size(), i < 10 ? 0U : 1U);
    }
  }
  // 0 ms and 512 ms: two reads in 944 ms; the job made at 160 ms shows at the second.
  EXPECT_EQ(reads, (std::vector<Clock::time_point>{start, start + 32 * 16ms}));
  EXPECT_EQ(asked_.size(), 60U);
  // Every frame asks for the full 500 ms, not for the time left until the next read.
  for (const Clock::duration asked : asked_) EXPECT_EQ(asked, 500ms);
  EXPECT_EQ(repaints_, 0) << "never a repaint every frame";

  // The dialog's creation reads at once, the clock's mark unchanged.
  create("second");
  page_.dialog = BatchUpscaleDialog::over({});
  page_.apply_dialog_outcome(BatchDialogOutcome::created({"Lost: output directory not writable: x"}),
                             app_->batch_upscale_service());
  EXPECT_FALSE(page_.dialog.has_value());
  EXPECT_EQ(page_.jobs.size(), 2U);
  // The periodic read stays due 500 ms after the mark at 512 ms; a creation does not push it back.
  EXPECT_EQ(page_.last_refresh, start + 32 * 16ms);
  EXPECT_EQ(page_.notice, "Lost: output directory not writable: x");
  // Only 1 ms after the mark, so no periodic read is due and "second" can come only from the read
  // made by the creation.
  const widgets::ItemLog log = frame(start + 32 * 16ms + 1ms);
  EXPECT_NE(log.find_text("second"), nullptr) << "shown in the frame after, before the next read";
  const widgets::LoggedText* notice = log.find_text("Lost: output directory not writable: x");
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->colour, palette_.danger);

  page_.dialog = BatchUpscaleDialog::over({});
  page_.apply_dialog_outcome(BatchDialogOutcome::created({}), app_->batch_upscale_service());
  EXPECT_FALSE(page_.notice.has_value()) << "replaced by a creation without failures";
  page_.dialog = BatchUpscaleDialog::over({});
  // An open outcome keeps the dialog in place; created and closed both drop it.
  page_.apply_dialog_outcome(BatchDialogOutcome::open(), app_->batch_upscale_service());
  EXPECT_TRUE(page_.dialog.has_value());
  page_.apply_dialog_outcome(BatchDialogOutcome::closed(), app_->batch_upscale_service());
  EXPECT_FALSE(page_.dialog.has_value());
}

TEST_F(BatchPageTest, CardsShowTheirStateProgressAndTheButtonsTheStateAllows) {
  const Clock::time_point now{1h};
  // Marks the list as just read. Without this the first frame would read the service's empty list
  // over the jobs set by hand below, which is also why all later frames use the same `now`.
  page_.last_refresh = now;
  BatchJob running = job_in(BatchJobState::Running, "Running one", 3, 7);
  running.current_file = "004.png";
  page_.jobs = {job_in(BatchJobState::Pending, "Pending one"), running,
                job_in(BatchJobState::Failed, "Failed one", 2, 2),
                job_in(BatchJobState::Completed, "Done one", 7, 7)};
  const widgets::ItemLog log = frame(now);
  std::vector<std::string> buttons;
  for (const widgets::LoggedItem& item : log.items) {
    if (item.kind == ItemKind::kActionButton) buttons.push_back(item.text);
  }
  // Buttons in card order: 0 and 1 are the pending job's, 2 and 3 the running one's, 4 and 5 the
  // failed one's, 6 the completed one's. The clicks below use these positions.
  EXPECT_EQ(buttons, (std::vector<std::string>{"Start", "Cancel", "Pause", "Cancel", "Start",
                                               "Remove", "Remove"}));
  for (const char* shown : {"Pending one", "Waiting...", "3 / 7 (43%)", "004.png",
                            "Shelf \u00B7 No Denoise", "/out/x (2x)", "Processing", "2 / 2 (100%)", "Completed"}) {
    EXPECT_NE(log.find_text(shown), nullptr) << shown;
  }
  const widgets::LoggedText* failed = log.find_text("Failed");
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->colour, palette_.danger);
  EXPECT_EQ(log.find_text("Pending")->colour, palette_.accent);
  const widgets::LoggedText* error = log.find_text("VFS error: no images found in input source");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->colour, palette_.danger);
  EXPECT_GT(error->rect.Min.y, log.find_text("2 / 2 (100%)")->rect.Min.y) << "at the card's foot";
  EXPECT_EQ(log.find_text("No batch upscale jobs yet. Click the button above to create one."),
            nullptr);

  // Each button names its own job.
  for (const auto& [nth, expected] :
       std::vector<std::pair<int, std::string>>{{0, "start " + page_.jobs[0].id},
                                                 {2, "pause " + page_.jobs[1].id},
                                                 {6, "remove " + page_.jobs[3].id}}) {
    // Finds the centre of the nth action button. `seen` advances only on action buttons because
    // `&&` stops at the kind check, so other items do not shift the count.
    const ImVec2 at = [&] {
      int seen = 0;
      for (const widgets::LoggedItem& item : log.items) {
        if (item.kind == ItemKind::kActionButton && seen++ == nth) return item.rect.GetCenter();
      }
      return ImVec2{};
    }();
    clicks_.clear();
    // A click takes three frames: hover, press, release. The pointer is placed again each time,
    // and the comparison with a one-element list also catches a click that fires twice.
    for (int step = 0; step < 3; ++step) {
      if (step == 1) gui_.frames.press();
      if (step == 2) gui_.frames.release();
      gui_.frames.move_to(at);
      (void)frame(now);
    }
    EXPECT_EQ(clicks_, std::vector<std::string>{expected});
  }
}

TEST_F(BatchPageTest, WithoutAnEngineTheWarningStandsAboveTheEmptyState) {
  engine_available_ = false;
  const widgets::ItemLog log = frame(Clock::time_point{1h});
  const std::string warning =
      "The upscaler engine is not installed (the realcugan-ncnn-vulkan program, its library and "
      "its model files): jobs cannot start.";
  std::string painted;
  float warning_bottom = 0;
  // The warning may be drawn as several wrapped lines, so the pieces in the warning colour are
  // joined with spaces before comparing. `warning_bottom` ends as the lower edge of the last
  // piece.
  for (const widgets::LoggedText& text : log.texts) {
    if (text.colour != palette_.warning) continue;
    painted += (painted.empty() ? "" : " ") + text.text;
    warning_bottom = text.rect.Max.y;
  }
  EXPECT_EQ(painted, warning);
  const widgets::LoggedText* empty =
      log.find_text("No batch upscale jobs yet. Click the button above to create one.");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->colour, palette_.text_muted);
  EXPECT_GT(empty->rect.Min.y, warning_bottom);
  // A missing engine does not take away the button for creating jobs.
  EXPECT_TRUE(log.find(ItemKind::kIconButton, "New Job") != nullptr);
}

}  // namespace
}  // namespace tolvane::ui::library::batch
