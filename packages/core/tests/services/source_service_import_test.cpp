// Import of dropped and picked paths over a real library database file, real folders of JPEG
// pages and CBZ files made by zip, read through the real registry; an encrypted CBZ unlocked
// through the real password service with scripted prompts; a failing scan made by a trigger.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/services/import_outcome.hpp"
#include "core/services/source_service.hpp"
#include "core/testing/scripted_prompt_handler.hpp"
#include "core/testing/source_service_fixture.hpp"
#include "domain/vfs/io_error.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/text/utf8.hpp"

namespace tolvane::core::services {
namespace {

namespace fs = std::filesystem;
using domain::entities::Comic;
using domain::entities::Source;
using domain::entities::SourceType;
using persistence::testing::exec;
using persistence::testing::scalar;
using platform::logging::LogCapture;
using testing::copy_page;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kComicFixtures;
using testing::write_file;
using testing::zip_folder;

constexpr const char* kLockedPassword = "open sesame";

// "added", "existing", or the rejection's code and text.
std::string describe(const ImportItemResult& result) {
  if (std::holds_alternative<ImportAdded>(result)) return "added";
  if (std::holds_alternative<ImportExisting>(result)) return "existing";
  const ImportRejection& rejected = std::get<ImportRejection>(result);
  std::string text(import_rejection_code(rejected.kind));
  if (!rejected.error.empty()) text += ": " + rejected.error;
  return text;
}

const Comic& comic_of(const ImportItemResult& result) {
  if (const auto* added = std::get_if<ImportAdded>(&result)) return added->comic;
  return std::get<ImportExisting>(result).comic;
}

std::string no_such_file() {
  return domain::vfs::IoError::from_errno(ENOENT).message;
}

class ImportTest : public testing::SourceServiceFixture {
 protected:
  ImportItemResult import(const fs::path& path) {
    return run(service_->import_path(path.string(), std::nullopt));
  }

  // A folder of JPEG pages in two chapter folders.
  fs::path chapters(const std::string& name) {
    copy_page(files_ / name / "Chapter 1" / "001.jpg");
    copy_page(files_ / name / "Chapter 2" / "001.jpg");
    return files_ / name;
  }

  // A CBZ of three JPEG pages, made by zip.
  fs::path cbz(const std::string& name) {
    const fs::path pages = dir_.path() / ("pages of " + name);
    for (const char* page : {"001.jpg", "002.jpg", "003.jpg"}) copy_page(pages / page);
    zip_folder(pages, files_ / name);
    return files_ / name;
  }

  struct Sent {
    std::vector<ImportOutcome> outcomes;
    int repaints = 0;
  };

  // Runs one import task and takes every message it sent.
  Sent run_task(const std::function<platform::runtime::Task<void>(ImportOutcomeSender,
                                                                  std::function<void()>)>& task) {
    auto [sender, receiver] = platform::runtime::make_channel<ImportOutcome>();
    Sent sent;
    run(task(std::move(sender), [&sent] { ++sent.repaints; }));
    while (auto outcome = receiver.try_recv()) sent.outcomes.push_back(std::move(*outcome));
    return sent;
  }
};

TEST(ImportOutcomeTest, CountsResultsAndListsEachCodeOnceInFirstOrder) {
  const Comic comic = Comic::create("source", "", "Book");
  const ImportRejection unrecognized{ImportRejectionKind::Unrecognized, {}};
  const ImportRejection unreadable{ImportRejectionKind::PathUnreadable, "gone"};
  const ImportOutcome outcome = collect_import_outcome(
      {unrecognized, ImportAdded{comic}, unreadable, ImportExisting{comic}, unrecognized});
  EXPECT_EQ(outcome.added, 1u);
  EXPECT_EQ(outcome.existing, 1u);
  EXPECT_THAT(outcome.failures, ElementsAre(unrecognized, unreadable, unrecognized));
  EXPECT_THAT(import_failure_codes(outcome), ElementsAre("unrecognized", "unreadable"));

  EXPECT_EQ(import_rejection_log_form(unreadable), "PathUnreadable(gone)");
  EXPECT_EQ(import_rejection_log_form({ImportRejectionKind::Storage, "full"}), "Storage(full)");
  EXPECT_EQ(import_rejection_log_form({ImportRejectionKind::IsSource, {}}), "IsSource");
  EXPECT_EQ(import_rejection_code(ImportRejectionKind::IsSource), "is_source");
  EXPECT_EQ(import_rejection_code(ImportRejectionKind::Storage), "storage");
}

TEST_F(ImportTest, EachPathIsAddedFoundOrRefusedWithItsReason) {
  const fs::path book = cbz("Book.cbz");
  write_file(dir_.path() / "text" / "readme.txt", "no pages");
  zip_folder(dir_.path() / "text", files_ / "Empty.cbz");
  copy_page(files_ / "page.jpg");
  copy_page(files_ / "Library" / "cover.jpg");
  fs::create_directories(files_ / "Library" / "a" / "b");
  fs::copy_file(book, files_ / "Library" / "a" / "b" / "deep.zip");
  fs::create_directories(files_ / "Notes");
  write_file(files_ / "Notes" / "todo.txt", "x");

  const struct {
    fs::path path;
    std::string result;
  } cases[] = {
      {book, "added"},
      {book, "existing"},
      {files_ / "." / "Book.cbz", "existing"},
      {chapters("Chapters"), "added"},
      {files_ / "Empty.cbz", "unrecognized"},
      {files_ / "page.jpg", "unrecognized"},
      {files_ / "Library", "is_source"},
      {files_ / "Notes", "unrecognized"},
      {files_ / "Vanished.cbz", "unreadable: " + no_such_file()},
  };
  LogCapture capture("warn");
  for (const auto& item : cases) EXPECT_EQ(describe(import(item.path)), item.result) << item.path;

  // One single source per added path, named after it, stamped, holding its one comic.
  const std::vector<Source> stored = sources_.get_all();
  ASSERT_EQ(stored.size(), 2u);
  for (const Source& source : stored) {
    EXPECT_EQ(source.source_type, SourceType::Single);
    EXPECT_TRUE(source.last_scan_time.has_value());
    const std::vector<Comic> held = comics_.get_by_source(source.id);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held.front().relative_path, "");
    EXPECT_TRUE(held.front().thumbnail_path && fs::exists(*held.front().thumbnail_path));
  }
  EXPECT_EQ(stored[0].name, "Book");
  EXPECT_EQ(stored[0].path, book.string());
  EXPECT_EQ(stored[1].name, "Chapters");

  EXPECT_EQ(capture.count("WARN tolvane_core::services::source_service: Failed to import "), 5u);
  EXPECT_TRUE(capture.contains("Failed to import " + (files_ / "Library").string() + ": IsSource"));
  EXPECT_TRUE(capture.contains("Failed to import " + (files_ / "Vanished.cbz").string() +
                               ": PathUnreadable(" + no_such_file() + ")"));
}

TEST_F(ImportTest, AMixedDropCountsEachResultAndListsEachCodeOnce) {
  const fs::path book = cbz("Book.cbz");
  ASSERT_EQ(describe(import(book)), "added");
  const fs::path folder = chapters("Chapters");
  const Sent sent = run_task([&](ImportOutcomeSender outcomes, std::function<void()> repaint) {
    return import_dropped_task(service_,
                               {folder.string(), (files_ / "gone-1").string(), book.string(),
                                (files_ / "gone-2").string()},
                               std::move(outcomes), std::move(repaint));
  });
  ASSERT_EQ(sent.outcomes.size(), 1u);
  EXPECT_EQ(sent.repaints, 1);
  const ImportOutcome& outcome = sent.outcomes.front();
  EXPECT_EQ(outcome.added, 1u);
  EXPECT_EQ(outcome.existing, 1u);
  const ImportRejection gone{ImportRejectionKind::PathUnreadable, no_such_file()};
  EXPECT_THAT(outcome.failures, ElementsAre(gone, gone));
  EXPECT_THAT(import_failure_codes(outcome), ElementsAre("unreadable"));

  // The same comic dropped twice in one drop: added, then found.
  const fs::path other = cbz("Other.cbz");
  const Sent twice = run_task([&](ImportOutcomeSender outcomes, std::function<void()> repaint) {
    return import_dropped_task(service_, {other.string(), other.string()}, std::move(outcomes),
                               std::move(repaint));
  });
  ASSERT_EQ(twice.outcomes.size(), 1u);
  EXPECT_EQ(twice.outcomes.front().added, 1u);
  EXPECT_EQ(twice.outcomes.front().existing, 1u);
  EXPECT_EQ(count("sources"), "3");
  EXPECT_EQ(count("comics"), "3");
}

TEST_F(ImportTest, APathWhoseSourceLostItsComicCannotBeStoredAgain) {
  const fs::path book = cbz("Book.cbz");
  const ImportItemResult first = import(book);
  ASSERT_EQ(describe(first), "added");
  ASSERT_TRUE(comics_.delete_comic(comic_of(first).id));

  EXPECT_EQ(describe(import(book)),
            "storage: Failed to add source: UNIQUE constraint failed: sources.path");
  EXPECT_EQ(count("sources"), "1");
  EXPECT_EQ(count("comics"), "0");
}

TEST_F(ImportTest, LinksLoopsAndNamesThatAreNotText) {
  // A loop back to the comic's own folder inside it ends.
  const fs::path loop = chapters("Loop");
  fs::create_directory_symlink("..", loop / "Chapter 1" / "back");
  EXPECT_EQ(describe(import(loop)), "added");

  // A folder and a link to it are one comic.
  const fs::path folder = chapters("Folder");
  fs::create_directory_symlink(folder, files_ / "Link");
  EXPECT_EQ(describe(import(folder)), "added");
  const ImportItemResult linked = import(files_ / "Link");
  ASSERT_EQ(describe(linked), "existing");
  EXPECT_EQ(sources_.get_by_id(comic_of(linked).source_id)->path, folder.string());
  ASSERT_EQ(count("sources"), "2");

  // A name that is not UTF-8 is stored as it is shown, and read under that name.
  fs::rename(cbz("Book.cbz"), files_ / "Book\xff.cbz");
  fs::rename(chapters("Pages"), files_ / "Pages\xfe");
  LogCapture capture("warn");
  for (const fs::path& path : {files_ / "Book\xff.cbz", files_ / "Pages\xfe"}) {
    const ImportItemResult imported = import(path);
    ASSERT_EQ(describe(imported), "added") << path;
    const Comic& comic = comic_of(imported);
    const std::string stored = sources_.get_by_id(comic.source_id)->path;
    EXPECT_TRUE(platform::text::is_valid_utf8(stored)) << stored;
    EXPECT_EQ(stored, platform::text::to_utf8_lossy(path.string()));
    EXPECT_TRUE(comics_.get_by_id(comic.id)->thumbnail_path.has_value()) << path;
  }
  // Unless another name is shown alike: then it names no one file, and nothing is stored.
  fs::copy_file(files_ / "Book\xff.cbz", files_ / "Other\xfd.cbz");
  fs::copy_file(files_ / "Book\xff.cbz", files_ / "Other\xfc.cbz");
  const std::string before = count("sources");
  EXPECT_THAT(describe(import(files_ / "Other\xfc.cbz")), ::testing::StartsWith("unreadable: "));
  EXPECT_EQ(count("sources"), before);
  for (const std::string& line : capture.lines()) {
    EXPECT_TRUE(platform::text::is_valid_utf8(line)) << line;
  }
}

TEST_F(ImportTest, AnEncryptedBookIsAddedWhetherItsPasswordIsGivenOrDeclined) {
  fs::create_directories(files_);
  fs::copy_file(kComicFixtures / "locked" / "encrypted.cbz", files_ / "Given.cbz");
  fs::copy_file(kComicFixtures / "locked" / "encrypted.cbz", files_ / "Declined.cbz");
  auto prompts =
      std::make_shared<testing::ScriptedPromptHandler>(std::vector<std::optional<PasswordAnswer>>{
          std::nullopt, PasswordAnswer{kLockedPassword, false}});
  passwords_->register_prompt_handler("library", prompts);

  // Declined first: a password typed once opens every archive it fits while the program runs.
  const ImportItemResult declined = import(files_ / "Declined.cbz");
  const ImportItemResult given = import(files_ / "Given.cbz");
  ASSERT_EQ(describe(given), "added");
  ASSERT_EQ(describe(declined), "added");
  const auto asked = prompts->asked();
  ASSERT_EQ(asked.size(), 2u);
  for (const auto& prompt : asked) EXPECT_EQ(prompt.context, "library");
  // Only the unlocked one has its cover; the other waits for its next scan.
  EXPECT_TRUE(comics_.get_by_id(comic_of(given).id)->thumbnail_path.has_value());
  EXPECT_FALSE(comics_.get_by_id(comic_of(declined).id)->thumbnail_path.has_value());
}

TEST_F(ImportTest, ThePickerImportsItsFilesAndACancelSendsAnEmptyOutcome) {
  const Sent cancelled = run_task([&](ImportOutcomeSender outcomes, std::function<void()> repaint) {
    return import_picker_task(service_, std::move(outcomes), std::move(repaint));
  });
  ASSERT_EQ(cancelled.outcomes.size(), 1u);
  EXPECT_EQ(cancelled.outcomes.front(), ImportOutcome{});
  EXPECT_EQ(cancelled.repaints, 1);
  EXPECT_EQ(dialogs_->files_requests(), 1u);

  dialogs_->answer_files(std::vector<fs::path>{cbz("Book.cbz"), files_ / "Missing.cbz"});
  const Sent picked = run_task([&](ImportOutcomeSender outcomes, std::function<void()> repaint) {
    return import_picker_task(service_, std::move(outcomes), std::move(repaint));
  });
  ASSERT_EQ(picked.outcomes.size(), 1u);
  EXPECT_EQ(picked.outcomes.front().added, 1u);
  EXPECT_THAT(import_failure_codes(picked.outcomes.front()), ElementsAre("unreadable"));
  EXPECT_EQ(picked.repaints, 1);

  // A picker that cannot be shown imports nothing, and says so once.
  dialogs_->answer_files(std::unexpected(std::string("cannot open display :9")));
  LogCapture capture("warn");
  const Sent failed = run_task([&](ImportOutcomeSender outcomes, std::function<void()> repaint) {
    return import_picker_task(service_, std::move(outcomes), std::move(repaint));
  });
  ASSERT_EQ(failed.outcomes.size(), 1u);
  EXPECT_EQ(failed.outcomes.front(), ImportOutcome{});
  EXPECT_TRUE(capture.contains("Failed to open the import dialog: cannot open display :9"));
}

TEST_F(ImportTest, AFailingScanLeavesNoSourceBehind) {
  const fs::path book = cbz("Book.cbz");
  exec(db_,
       "CREATE TRIGGER full BEFORE INSERT ON comics BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  LogCapture capture("warn");
  EXPECT_EQ(describe(import(book)), "unrecognized");
  EXPECT_TRUE(capture.contains("WARN tolvane_core::services::source_service: Import of " +
                               book.string() + " failed during scan: Failed to insert: disk full"))
      << ::testing::PrintToString(capture.lines());
  EXPECT_TRUE(capture.contains("Failed to import " + book.string() + ": Unrecognized"));
  EXPECT_EQ(count("sources"), "0");
  EXPECT_EQ(count("comics"), "0");
}

TEST_F(ImportTest, TwoImportsOfOneNewPathAtOnceStoreItOnce) {
  for (int round = 0; round < 4; ++round) {
    const fs::path book = cbz("Book " + std::to_string(round) + ".cbz");
    auto both = [this,
                 path = book.string()]() -> platform::runtime::Task<std::vector<std::string>> {
      auto& runtime = *platform::runtime::Runtime::current();
      auto first = runtime.spawn(service_->import_path(path, std::nullopt));
      auto second = runtime.spawn(service_->import_path(path, std::nullopt));
      auto a = co_await first.join();
      auto b = co_await second.join();
      if (!a || !b) throw std::runtime_error("an import task failed");
      co_return std::vector<std::string>{describe(*a), describe(*b)};
    };
    std::vector<std::string> results = run(both());
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results[0], "added") << round;
    EXPECT_THAT(results[1], ::testing::AnyOf("existing", ::testing::StartsWith("storage: ")))
        << round;
    EXPECT_EQ(scalar(db_, "SELECT count(*) FROM sources WHERE path = ?", book.string()), "1");
    EXPECT_EQ(scalar(db_,
                     "SELECT count(*) FROM comics JOIN sources ON sources.id = source_id "
                     "WHERE sources.path = ?",
                     book.string()),
              "1");
  }
}

}  // namespace
}  // namespace tolvane::core::services
