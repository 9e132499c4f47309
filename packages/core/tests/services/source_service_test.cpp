// The source service over a real library database file, real folders and thumbnail files, with
// doubles only for the desktop (pickers, file manager) and for a series read that fails.

#include "core/services/source_service.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/testing/test_library.hpp"
#include "persistence/testing/test_database.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/testing/scripted_file_dialogs.hpp"
#include "platform/testing/temp_dir.hpp"
#include "platform/testing/test_runtime.hpp"

namespace tolvane::core::services {
namespace {

namespace fs = std::filesystem;
using domain::entities::Comic;
using domain::entities::Source;
using domain::entities::SourceType;
using persistence::repositories::SeriesRepository;
using persistence::repositories::SqliteSeriesRepository;
using persistence::testing::exec;
using persistence::testing::scalar;

using platform::logging::LogCapture;
using platform::runtime::Task;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const platform::process::OpenFolderError kNoProgram{
    platform::process::OpenFolderError::Kind::kNoProgram, {}};
using ::testing::UnorderedElementsAre;

// The Sqlite series repository, except that reading a series' members fails.
class FailingMembersSeries final : public SeriesRepository {
 public:
  explicit FailingMembersSeries(persistence::database::Database db) : real_(std::move(db)) {}

  std::vector<domain::entities::Series> get_all() const override { return real_.get_all(); }
  std::optional<domain::entities::Series> get_by_id(const std::string& id) const override {
    return real_.get_by_id(id);
  }
  persistence::Result<domain::entities::Series> create(const std::string& name) const override {
    return real_.create(name);
  }
  persistence::Result<void> delete_series(const std::string& id) const override {
    return real_.delete_series(id);
  }
  persistence::Result<void> rename(const std::string& id, const std::string& name) const override {
    return real_.rename(id, name);
  }
  std::vector<std::string> get_comic_ids(const std::string&) const override { return {}; }
  std::unordered_map<std::string, std::vector<std::string>> get_memberships() const override {
    return {};
  }
  persistence::Result<std::vector<std::string>> try_get_comic_ids(
      const std::string&) const override {
    return std::unexpected(std::string("Query failed: disk I/O error"));
  }
  persistence::Result<void> add_comic(const std::string& series_id,
                                      const std::string& comic_id) const override {
    return real_.add_comic(series_id, comic_id);
  }
  persistence::Result<void> remove_comic(const std::string& series_id,
                                         const std::string& comic_id) const override {
    return real_.remove_comic(series_id, comic_id);
  }
  std::vector<std::string> get_series_for_comic(const std::string& comic_id) const override {
    return real_.get_series_for_comic(comic_id);
  }
  std::vector<domain::entities::SeriesDecision> get_decisions() const override {
    return real_.get_decisions();
  }
  persistence::Result<void> add_decision(
      const domain::entities::SeriesDecision& decision) const override {
    return real_.add_decision(decision);
  }
  bool has_decision(const std::string& name,
                    const std::optional<std::string>& comic_id) const override {
    return real_.has_decision(name, comic_id);
  }

 private:
  SqliteSeriesRepository real_;
};

class SourceServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto runtime = platform::runtime::Runtime::create({.worker_threads = 2});
    ASSERT_TRUE(runtime.has_value()) << runtime.error();
    runtime_ = std::move(*runtime);
  }
  void TearDown() override { runtime_->shutdown(); }

  std::shared_ptr<SourceService> make_service(std::shared_ptr<const SeriesRepository> series) {
    return std::make_shared<SourceService>(
        sources_, comics_, std::move(series), std::make_shared<ImageCacheService>(),
        SourceServiceEnvironment{
            .thumbnail_dir = thumbnails_.string(),
            .dialogs = dialogs_,
            .open_folder =
                [this](std::string_view folder)
                -> std::expected<void, platform::process::OpenFolderError> {
              opened_.emplace_back(folder);
              if (open_fails_) return std::unexpected(kNoProgram);
              return {};
            },
            .registry = std::make_shared<domain::vfs::VfsRegistry>(),
        });
  }

  template <class T>
  T run(Task<T> task) {
    return platform::testing::block_on_value(*runtime_, std::move(task));
  }

  Source add_source(std::string name, std::string path, SourceType type) {
    Source source = Source::create(std::move(name), std::move(path));
    source.source_type = type;
    EXPECT_TRUE(sources_.add(source).has_value());
    return source;
  }

  // A stored comic with a thumbnail file.
  Comic add_comic(const Source& source, std::string relative_path) {
    Comic comic = Comic::create(source.id, relative_path, relative_path);
    comic.thumbnail_path = thumbnail_of(comic.id).string();
    EXPECT_TRUE(comics_.insert_many({comic}).has_value());
    std::ofstream(thumbnail_of(comic.id)) << "webp";
    return comic;
  }

  fs::path thumbnail_of(const std::string& comic_id) const {
    return thumbnails_ / (comic_id + ".webp");
  }

  std::string series_with(const std::vector<Comic>& members) {
    auto series = series_repo_->create("Series");
    EXPECT_TRUE(series.has_value());
    for (const Comic& comic : members) EXPECT_TRUE(series_repo_->add_comic(series->id, comic.id));
    return series->id;
  }

  std::string count(const std::string& table) const {
    return scalar(db_, "SELECT count(*) FROM " + table);
  }

  platform::testing::TempDir dir_;
  fs::path thumbnails_ = dir_.path() / "thumbnails";
  persistence::database::Database db_ = testing::open_database(dir_.path() / "library.db");
  persistence::repositories::ComicRepository comics_{db_};
  persistence::repositories::SourceRepository sources_{db_, testing::test_cipher()};
  std::shared_ptr<SqliteSeriesRepository> series_repo_ =
      std::make_shared<SqliteSeriesRepository>(db_);
  std::shared_ptr<platform::testing::ScriptedFileDialogs> dialogs_ =
      std::make_shared<platform::testing::ScriptedFileDialogs>();
  std::vector<std::string> opened_;
  bool open_fails_ = false;
  std::shared_ptr<platform::runtime::Runtime> runtime_;
  std::shared_ptr<SourceService> service_ = make_service(series_repo_);
};

TEST(LocalSourceNameTest, TakesTheLastComponentOfThePath) {
  const std::pair<std::string, std::string> cases[] = {
      {"/", "Unknown"},
      {"", "Unknown"},
      {"//", "Unknown"},
      {"/home/ada/Comics", "Comics"},
      {"/home/ada/Comics/", "Comics"},
      {"/home/ada/Comics//.", "Comics"},
      {"/home/ada/./Comics", "Comics"},
      {"/home/ada/Comics/..", "Unknown"},
      {"..", "Unknown"},
      {"relative/Manga", "Manga"},
      {"/home/ada/Bad\xff", "Bad\xEF\xBF\xBD"},
      {"/home/ada/Bad\xF4\x8F\xBB\xBF", "Bad\xEF\xBF\xBD"},
      {"/home/ada/漫画", "漫画"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(local_source_name(path), name) << path;
}

TEST_F(SourceServiceTest, AddLocalSourceStoresTheRowOrNothing) {
  auto root = service_->add_local_source("/", std::nullopt, std::vector<std::uint8_t>{1, 2});
  ASSERT_TRUE(root.has_value()) << root.error();
  EXPECT_EQ(root->name, "Unknown");
  EXPECT_EQ(root->source_type, SourceType::Local);
  EXPECT_TRUE(root->is_enabled);
  auto stored = sources_.get_by_id(root->id);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->path, "/");
  EXPECT_EQ(stored->security_bookmark, (std::vector<std::uint8_t>{1, 2}));

  auto named = service_->add_local_source("/srv/comics/", "Mine", std::nullopt);
  ASSERT_TRUE(named.has_value()) << named.error();
  EXPECT_EQ(sources_.get_by_id(named->id)->name, "Mine");
  EXPECT_EQ(sources_.get_by_id(named->id)->path, "/srv/comics/");

  auto again = service_->add_local_source("/srv/comics/", std::nullopt, std::nullopt);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "Failed to add source: UNIQUE constraint failed: sources.path");
  EXPECT_EQ(count("sources"), "2");
}

TEST_F(SourceServiceTest, RemoveComicDeletesASeriesLeftEmptyAndKeepsOneWithMembers) {
  const Source source = add_source("Library", dir_.path().string(), SourceType::Local);
  const Comic alone = add_comic(source, "Alone");
  const Comic partner = add_comic(source, "Partner");
  const std::string solo = series_with({alone});
  const std::string pair = series_with({alone, partner});

  ASSERT_TRUE(service_->remove_comic(alone.id).has_value());
  EXPECT_FALSE(series_repo_->get_by_id(solo).has_value());
  EXPECT_THAT(series_repo_->get_comic_ids(pair), ElementsAre(partner.id));
  EXPECT_FALSE(comics_.get_by_id(alone.id).has_value());
  EXPECT_FALSE(fs::exists(thumbnail_of(alone.id)));
  EXPECT_TRUE(fs::exists(thumbnail_of(partner.id)));

  // A comic without a thumbnail file or series is removed all the same.
  Comic bare = Comic::create(source.id, "Bare", "Bare");
  ASSERT_TRUE(comics_.insert_many({bare}).has_value());
  ASSERT_TRUE(service_->remove_comic(bare.id).has_value());
  EXPECT_FALSE(comics_.get_by_id(bare.id).has_value());
}

TEST_F(SourceServiceTest, RemoveSourceTakesItsComicsAndLeavesOtherSources) {
  const Source empty = add_source("Empty", "/srv/empty", SourceType::Local);
  const Source full = add_source("Full", "/srv/full", SourceType::Local);
  const Source other = add_source("Other", "/srv/other", SourceType::Local);
  const Comic first = add_comic(full, "One");
  const Comic second = add_comic(full, "Two");
  const Comic kept = add_comic(other, "Kept");

  ASSERT_TRUE(service_->remove_source(empty.id).has_value());
  EXPECT_FALSE(sources_.get_by_id(empty.id).has_value());
  EXPECT_EQ(count("sources"), "2");
  EXPECT_EQ(count("comics"), "3");

  ASSERT_TRUE(service_->remove_source(full.id).has_value());
  EXPECT_FALSE(sources_.get_by_id(full.id).has_value());
  ASSERT_EQ(comics_.get_all().size(), 1u);
  EXPECT_EQ(comics_.get_all().front().id, kept.id);
  EXPECT_FALSE(fs::exists(thumbnail_of(first.id)));
  EXPECT_FALSE(fs::exists(thumbnail_of(second.id)));
  EXPECT_TRUE(fs::exists(thumbnail_of(kept.id)));
}

TEST_F(SourceServiceTest, AFailedReadOfTheComicsDeletesNothing) {
  const Source source = add_source("Library", "/srv/library", SourceType::Local);
  const Comic first = add_comic(source, "A");
  const Comic second = add_comic(source, "B");
  // The comic repository tests' broken view: reading fails on the second row.
  exec(db_, "ALTER TABLE comics RENAME TO comics_table");
  exec(db_,
       "CREATE VIEW comics AS SELECT id, source_id, relative_path, "
       "CASE WHEN name = 'B' THEN json('{broken') ELSE name END AS name, cover_path, "
       "thumbnail_path, current_page, current_chapter, read_progress, last_read_time, "
       "added_time, is_favorite, password_id FROM comics_table");

  const auto removed = service_->remove_source(source.id);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error(), "Query failed: malformed JSON");
  EXPECT_EQ(count("comics_table"), "2");
  EXPECT_TRUE(sources_.get_by_id(source.id).has_value());
  EXPECT_TRUE(fs::exists(thumbnail_of(first.id)));
  EXPECT_TRUE(fs::exists(thumbnail_of(second.id)));
}

TEST_F(SourceServiceTest, TheRemoveTaskReportsTheRemovalAndAsksForOneRepaint) {
  auto [sender, receiver] = platform::runtime::make_channel<SourcesEvent>();
  const auto removal_of = [&](const Source& source) -> std::expected<void, std::string> {
    int repaints = 0;
    run(remove_source_task(service_, source.id, sender, [&repaints] { ++repaints; }));
    EXPECT_EQ(repaints, 1);
    std::optional<SourcesEvent> event = receiver.try_recv();
    EXPECT_FALSE(receiver.try_recv().has_value()) << "more than one event";
    if (!event || !std::holds_alternative<SourceRemoved>(*event)) {
      ADD_FAILURE() << "not a SourceRemoved event";
      return std::unexpected(std::string());
    }
    EXPECT_EQ(std::get<SourceRemoved>(*event).source_id, source.id);
    return std::get<SourceRemoved>(*event).result;
  };

  const Source gone = add_source("Gone", "/srv/gone", SourceType::Local);
  const Comic comic = add_comic(gone, "One");
  ASSERT_TRUE(removal_of(gone).has_value());
  EXPECT_FALSE(sources_.get_by_id(gone.id).has_value());
  EXPECT_FALSE(comics_.get_by_id(comic.id).has_value());

  const Source kept = add_source("Kept", "/srv/kept", SourceType::Local);
  add_comic(kept, "Two");
  exec(db_, "DROP TABLE comics");
  const auto failed = removal_of(kept);
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error(), ::testing::HasSubstr("no such table: comics"));
  EXPECT_TRUE(sources_.get_by_id(kept.id).has_value());
}

TEST_F(SourceServiceTest, AFailedReadOfASeriesKeepsTheSeriesAndTheComic) {
  const Source source = add_source("Library", "/srv/library", SourceType::Local);
  const Comic comic = add_comic(source, "Alone");
  const std::string series = series_with({comic});
  auto service = make_service(std::make_shared<FailingMembersSeries>(db_));

  const auto removed = service->remove_comic(comic.id);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error(), "Query failed: disk I/O error");
  EXPECT_TRUE(series_repo_->get_by_id(series).has_value());
  EXPECT_TRUE(comics_.get_by_id(comic.id).has_value());
  EXPECT_TRUE(fs::exists(thumbnail_of(comic.id)));

  // The same read failing inside a source's removal ends it with the source kept.
  ASSERT_TRUE(series_repo_->add_comic(series, comic.id).has_value());
  const auto source_removed = service->remove_source(source.id);
  ASSERT_FALSE(source_removed.has_value());
  EXPECT_EQ(source_removed.error(), "Query failed: disk I/O error");
  EXPECT_TRUE(sources_.get_by_id(source.id).has_value());
}

TEST_F(SourceServiceTest, RollbackLogsAFailedRemoval) {
  const Source source = add_source("Library", "/srv/library", SourceType::Single);
  add_comic(source, "");
  exec(db_, "CREATE TRIGGER keep BEFORE DELETE ON comics BEGIN SELECT RAISE(ABORT, 'kept'); END");
  LogCapture capture;
  service_->rollback_source(source.id);
  EXPECT_TRUE(capture.contains("WARN tolvane_core::services::source_service: Failed to roll back "
                               "source " +
                               source.id + ": Failed to delete comic: kept"))
      << ::testing::PrintToString(capture.lines());
  EXPECT_TRUE(sources_.get_by_id(source.id).has_value());
}

TEST_F(SourceServiceTest, OpenSourceFolderOpensOnlyLocalFolders) {
  for (const SourceType type :
       {SourceType::Single, SourceType::Smb, SourceType::Webdav, SourceType::Ftp}) {
    const Source source =
        add_source("Source", "smb://host/share/" + std::string(as_str(type)), type);
    EXPECT_TRUE(service_->open_source_folder(source.id).has_value()) << as_str(type);
  }
  EXPECT_THAT(opened_, IsEmpty());

  const Source local = add_source("Local", "/srv/local comics", SourceType::Local);
  EXPECT_TRUE(service_->open_source_folder(local.id).has_value());
  EXPECT_THAT(opened_, ElementsAre("/srv/local comics"));

  open_fails_ = true;
  const auto failed = service_->open_source_folder(local.id);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), kNoProgram);

  const auto missing = service_->open_source_folder("no such id");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, platform::process::OpenFolderError::Kind::kPathMissing);
}

TEST_F(SourceServiceTest, IsFolderComicJudgesTheStoredPath) {
  const Source local = add_source("Local", "/srv/comics/", SourceType::Local);
  const Source single_file = add_source("File", "/srv/Book.Cbz", SourceType::Single);
  const Source single_folder = add_source("Folder", "/srv/Book", SourceType::Single);
  const Source smb = add_source("Smb", "smb://host/share", SourceType::Smb);
  const Source webdav = add_source("Dav", "webdav://host/dav", SourceType::Webdav);
  const Source ftp = add_source("Ftp", "ftp://host/pub", SourceType::Ftp);
  struct Case {
    const Source* source;
    std::string relative_path;
    bool folder;
  };
  const Case cases[] = {
      {&local, "Vol.1", true},          {&local, "Book.CBZ", false},
      {&local, "Book.epub", false},     {&local, "Gone Folder", true},
      {&single_file, "", false},        {&single_folder, "", true},
      {&smb, "Vol 1", false},           {&webdav, "Vol 1", false},
      {&ftp, "Vol 1", false},
  };
  for (const Case& c : cases) {
    const Comic comic = Comic::create(c.source->id, c.relative_path, "comic");
    EXPECT_EQ(service_->is_folder_comic(comic), c.folder) << c.source->name << " " << c.relative_path;
  }
  EXPECT_FALSE(service_->is_folder_comic(Comic::create("no such source", "Vol 1", "comic")));
}

TEST_F(SourceServiceTest, FindSingleSourceComicMatchesThePathByteForByte) {
  const Source without_comic = add_source("A without comic", "/srv/Empty.cbz", SourceType::Single);
  const Source single = add_source("B single", "/srv/Book.cbz", SourceType::Single);
  const Source local = add_source("C local", "/srv/Local", SourceType::Local);
  const Comic comic = add_comic(single, "");
  add_comic(local, "Vol 1");

  EXPECT_EQ(service_->find_single_source_comic("/srv/Book.cbz").value_or(Comic{}).id, comic.id);
  EXPECT_EQ(service_->find_single_source_comic("/srv/book.cbz"), std::nullopt);
  EXPECT_EQ(service_->find_single_source_comic("/srv/Empty.cbz"), std::nullopt);
  EXPECT_EQ(service_->find_single_source_comic("/srv/Local"), std::nullopt);
  (void)without_comic;
}

TEST_F(SourceServiceTest, TheFolderTaskReportsThePickersAnswerAndAsksForOneRepaint) {
  auto [sender, receiver] = platform::runtime::make_channel<SourcesEvent>();
  int repaints = 0;
  const auto next_added = [&]() -> std::expected<Source, AddSourceFailure> {
    repaints = 0;
    run(add_local_folder_task(service_, "Add a folder", sender, [&repaints] { ++repaints; }));
    EXPECT_EQ(repaints, 1);
    std::optional<SourcesEvent> event = receiver.try_recv();
    EXPECT_TRUE(event.has_value());
    EXPECT_FALSE(receiver.try_recv().has_value()) << "more than one event";
    if (!event || !std::holds_alternative<LocalSourceAdded>(*event)) {
      ADD_FAILURE() << "not a LocalSourceAdded event";
      return std::unexpected(AddSourceFailure{});
    }
    return std::get<LocalSourceAdded>(*event).result;
  };

  // Nothing scripted: the user cancels.
  const auto cancelled = next_added();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(),
            (AddSourceFailure{AddSourceFailureKind::kNoFolderChosen, "No folder selected", ""}));
  EXPECT_EQ(count("sources"), "0");

  const fs::path comics = dir_.path() / "Comics";
  fs::create_directories(comics);
  dialogs_->answer_folder(std::optional<fs::path>(comics));
  const auto added = next_added();
  ASSERT_TRUE(added.has_value()) << added.error().message;
  EXPECT_EQ(added->name, "Comics");
  EXPECT_EQ(added->path, comics.string());
  EXPECT_TRUE(sources_.get_by_id(added->id).has_value());

  // The same folder again, and a file: refused, each with its kind and the path.
  dialogs_->answer_folder(std::optional<fs::path>(comics));
  const auto again = next_added();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, AddSourceFailureKind::kAlreadySource);
  EXPECT_EQ(again.error().message, "Failed to add source: UNIQUE constraint failed: sources.path")
      << "the insert's text";
  EXPECT_EQ(again.error().path, comics.string());
  const fs::path file = dir_.path() / "Book.cbz";
  std::ofstream(file) << "PK";
  dialogs_->answer_folder(std::optional<fs::path>(file));
  const auto not_folder = next_added();
  ASSERT_FALSE(not_folder.has_value());
  EXPECT_EQ(not_folder.error(), (AddSourceFailure{AddSourceFailureKind::kNotAFolder,
                                                  "Not a folder: " + file.string(), file.string()}));

  dialogs_->answer_folder(std::unexpected(std::string("Failed to open file dialog: no display")));
  const auto failed = next_added();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), (AddSourceFailure{AddSourceFailureKind::kOther,
                                              "Failed to open file dialog: no display", ""}));
  EXPECT_EQ(dialogs_->folder_requests(), 5u);
  EXPECT_EQ(dialogs_->titles(), std::vector<std::string>(5, "Add a folder"));
  EXPECT_EQ(count("sources"), "1");
}

TEST_F(SourceServiceTest, RemoveSingleSourceJobRemovesOnlySingleSources) {
  const Source local = add_source("Local", "/srv/local", SourceType::Local);
  const Source single = add_source("Single", "/srv/Book.cbz", SourceType::Single);
  const Comic in_local = add_comic(local, "Vol 1");
  const Comic in_single = add_comic(single, "");
  const Comic orphan = add_comic(Source::create("gone", "/srv/gone"), "Orphan");

  ASSERT_TRUE(remove_single_source_job(in_local.id, *service_, comics_).has_value());
  EXPECT_EQ(count("sources"), "2");
  EXPECT_EQ(count("comics"), "3");
  EXPECT_TRUE(fs::exists(thumbnail_of(in_local.id)));

  ASSERT_TRUE(remove_single_source_job(in_single.id, *service_, comics_).has_value());
  EXPECT_FALSE(sources_.get_by_id(single.id).has_value());
  EXPECT_FALSE(comics_.get_by_id(in_single.id).has_value());
  EXPECT_FALSE(fs::exists(thumbnail_of(in_single.id)));

  EXPECT_EQ(remove_single_source_job("no such id", *service_, comics_).error(), "Comic not found");
  EXPECT_EQ(remove_single_source_job(orphan.id, *service_, comics_).error(), "Source not found");
}

TEST_F(SourceServiceTest, BatchJobChoicesOfferComicsWhoseSourceExists) {
  Source smb = Source::create("Share", "smb://host/share/");
  smb.source_type = SourceType::Smb;
  smb.username = "reader";
  smb.password = "p/w@x:y";
  ASSERT_TRUE(sources_.add(smb).has_value());
  const Source single = add_source("Single", "/srv/Book.cbz", SourceType::Single);
  const Source local = add_source("Local", "/srv/local/", SourceType::Local);
  const Comic remote = Comic::create(smb.id, "Vol 1", "Vol 1");
  const Comic gone = Comic::create("no such source", "Lost", "Lost");
  const Comic book = Comic::create(single.id, "", "Book");
  const Comic folder = Comic::create(local.id, "Series/Vol 2", "Vol 2");

  EXPECT_THAT(batch_job_choices({remote, gone, book, folder, remote}, sources_),
              ElementsAre(BatchJobChoice{remote.id, "Vol 1", "Share",
                                         "smb://reader:p%2Fw%40x%3Ay@host/share/Vol 1",
                                         domain::entities::BatchInputKind::Remote},
                          BatchJobChoice{book.id, "Book", "Single", "/srv/Book.cbz",
                                         domain::entities::BatchInputKind::Local},
                          BatchJobChoice{folder.id, "Vol 2", "Local", "/srv/local/Series/Vol 2",
                                         domain::entities::BatchInputKind::Local},
                          BatchJobChoice{remote.id, "Vol 1", "Share",
                                         "smb://reader:p%2Fw%40x%3Ay@host/share/Vol 1",
                                         domain::entities::BatchInputKind::Remote}));
}

TEST_F(SourceServiceTest, ResolveImportPathGivesTheCanonicalPathOrTheSystemsText) {
  const fs::path real = dir_.path() / "Real Comics";
  fs::create_directories(real / "inner");
  fs::create_directory_symlink(real, dir_.path() / "link");
  const std::string canonical = fs::canonical(real).string();

  EXPECT_EQ(run(service_->resolve_import_path((dir_.path() / "link").string())), canonical);
  EXPECT_EQ(run(service_->resolve_import_path((real / "inner/./..").string())), canonical);
  EXPECT_EQ(run(service_->resolve_import_path((dir_.path() / "link/").string())), canonical);
  EXPECT_EQ(run(service_->resolve_import_path((dir_.path() / "missing").string())),
            std::unexpected(std::string("No such file or directory (os error 2)")));
  EXPECT_EQ(run(service_->resolve_import_path("")),
            std::unexpected(std::string("No such file or directory (os error 2)")));
}

}  // namespace
}  // namespace tolvane::core::services
