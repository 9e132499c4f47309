// The batch job dialog over a real library file with local, single and SMB sources and the real
// batch service: its choices, search, selection, the output rules and the creation of jobs, and
// what its frames draw (headless frames with the item log).

#include "ui/library/batch/batch_dialog.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/testing/app_state_test_home.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/runtime/runtime.hpp"
#include "ui/library/batch/batch_dialog_view.hpp"
#include "ui/testing/widget_frames.hpp"
#include "ui/widgets/item_log.hpp"

namespace tolvane::ui::library::batch {
namespace {

namespace fs = std::filesystem;
using core::services::BatchJobChoice;
using domain::entities::BatchInputKind;
using domain::entities::BatchJob;
using domain::entities::Comic;
using domain::entities::Source;
using domain::entities::SourceType;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using widgets::ItemKind;

constexpr std::string_view kSentinel = "S3ntinel-pw";
// The same as a location carries it.
constexpr std::string_view kEncodedSentinel = "S3ntinel%2Dpw";

bool holds_password(std::string_view text) {
  return text.find(kSentinel) != std::string_view::npos ||
         text.find(kEncodedSentinel) != std::string_view::npos;
}

// `text` without blanks and line breaks: what wrapping text over lines cannot change.
std::string squeezed(std::string_view text) {
  std::string kept;
  for (const char c : text) {
    if (c != ' ' && c != '\n') kept += c;
  }
  return kept;
}

// What the frame painted in `colour`, in order, squeezed.
std::string painted_in(const widgets::ItemLog& log, theme::Color32 colour) {
  std::string painted;
  for (const widgets::LoggedText& text : log.texts) {
    if (text.colour == colour) painted += squeezed(text.text);
  }
  return painted;
}

// A user whose library holds a local folder source, a single-file source and an SMB share.
class BatchDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shelf_ = add_source("Shelf", (home_.home() / "shelf").string(), SourceType::Local);
    book_source_ = add_source("One-shots", (home_.home() / "Book.cbz").string(), SourceType::Single);
    Source nas = Source::create("NAS", "smb://127.0.0.1/share/");
    nas.source_type = SourceType::Smb;
    nas.username = "reader";
    nas.password = std::string(kSentinel);
    ASSERT_TRUE(app_->source_service()->source_repo().add(nas).has_value());
    fs::create_directories(home_.home() / "shelf");
    piece_one_ = add_comic(shelf_, "Piece one", "Piece one");
    ecole_ = add_comic(shelf_, "Une école", "Une école");
    sofia_ = add_comic(shelf_, "Σοφία", "Σοφία");
    book_ = add_comic(book_source_, "", "Book");
    remote_ = add_comic(nas, "Remote Vol", "Remote Vol");
    // A comic whose source went away is not offered.
    add_comic(Source::create("gone", "/srv/gone"), "Lost", "Lost");
  }

  Source add_source(std::string name, std::string path, SourceType type) {
    Source source = Source::create(std::move(name), std::move(path));
    source.source_type = type;
    EXPECT_TRUE(app_->source_service()->source_repo().add(source).has_value());
    return source;
  }
  Comic add_comic(const Source& source, std::string relative_path, std::string name) {
    Comic comic = Comic::create(source.id, std::move(relative_path), std::move(name));
    EXPECT_TRUE(app_->comic_repo().insert_many({comic}).has_value());
    return comic;
  }

  BatchUpscaleDialog open() { return BatchUpscaleDialog::create(*app_); }
  const core::services::BatchUpscaleService& service() { return app_->batch_upscale_service(); }
  std::vector<std::string> listed_names(BatchUpscaleDialog& dialog) {
    std::vector<std::string> names;
    for (const std::size_t i : listed_choices(dialog)) names.push_back(dialog.choices[i].comic_name);
    return names;
  }
  std::string local_input(const Comic& comic) {
    return (home_.home() / "shelf" / comic.relative_path).string();
  }

  // Frames of the dialog on a context of its own; the items and texts of the last one.
  widgets::ItemLog draw(BatchUpscaleDialog& dialog, BatchDialogOutcome* outcome = nullptr) {
    const BatchDialogContext context{service(), {}, nullptr, nullptr};
    for (int i = 0; i < 2; ++i) {
      gui_.log.clear();
      gui_.frames.frame([&] {
        const BatchDialogOutcome drawn = show_batch_upscale_dialog(dialog, context, palette_);
        if (outcome != nullptr) *outcome = drawn;
      });
    }
    return gui_.log;
  }
  static const widgets::LoggedItem* item(const widgets::ItemLog& log, ItemKind kind,
                                         std::string_view text) {
    return log.find(kind, text);
  }

  core::testing::AppStateTestHome home_;
  std::shared_ptr<core::state::AppState> app_ = home_.app_state();
  Source shelf_, book_source_;
  Comic piece_one_, ecole_, sofia_, book_, remote_;
  const theme::ThemePalette& palette_ = theme::kDarkPalette;
  testing::WidgetFrames gui_{theme::kDarkPalette, {900, 700}};
};

TEST_F(BatchDialogTest, OffersEveryComicWhoseSourceExistsByNameWithItsLocationAndKind) {
  const BatchUpscaleDialog dialog = open();
  ASSERT_EQ(dialog.choices.size(), 5U);
  EXPECT_EQ(dialog.choices[0],
            (BatchJobChoice{book_.id, "Book", "One-shots", (home_.home() / "Book.cbz").string(),
                            BatchInputKind::Local}));
  EXPECT_EQ(dialog.choices[1].comic_name, "Piece one");
  EXPECT_EQ(dialog.choices[1].location, local_input(piece_one_));
  EXPECT_EQ(dialog.choices[2],
            (BatchJobChoice{remote_.id, "Remote Vol", "NAS",
                            "smb://reader:S3ntinel%2Dpw@127.0.0.1/share/Remote Vol",
                            BatchInputKind::Remote}));
  EXPECT_EQ(dialog.step, BatchDialogStep::kChooseComics);
  EXPECT_THAT(dialog.selected_ids, IsEmpty());
  EXPECT_EQ(dialog.strategy, domain::entities::UpscaleStrategy::Conservative);
  EXPECT_EQ(choice_label(dialog.choices[2]), "Remote Vol \u00B7 NAS \u00B7 Remote");
  EXPECT_EQ(choice_label(dialog.choices[0]), "Book \u00B7 One-shots");
}

TEST_F(BatchDialogTest, SearchListsByComicOrSourceNameInAnyCaseWithoutTrimming) {
  const struct {
    const char* search;
    std::vector<std::string> listed;
  } cases[] = {
      {"", {"Book", "Piece one", "Remote Vol", "Une école", "Σοφία"}},
      {"ONE", {"Book", "Piece one"}},  // the source "One-shots", the comic "Piece one"
      {"ÉCOLE", {"Une école"}},
      {"ΣΟΦΊΑ", {"Σοφία"}},
      {"nas", {"Remote Vol"}},
      {" one", {"Piece one"}},
      {"one ", {}},
      {"zzz", {}},
  };
  BatchUpscaleDialog dialog = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    dialog.search_text = c.search;
    EXPECT_EQ(listed_names(dialog), c.listed);
  }
}

TEST_F(BatchDialogTest, AnEmptyListOrANoMatchSearchDrawsNoRowsAndNextStaysDisabled) {
  core::testing::AppStateTestHome empty_home;
  const auto empty_app = empty_home.app_state();
  BatchUpscaleDialog empty = BatchUpscaleDialog::create(*empty_app);
  EXPECT_THAT(empty.choices, IsEmpty());
  BatchUpscaleDialog no_match = open();
  no_match.search_text = "zzz";
  for (BatchUpscaleDialog* dialog : {&empty, &no_match}) {
    const widgets::ItemLog log = draw(*dialog);
    EXPECT_EQ(std::count_if(log.items.begin(), log.items.end(),
                            [](const auto& i) { return i.kind == ItemKind::kCheckbox; }),
              0);
    ASSERT_NE(item(log, ItemKind::kActionButton, "Next"), nullptr);
    EXPECT_FALSE(item(log, ItemKind::kActionButton, "Next")->enabled);
    EXPECT_NE(log.find_text("0 comics selected"), nullptr);
  }
  no_match.search_text.clear();
  no_match.selected_ids.insert(book_.id);
  EXPECT_TRUE(item(draw(no_match), ItemKind::kActionButton, "Next")->enabled);
}

TEST_F(BatchDialogTest, HiddenComicsStaySelectedCountedAndGetJobs) {
  BatchUpscaleDialog dialog = open();
  dialog.selected_ids = {piece_one_.id, book_.id};
  dialog.search_text = "ÉCOLE";
  const widgets::ItemLog log = draw(dialog);
  EXPECT_NE(log.find_text("2 comics selected"), nullptr);
  EXPECT_NE(item(log, ItemKind::kCheckbox, "Une école \u00B7 Shelf"), nullptr);
  EXPECT_EQ(item(log, ItemKind::kCheckbox, "Piece one \u00B7 Shelf"), nullptr);
  dialog.step = BatchDialogStep::kOptions;
  EXPECT_EQ(create_batch_jobs(dialog, service()), BatchDialogOutcome::created({}));
  std::vector<std::string> jobs;
  for (const BatchJob& job : service().list_jobs()) jobs.push_back(job.comic_name);
  EXPECT_THAT(jobs, ElementsAre("Book", "Piece one"));
}

TEST_F(BatchDialogTest, LocalComicsWithoutACustomFolderGoBesideTheirInput) {
  BatchUpscaleDialog dialog = open();
  dialog.selected_ids = {piece_one_.id, book_.id, sofia_.id};
  dialog.strategy = domain::entities::UpscaleStrategy::Denoise2x;
  dialog.step = BatchDialogStep::kOptions;
  dialog.custom_output_root = "/ignored while the box is off";
  EXPECT_FALSE(custom_folder_in_use(dialog));
  EXPECT_TRUE(can_create(dialog));
  EXPECT_EQ(create_batch_jobs(dialog, service()), BatchDialogOutcome::created({}));
  const std::vector<BatchJob> jobs = service().list_jobs();
  ASSERT_EQ(jobs.size(), 3U);
  EXPECT_EQ(jobs[0].output_dir, (home_.home() / "Book.cbz").string() + " (2x)");
  EXPECT_EQ(jobs[1].output_dir, local_input(piece_one_) + " (2x)");
  EXPECT_EQ(jobs[2].output_dir, local_input(sofia_) + " (2x)");
  for (const BatchJob& job : jobs) {
    EXPECT_EQ(job.input_kind, BatchInputKind::Local);
    EXPECT_EQ(job.strategy, 2);
    EXPECT_EQ(job.status.state, domain::entities::BatchJobState::Pending);
  }
  EXPECT_EQ(jobs[1].input, local_input(piece_one_));
}

TEST_F(BatchDialogTest, ARemoteComicHidesTheCheckboxAndNeedsAFolderTyped) {
  BatchUpscaleDialog dialog = open();
  dialog.selected_ids = {piece_one_.id};
  dialog.step = BatchDialogStep::kOptions;
  widgets::ItemLog log = draw(dialog);
  ASSERT_NE(item(log, ItemKind::kCheckbox, "Save to a custom folder"), nullptr);
  EXPECT_EQ(item(log, ItemKind::kTextField, "Storage folder"), nullptr);
  EXPECT_TRUE(item(log, ItemKind::kActionButton, "New Job")->enabled);
  dialog.use_custom_output = true;
  log = draw(dialog);
  EXPECT_NE(item(log, ItemKind::kTextField, "Storage folder"), nullptr);
  EXPECT_FALSE(item(log, ItemKind::kActionButton, "New Job")->enabled) << "on, but empty";
  EXPECT_EQ(log.find_text("Remote comics require a storage folder."), nullptr);

  dialog.use_custom_output = false;
  dialog.selected_ids.insert(remote_.id);
  log = draw(dialog);
  EXPECT_EQ(item(log, ItemKind::kCheckbox, "Save to a custom folder"), nullptr);
  EXPECT_NE(item(log, ItemKind::kTextField, "Storage folder"), nullptr);
  const widgets::LoggedText* warning = log.find_text("Remote comics require a storage folder.");
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(warning->colour, palette_.warning);
  EXPECT_FALSE(item(log, ItemKind::kActionButton, "New Job")->enabled);

  dialog.custom_output_root = "   ";
  log = draw(dialog);
  EXPECT_EQ(log.find_text("Remote comics require a storage folder."), nullptr);
  EXPECT_TRUE(item(log, ItemKind::kActionButton, "New Job")->enabled) << "blanks count";
}

TEST_F(BatchDialogTest, TheCheckboxKeepsItsStateAcrossARemoteSelection) {
  BatchUpscaleDialog dialog = open();
  dialog.selected_ids = {piece_one_.id};
  dialog.step = BatchDialogStep::kOptions;
  dialog.use_custom_output = true;
  dialog.custom_output_root = (home_.home() / "out").string();
  dialog.selected_ids.insert(remote_.id);
  EXPECT_TRUE(remote_selected(dialog));
  EXPECT_EQ(item(draw(dialog), ItemKind::kCheckbox, "Save to a custom folder"), nullptr);
  dialog.selected_ids.erase(remote_.id);
  EXPECT_NE(item(draw(dialog), ItemKind::kCheckbox, "Save to a custom folder"), nullptr);
  EXPECT_TRUE(dialog.use_custom_output);
  EXPECT_EQ(dialog.custom_output_root, (home_.home() / "out").string());
}

TEST_F(BatchDialogTest, ARemoteComicGoesUnderTheFolderAndKeepsItsLocationAsInput) {
  BatchUpscaleDialog dialog = open();
  dialog.selected_ids = {remote_.id};
  dialog.custom_output_root = (home_.home() / "out").string();
  EXPECT_EQ(create_batch_jobs(dialog, service()), BatchDialogOutcome::created({}));
  const std::vector<BatchJob> jobs = service().list_jobs();
  ASSERT_EQ(jobs.size(), 1U);
  EXPECT_EQ(jobs[0].output_dir, (home_.home() / "out").string() + "/Remote Vol (2x)");
  EXPECT_EQ(jobs[0].input, "smb://reader:S3ntinel%2Dpw@127.0.0.1/share/Remote Vol");
  EXPECT_EQ(jobs[0].input_kind, BatchInputKind::Remote);
}

TEST_F(BatchDialogTest, PartialFailuresCloseWithTheirLinesAndTotalFailureStaysInRed) {
  // An output path that is a regular file cannot take a job.
  std::ofstream(local_input(piece_one_) + " (2x)") << "x";
  std::ofstream(local_input(sofia_) + " (2x)") << "x";
  const std::string not_a_folder = " exists but is not a directory";
  BatchUpscaleDialog dialog = open();
  dialog.selected_ids = {piece_one_.id, ecole_.id, sofia_.id};
  dialog.step = BatchDialogStep::kOptions;
  EXPECT_EQ(create_batch_jobs(dialog, service()),
            BatchDialogOutcome::created(
                {"Piece one: output directory not writable: " + local_input(piece_one_) + " (2x)" +
                     not_a_folder,
                 "Σοφία: output directory not writable: " + local_input(sofia_) + " (2x)" +
                     not_a_folder}));
  ASSERT_EQ(service().list_jobs().size(), 1U);
  EXPECT_EQ(service().list_jobs()[0].comic_name, "Une école");
  EXPECT_EQ(dialog.error_text, std::nullopt);

  BatchUpscaleDialog failing = open();
  failing.selected_ids = {piece_one_.id, sofia_.id};
  failing.step = BatchDialogStep::kOptions;
  BatchDialogOutcome outcome;
  // The click on create, as a frame takes it.
  EXPECT_EQ(create_batch_jobs(failing, service()), BatchDialogOutcome::open());
  EXPECT_EQ(failing.step, BatchDialogStep::kOptions);
  const std::string first =
      "Piece one: output directory not writable: " + local_input(piece_one_) + " (2x)" + not_a_folder;
  const std::string second =
      "Σοφία: output directory not writable: " + local_input(sofia_) + " (2x)" + not_a_folder;
  EXPECT_EQ(failing.error_text, first + "\n" + second);
  for (const BatchDialogStep step : {BatchDialogStep::kOptions, BatchDialogStep::kChooseComics}) {
    failing.step = step;
    const widgets::ItemLog log = draw(failing, &outcome);
    EXPECT_EQ(outcome, BatchDialogOutcome::open());
    EXPECT_EQ(painted_in(log, palette_.danger), squeezed(first + second))
        << static_cast<int>(step);
  }
  EXPECT_EQ(service().list_jobs().size(), 1U);
}

TEST_F(BatchDialogTest, AFolderThatIsNotAbsoluteFailsEveryComicAndMakesNoJob) {
  for (const char* root : {"   ", "out", "./out"}) {
    SCOPED_TRACE(root);
    BatchUpscaleDialog dialog = open();
    dialog.selected_ids = {book_.id, remote_.id};
    dialog.step = BatchDialogStep::kOptions;
    dialog.custom_output_root = root;
    EXPECT_TRUE(can_create(dialog));
    EXPECT_EQ(create_batch_jobs(dialog, service()), BatchDialogOutcome::open());
    EXPECT_EQ(dialog.error_text,
              "Book: output folder must be an absolute path\n"
              "Remote Vol: output folder must be an absolute path");
  }
  EXPECT_THAT(service().list_jobs(), IsEmpty());
  EXPECT_FALSE(fs::exists(fs::current_path() / "out"));
}

TEST_F(BatchDialogTest, TheScriptedPickerSetsTheFolderAndACancelledOneChangesNothing) {
  auto runtime = platform::runtime::Runtime::create().value();
  const auto pick = blocking_folder_picker(app_->file_dialogs(), runtime);
  BatchUpscaleDialog dialog = open();
  dialog.custom_output_root = "/typed";
  home_.dialogs()->answer_folder(fs::path(home_.home() / "picked"));
  apply_folder_choice(dialog, pick());
  EXPECT_EQ(dialog.custom_output_root, (home_.home() / "picked").string());
  apply_folder_choice(dialog, pick());  // nothing scripted: cancelled
  EXPECT_EQ(dialog.custom_output_root, (home_.home() / "picked").string());
  platform::logging::LogCapture capture("warn");
  home_.dialogs()->answer_folder(std::unexpected(std::string("no display")));
  apply_folder_choice(dialog, pick());
  EXPECT_EQ(dialog.custom_output_root, (home_.home() / "picked").string());
  EXPECT_TRUE(capture.contains("no display"));
  EXPECT_EQ(home_.dialogs()->folder_requests(), 3U);
  EXPECT_FALSE(blocking_folder_picker(nullptr, runtime)().has_value());
}

TEST_F(BatchDialogTest, TheRemotePasswordIsInNoDrawnTextFailureOrLogLine) {
  platform::logging::LogCapture capture;
  std::vector<std::string> seen;
  BatchUpscaleDialog dialog = open();
  dialog.selected_ids = {remote_.id, book_.id};
  for (const BatchDialogStep step : {BatchDialogStep::kChooseComics, BatchDialogStep::kOptions}) {
    dialog.step = step;
    for (const std::string& text : draw(dialog).painted_texts()) seen.push_back(text);
  }
  dialog.custom_output_root = "relative";
  (void)create_batch_jobs(dialog, service());
  seen.push_back(dialog.error_text.value_or(""));
  fs::create_directories(home_.home() / "out");
  std::ofstream((home_.home() / "out" / "Remote Vol (2x)").string()) << "x";
  dialog.custom_output_root = (home_.home() / "out").string();
  const BatchDialogOutcome outcome = create_batch_jobs(dialog, service());
  ASSERT_EQ(outcome.failures.size(), 1U);
  seen.insert(seen.end(), outcome.failures.begin(), outcome.failures.end());
  ASSERT_EQ(service().list_jobs().size(), 1U);
  for (const std::string& line : capture.lines()) seen.push_back(line);
  ASSERT_FALSE(seen.empty());
  for (const std::string& text : seen) EXPECT_FALSE(holds_password(text)) << text;
}

}  // namespace
}  // namespace tolvane::ui::library::batch
