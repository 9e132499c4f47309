// The batch job dialog in the program's real main window under Xvfb, driven through XTest: a
// search typed, comics ticked, both steps, the strategy picked from its menu, the folder from the
// scripted picker, and the jobs created in the real batch service. Screenshots of both steps in
// each theme.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/logging/log_capture.hpp"
#include "ui/library/batch/batch_dialog.hpp"
#include "ui/library/batch/batch_dialog_view.hpp"
#include "ui/testing/library_page_host.hpp"
#include "ui/testing/page_host.hpp"
#include "ui/testing/xvfb_display.hpp"

namespace tolvane::ui::library::batch {
namespace {

namespace fs = std::filesystem;
using domain::entities::BatchJob;
using domain::entities::Comic;
using domain::entities::Source;
using domain::entities::SourceType;
using testing::PageHost;
using testing::PageHostOptions;
using widgets::ItemKind;

constexpr std::string_view kSentinel = "S3ntinel-pw";
// The same as a location carries it.
constexpr std::string_view kEncodedSentinel = "S3ntinel%2Dpw";

bool holds_password(std::string_view text) {
  return text.find(kSentinel) != std::string_view::npos ||
         text.find(kEncodedSentinel) != std::string_view::npos;
}

// The page the dialog sits on: it opens the dialog when asked and drops it on Closed or Created,
// keeping the outcomes, as the batch page does.
class DialogOwnerHost {
 public:
  explicit DialogOwnerHost(PageHostOptions options)
      : host_(
            [this](shell::Frame& frame, const auto& app_state, const auto& runtime,
                   const theme::ThemePalette& palette) {
              if (!dialog_) return;
              const BatchDialogContext context{
                  app_state->batch_upscale_service(),
                  blocking_folder_picker(app_state->file_dialogs(), runtime), frame.gui(), &menu_};
              BatchDialogOutcome outcome = show_batch_upscale_dialog(*dialog_, context, palette);
              if (outcome.kind == BatchDialogOutcome::Kind::kOpen) return;
              dialog_.reset();
              outcomes_.push_back(std::move(outcome));
            },
            std::move(options)) {}

  PageHost& host() { return host_; }

  void add_library() {
    const auto& app = host_.app_state();
    Source shelf = Source::create("Shelf", (host_.home().home() / "shelf").string());
    shelf.source_type = SourceType::Local;
    Source nas = Source::create("NAS", "smb://127.0.0.1/share/");
    nas.source_type = SourceType::Smb;
    nas.username = "reader";
    nas.password = std::string(kSentinel);
    for (const Source& source : {shelf, nas}) {
      ASSERT_TRUE(app->source_service()->source_repo().add(source).has_value());
    }
    ASSERT_TRUE(app->comic_repo()
                    .insert_many({Comic::create(shelf.id, "Piece one", "Piece one"),
                                  Comic::create(shelf.id, "Une école", "Une école"),
                                  Comic::create(nas.id, "Remote Vol", "Remote Vol")})
                    .has_value());
  }
  void open() {
    host_.on_ui([&] { dialog_ = BatchUpscaleDialog::create(*host_.app_state()); });
    host_.wait_frames(3);
  }
  template <typename Read>
  auto read(Read&& read) {
    return host_.on_ui([&] { return read(dialog_, outcomes_); });
  }
  // Rests the pointer on the item before clicking it, as a hand does, then lets the frames that
  // take the click be drawn.
  bool click(ItemKind kind, std::string_view text) {
    return testing::rest_then_click_and_settle(host_, kind, text);
  }
  bool shows(std::string_view text) { return host_.log().find_text(text) != nullptr; }
  bool enabled(ItemKind kind, std::string_view text) {
    const std::optional<widgets::LoggedItem> item = host_.find(kind, text);
    return item && item->enabled;
  }
  // Every text the frames showed, collected by `note`.
  void note() {
    for (std::string& text : host_.log().painted_texts()) seen_.push_back(std::move(text));
  }
  const std::vector<std::string>& seen() const { return seen_; }

 private:
  std::optional<BatchUpscaleDialog> dialog_;
  std::vector<BatchDialogOutcome> outcomes_;
  std::optional<widgets::PopupMenu> menu_;
  std::vector<std::string> seen_;
  PageHost host_;
};

class BatchDialogOnHost : public ::testing::TestWithParam<std::string> {};

TEST_P(BatchDialogOnHost, PicksComicsByASearchThenAStrategyAndAFolderAndCreatesTheJobs) {
  const std::string theme = GetParam();
  platform::logging::LogCapture capture;
  PageHostOptions options;
  options.window_size = {900, 700};
  options.settings = [&](persistence::settings::Settings& settings) { settings.ui.theme = theme; };
  DialogOwnerHost owner(std::move(options));
  PageHost& host = owner.host();
  owner.add_library();
  const fs::path out = host.home().home() / "enlarged";
  ASSERT_TRUE(host.run([&] {
    owner.open();
    ASSERT_TRUE(owner.shows("0 comics selected"));
    EXPECT_FALSE(owner.enabled(ItemKind::kActionButton, "Next"));
    host.screenshot("batch-dialog-step1-empty-" + theme);
    owner.note();

    ASSERT_TRUE(owner.click(ItemKind::kCheckbox, "Remote Vol \u00B7 NAS \u00B7 Remote"));
    ASSERT_TRUE(owner.click(ItemKind::kTextField, "Search comics"));
    ASSERT_TRUE(host.type("ONE"));
    ASSERT_TRUE(host.wait_idle());
    ASSERT_TRUE(host.wait_frames(2));
    EXPECT_EQ(host.find(ItemKind::kCheckbox, "Une école \u00B7 Shelf"), std::nullopt);
    EXPECT_EQ(host.find(ItemKind::kCheckbox, "Remote Vol \u00B7 NAS \u00B7 Remote"), std::nullopt);
    ASSERT_TRUE(owner.click(ItemKind::kCheckbox, "Piece one \u00B7 Shelf"));
    EXPECT_TRUE(owner.shows("2 comics selected")) << "the hidden remote comic stays selected";
    EXPECT_TRUE(owner.enabled(ItemKind::kActionButton, "Next"));
    host.screenshot("batch-dialog-step1-" + theme);
    owner.note();

    ASSERT_TRUE(owner.click(ItemKind::kActionButton, "Next"));
    EXPECT_EQ(host.find(ItemKind::kCheckbox, "Save to a custom folder"), std::nullopt);
    EXPECT_TRUE(owner.shows("Remote comics require a storage folder."));
    EXPECT_FALSE(owner.enabled(ItemKind::kActionButton, "New Job"));
    // The header's arrow goes back with everything kept.
    ASSERT_TRUE(owner.click(ItemKind::kIconButton, "Back"));
    EXPECT_TRUE(host.find(ItemKind::kTextField, "Search comics").has_value());
    EXPECT_TRUE(owner.shows("2 comics selected"));
    ASSERT_TRUE(owner.click(ItemKind::kActionButton, "Next"));

    ASSERT_TRUE(owner.click(ItemKind::kDropdown, "Conservative"));
    ASSERT_TRUE(owner.click(ItemKind::kMenuEntry, "Heavy Denoise"));
    ASSERT_TRUE(host.wait_until([&] { return host.find(ItemKind::kDropdown, "Heavy Denoise").has_value(); }));

    host.home().dialogs()->answer_folder(out);
    ASSERT_TRUE(owner.click(ItemKind::kActionButton, "\u2026"));
    EXPECT_EQ(owner.read([](auto& dialog, auto&) { return dialog->custom_output_root; }),
              out.string());
    EXPECT_FALSE(owner.shows("Remote comics require a storage folder."));
    EXPECT_TRUE(owner.enabled(ItemKind::kActionButton, "New Job"));
    host.screenshot("batch-dialog-step2-" + theme);
    owner.note();

    ASSERT_TRUE(owner.click(ItemKind::kActionButton, "New Job"));
    EXPECT_TRUE(host.log().cards.empty()) << "closed";
    const auto outcomes = owner.read([](auto&, auto& outcomes) { return outcomes; });
    ASSERT_EQ(outcomes.size(), 1U);
    EXPECT_EQ(outcomes[0], BatchDialogOutcome::created({}));
  }));
  const std::vector<BatchJob> jobs = host.app_state()->batch_upscale_service().list_jobs();
  ASSERT_EQ(jobs.size(), 2U);
  EXPECT_EQ(jobs[0].comic_name, "Piece one");
  EXPECT_EQ(jobs[0].output_dir, out.string() + "/Piece one (2x)");
  EXPECT_EQ(jobs[1].output_dir, out.string() + "/Remote Vol (2x)");
  for (const BatchJob& job : jobs) EXPECT_EQ(job.strategy, 3);
  ASSERT_FALSE(owner.seen().empty());
  for (const std::string& text : owner.seen()) {
    EXPECT_FALSE(holds_password(text)) << text;
  }
  for (const std::string& line : capture.lines()) {
    EXPECT_FALSE(holds_password(line)) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Themes, BatchDialogOnHost, ::testing::Values("dark", "light"));

TEST(BatchDialogInChinese, BothStepsReadInTheUiLanguage) {
  PageHostOptions options;
  options.window_size = {900, 700};
  options.settings = [](persistence::settings::Settings& settings) {
    settings.ui.theme = "dark";
    settings.ui.language = "zh-CN";
  };
  DialogOwnerHost owner(std::move(options));
  PageHost& host = owner.host();
  owner.add_library();
  ASSERT_TRUE(host.run([&] {
    owner.open();
    ASSERT_TRUE(owner.shows("已选择 0 本漫画"));
    EXPECT_TRUE(host.find(ItemKind::kTextField, "搜索漫画").has_value());
    ASSERT_TRUE(owner.click(ItemKind::kCheckbox, "Piece one \u00B7 Shelf"));
    EXPECT_TRUE(owner.shows("已选择 1 本漫画"));
    host.screenshot("batch-dialog-step1-zh-CN");
    ASSERT_TRUE(owner.click(ItemKind::kActionButton, "下一步"));
    ASSERT_TRUE(owner.click(ItemKind::kCheckbox, "保存到自定义目录"));
    EXPECT_TRUE(host.find(ItemKind::kTextField, "存放目录").has_value());
    EXPECT_TRUE(host.find(ItemKind::kActionButton, "新建任务").has_value());
    host.screenshot("batch-dialog-step2-zh-CN");
  }));
}

}  // namespace
}  // namespace tolvane::ui::library::batch
