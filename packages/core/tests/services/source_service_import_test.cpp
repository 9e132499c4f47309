// Import of dropped and picked paths over a real library database file, real folders of JPEG
// pages and CBZ files made by zip, read through the real registry; an encrypted CBZ unlocked
// through the real password service with scripted prompts; a failing scan made by a trigger;
// folders the user may not read, by their mode or refused by the local provider in a wrapper.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/services/comic_location.hpp"
#include "core/services/import_outcome.hpp"
#include "core/services/source_service.hpp"
#include "core/testing/scripted_prompt_handler.hpp"
#include "core/testing/source_service_fixture.hpp"
#include "domain/vfs/io_error.hpp"
#include "domain/vfs/natural_order.hpp"
#include "infrastructure/vfs/local_provider.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/text/path_text.hpp"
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

// The real local provider, except that listing one of the `refused` folders fails as a folder
// the user may not read does.
class RefusingLocalProvider final : public domain::vfs::VfsProvider {
 public:
  using VfsUri = domain::vfs::VfsUri;
  template <class T>
  using Result = domain::vfs::Task<domain::vfs::VfsResult<T>>;

  explicit RefusingLocalProvider(std::set<std::string> refused) : refused_(std::move(refused)) {}

  std::string_view scheme() const override { return real_.scheme(); }
  bool preserves_order() const override { return real_.preserves_order(); }
  bool can_handle(const VfsUri& uri) const override { return real_.can_handle(uri); }
  Result<std::vector<VfsUri>> list(VfsUri uri) const override {
    if (refused_.contains(uri.path)) co_return refusal(uri);
    co_return co_await real_.list(std::move(uri));
  }
  Result<std::vector<std::pair<VfsUri, domain::vfs::VfsMetadata>>> list_with_metadata(
      VfsUri uri) const override {
    if (refused_.contains(uri.path)) co_return refusal(uri);
    co_return co_await real_.list_with_metadata(std::move(uri));
  }
  Result<domain::vfs::VfsMetadata> metadata(VfsUri uri) const override {
    return real_.metadata(std::move(uri));
  }
  Result<domain::vfs::VfsFile> open(VfsUri uri) const override {
    return real_.open(std::move(uri));
  }
  Result<std::vector<std::uint8_t>> read_header(VfsUri uri, std::size_t max_bytes) const override {
    return real_.read_header(std::move(uri), max_bytes);
  }

 private:
  static std::unexpected<domain::vfs::VfsError> refusal(const VfsUri& uri) {
    return std::unexpected(domain::vfs::VfsError::permission_denied(uri.to_string()));
  }

  infrastructure::vfs::LocalProvider real_;
  std::set<std::string> refused_;
};

class ImportTest : public testing::SourceServiceFixture {
 protected:
  ImportItemResult import(const fs::path& path) {
    return run(service_->import_path(path, std::nullopt));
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

  // The bytes of every page of the comic at `uri` (a folder or a container), in name order,
  // listed and read through the registry; empty when the listing fails.
  platform::runtime::Task<std::vector<std::vector<std::uint8_t>>> read_pages(
      domain::vfs::VfsUri uri) {
    std::vector<std::vector<std::uint8_t>> pages;
    auto listed = co_await registry_->list(domain::vfs::container_root_uri(uri));
    if (!listed) co_return pages;
    std::erase_if(*listed, [](const domain::vfs::VfsUri& entry) { return !entry.is_image(); });
    domain::vfs::sort_by_file_name(*listed);
    for (domain::vfs::VfsUri& entry : *listed) {
      auto file = co_await registry_->open(std::move(entry));
      if (!file) co_return pages;
      auto bytes = co_await domain::vfs::VfsFile::read_all(std::move(*file));
      if (!bytes) co_return pages;
      pages.push_back(std::move(*bytes));
    }
    co_return pages;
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

  // A name that is not UTF-8 is stored as the text that gives its bytes back, shown with U+FFFD,
  // and read under it; two names shown alike are two comics.
  fs::rename(cbz("Book.cbz"), files_ / "Book\xff.cbz");
  fs::rename(chapters("Pages"), files_ / "Pages\xfe");
  fs::copy_file(files_ / "Book\xff.cbz", files_ / "Other\xfd.cbz");
  fs::copy_file(files_ / "Book\xff.cbz", files_ / "Other\xfc.cbz");
  LogCapture capture("warn");
  for (const fs::path& path : {files_ / "Book\xff.cbz", files_ / "Pages\xfe",
                               files_ / "Other\xfd.cbz", files_ / "Other\xfc.cbz"}) {
    const ImportItemResult imported = import(path);
    ASSERT_EQ(describe(imported), "added") << path;
    const Comic& comic = comic_of(imported);
    const std::string stored = sources_.get_by_id(comic.source_id)->path;
    EXPECT_TRUE(platform::text::is_valid_utf8(stored)) << stored;
    EXPECT_EQ(platform::text::system_path(stored), path);
    EXPECT_EQ(comic.name, platform::text::to_utf8_lossy(path.stem().string()));
    EXPECT_TRUE(comics_.get_by_id(comic.id)->thumbnail_path.has_value()) << path;
  }
  for (const std::string& line : capture.lines()) {
    EXPECT_TRUE(platform::text::is_valid_utf8(line)) << line;
  }
}

// How a folder becomes one the user may not read: by its mode (which does not stop root), or by
// the local provider refusing to list it.
enum class Unreadable : std::uint8_t { kByMode, kByProvider };

class UnreadableFolderTest : public ImportTest, public ::testing::WithParamInterface<Unreadable> {
 protected:
  void TearDown() override {
    for (const fs::path& folder : by_mode_) fs::permissions(folder, fs::perms::owner_all);
    ImportTest::TearDown();
  }

  void make_unreadable(const std::vector<fs::path>& folders) {
    if (GetParam() == Unreadable::kByMode) {
      for (const fs::path& folder : folders) {
        fs::permissions(folder, fs::perms::none);
        by_mode_.push_back(folder);
      }
      return;
    }
    std::set<std::string> refused;
    for (const fs::path& folder : folders) refused.insert(folder.string());
    registry_->register_provider(std::make_unique<RefusingLocalProvider>(std::move(refused)));
  }

  std::vector<fs::path> by_mode_;
};

TEST_P(UnreadableFolderTest, ATreeIsJudgedByWhatCanBeRead) {
  if (GetParam() == Unreadable::kByMode && ::geteuid() == 0) {
    GTEST_SKIP() << "a folder's mode does not stop root";
  }
  copy_page(files_ / "Pages" / "001.jpg");
  copy_page(files_ / "Pages" / "002.jpg");
  copy_page(files_ / "Pages" / "lost+found" / "003.jpg");
  copy_page(files_ / "Hidden" / "Private" / "001.jpg");
  fs::create_directories(files_ / "Hidden" / "Notes");
  cbz("Library/Book.cbz");
  copy_page(files_ / "Library" / "Locked" / "001.jpg");
  make_unreadable({files_ / "Pages" / "lost+found", files_ / "Hidden" / "Private",
                   files_ / "Library" / "Locked"});

  const auto denied = [](const fs::path& folder) {
    return "Permission denied: local:" + folder.string();
  };
  const struct {
    fs::path path;
    std::string result;
  } cases[] = {
      {files_ / "Pages", "added"},
      {files_ / "Hidden", "unreadable: " + denied(files_ / "Hidden" / "Private")},
      {files_ / "Library", "is_source"},
  };
  LogCapture capture("warn");
  for (const auto& item : cases) EXPECT_EQ(describe(import(item.path)), item.result) << item.path;

  // The comic is the pages that can be read; the folder left out is named once.
  EXPECT_EQ(capture.count("Import of " + (files_ / "Pages").string() +
                          " leaves out local:" + (files_ / "Pages" / "lost+found").string() + ": " +
                          denied(files_ / "Pages" / "lost+found")),
            1u)
      << ::testing::PrintToString(capture.lines());
  EXPECT_EQ(capture.count("lost+found"), 1u) << ::testing::PrintToString(capture.lines());
  const std::optional<Source> source = sources_.get_by_path((files_ / "Pages").string());
  ASSERT_TRUE(source.has_value());
  const std::vector<Comic> held = comics_.get_by_source(source->id);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_TRUE(held.front().thumbnail_path.has_value());
  EXPECT_EQ(run(read_pages(comic_location_uri(*source, held.front()).value())).size(), 2u);
  EXPECT_EQ(count("sources"), "1");
}

INSTANTIATE_TEST_SUITE_P(Folders, UnreadableFolderTest,
                         ::testing::Values(Unreadable::kByMode, Unreadable::kByProvider),
                         [](const auto& info) {
                           return info.param == Unreadable::kByMode ? "ByMode" : "ByProvider";
                         });

TEST_F(ImportTest, PickedAndDroppedNamesThatAreNotUtf8AreAddedAndRead) {
  // "漫画" as Shift_JIS and as GBK bytes: an old archive's name on a disk that keeps bytes.
  const std::string shift_jis = "\x96\x9f\x89\xe6";
  const std::string gbk = "\xc2\xfe\xbb\xad";
  using Entry = std::function<Sent(std::vector<fs::path>)>;
  const Entry picked = [this](std::vector<fs::path> paths) {
    dialogs_->answer_files(std::move(paths));
    return run_task([&](ImportOutcomeSender outcomes, std::function<void()> repaint) {
      return import_picker_task(service_, "Open comics", std::move(outcomes), std::move(repaint));
    });
  };
  const Entry dropped = [this](std::vector<fs::path> paths) {
    return run_task([&](ImportOutcomeSender outcomes, std::function<void()> repaint) {
      return import_dropped_task(service_, std::move(paths), std::move(outcomes),
                                 std::move(repaint));
    });
  };
  const struct {
    const char* entry;
    Entry import;
    std::string book;
    std::string folder;
  } cases[] = {
      {"picked", picked, shift_jis + ".cbz", gbk},
      {"dropped", dropped, gbk + ".cbz", shift_jis},
  };
  const std::vector<std::uint8_t> page =
      testing::file_bytes(kComicFixtures / "volumes" / "Vol 1" / "001.jpg");
  for (const auto& item : cases) {
    const fs::path book = cbz(std::string(item.entry) + "/" + item.book);
    const fs::path folder = files_ / item.entry / item.folder;
    copy_page(folder / "001.jpg");
    copy_page(folder / "002.jpg");
    const fs::path gone = files_ / item.entry / ("gone " + item.book);

    LogCapture capture("warn");
    const Sent sent = item.import({book, folder, gone});
    ASSERT_EQ(sent.outcomes.size(), 1u) << item.entry;
    EXPECT_EQ(sent.outcomes.front().added, 2u) << item.entry;
    EXPECT_THAT(import_failure_codes(sent.outcomes.front()), ElementsAre("unreadable"))
        << item.entry;

    // Stored under the text of its bytes, shown with U+FFFD; opened and paged through the VFS.
    const struct {
      fs::path path;
      std::size_t pages;
    } comics[] = {{book, 3}, {folder, 2}};
    for (const auto& [path, pages] : comics) {
      const std::string shown = platform::text::to_utf8_lossy(path.native());
      const std::optional<Source> source = sources_.get_by_path(platform::text::path_text(path));
      ASSERT_TRUE(source.has_value()) << item.entry << ": " << shown;
      const std::vector<Comic> held = comics_.get_by_source(source->id);
      ASSERT_EQ(held.size(), 1u) << shown;
      EXPECT_EQ(held.front().name, domain::vfs::VfsUri::local(path).display_name());
      EXPECT_TRUE(platform::text::is_valid_utf8(held.front().name)) << shown;
      EXPECT_TRUE(held.front().thumbnail_path.has_value()) << shown;
      const std::vector<std::vector<std::uint8_t>> read =
          run(read_pages(comic_location_uri(*source, held.front()).value()));
      ASSERT_EQ(read.size(), pages) << shown;
      EXPECT_EQ(read.front(), page) << shown;
    }
    EXPECT_TRUE(capture.contains("Failed to import " +
                                 platform::text::to_utf8_lossy(gone.native()) +
                                 ": PathUnreadable(" + no_such_file() + ")"))
        << ::testing::PrintToString(capture.lines());
    for (const std::string& line : capture.lines()) {
      EXPECT_TRUE(platform::text::is_valid_utf8(line)) << line;
    }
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
    return import_picker_task(service_, "Open comics", std::move(outcomes), std::move(repaint));
  });
  ASSERT_EQ(cancelled.outcomes.size(), 1u);
  EXPECT_EQ(cancelled.outcomes.front(), ImportOutcome{});
  EXPECT_EQ(cancelled.repaints, 1);
  EXPECT_EQ(dialogs_->files_requests(), 1u);

  dialogs_->answer_files(std::vector<fs::path>{cbz("Book.cbz"), files_ / "Missing.cbz"});
  const Sent picked = run_task([&](ImportOutcomeSender outcomes, std::function<void()> repaint) {
    return import_picker_task(service_, "Open comics", std::move(outcomes), std::move(repaint));
  });
  ASSERT_EQ(picked.outcomes.size(), 1u);
  EXPECT_EQ(picked.outcomes.front().added, 1u);
  EXPECT_THAT(import_failure_codes(picked.outcomes.front()), ElementsAre("unreadable"));
  EXPECT_EQ(picked.repaints, 1);

  // A picker that cannot be shown imports nothing, and says so once.
  dialogs_->answer_files(std::unexpected(std::string("cannot open display :9")));
  LogCapture capture("warn");
  const Sent failed = run_task([&](ImportOutcomeSender outcomes, std::function<void()> repaint) {
    return import_picker_task(service_, "Open comics", std::move(outcomes), std::move(repaint));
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
