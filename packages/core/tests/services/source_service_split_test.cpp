// Splitting folder comics over a real library database file, real folders of JPEG pages and CBZ
// files made by zip, read through the real registry; a remote comic against the counting fake
// provider; failing writes made by SQLite triggers in the library file.

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/services/source_service.hpp"
#include "core/testing/source_service_fixture.hpp"

namespace tolvane::core::services {
namespace {

namespace fs = std::filesystem;
using domain::entities::Comic;
using domain::entities::Source;
using domain::entities::SourceType;
using persistence::testing::exec;
using persistence::testing::scalar;
using testing::copy_page;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::write_file;
using testing::zip_folder;

// The rejection's code and text, or the outcome's three counts.
template <class T>
std::string describe(const std::expected<T, SplitRejection>& result) {
  // Gives every result a short text that a table can hold. A split prints its candidates, added
  // and already present, so "split 2/1/1" means two found, one stored now and one stored before.
  if (result) {
    // Has to be decided at compile time: a list of candidates has no counts, and a split outcome
    // has no size, so neither branch would compile for the other type.
    if constexpr (std::is_same_v<T, SplitOutcome>) {
      return "split " + std::to_string(result->candidates) + "/" + std::to_string(result->added) +
             "/" + std::to_string(result->already_present);
    } else {
      return std::to_string(result->size()) + " candidates";
    }
  }
  std::string text(split_rejection_code(result.error().kind));
  // The detail is added only if there is one, giving a bare "not_found" but "storage: Failed to
  // insert: full" for a failed write.
  if (!result.error().error.empty()) text += ": " + result.error().error;
  return text;
}

// Starts every test with one stored local source over an empty "Library" folder. Because of that
// source the counts of `sources` below begin at one.
class SplitTest : public testing::SourceServiceFixture {
 protected:
  void SetUp() override {
    SourceServiceFixture::SetUp();
    fs::create_directories(library_);
    ASSERT_TRUE(sources_.add(local_).has_value());
  }

  // A comic of the local source at `name`, with a thumbnail file.
  Comic add_comic(const std::string& name) {
    // The name is also the path relative to the library. Nothing checks that it exists on disk,
    // which lets a test add a comic whose folder is missing.
    Comic comic = Comic::create(local_.id, name, name);
    fs::create_directories(thumbnails_);
    write_file(thumbnails_ / (comic.id + ".webp"), "webp");
    comic.thumbnail_path = (thumbnails_ / (comic.id + ".webp")).string();
    EXPECT_TRUE(comics_.insert_many({comic}).has_value());
    // Returns the row as stored, so later comparisons of a whole comic are against what the
    // database gives back.
    return comics_.get_by_id(comic.id).value_or(comic);
  }

  // A CBZ of two JPEG pages at `path`, made by zip.
  void cbz(const fs::path& path) {
    // The loose pages lie outside the library, so a scan of it sees the archive alone and not the
    // folder it was made from.
    const fs::path pages = dir_.path() / "pages" / path.filename();
    copy_page(pages / "001.jpg");
    copy_page(pages / "002.jpg");
    zip_folder(pages, path);
  }

  std::vector<Comic> comics_of(const std::string& source_id) {
    return comics_.get_by_source(source_id);
  }

  // The local source whose path is `path`, if one is stored.
  std::optional<Source> source_at(const fs::path& path) {
    for (const Source& source : sources_.get_all()) {
      // Compares path texts exactly, so the caller must spell the path as it was stored.
      if (source.path == path.string()) return source;
    }
    return std::nullopt;
  }

  fs::path library_ = files_ / "Library";
  // Built from `library_`, which therefore has to be declared before it. The row itself is stored
  // in SetUp, as comics refer to this source's id.
  Source local_ = [this] {
    Source source = Source::create("Library", library_.string());
    source.source_type = SourceType::Local;
    return source;
  }();
};

TEST_F(SplitTest, ComicsThatCannotBeSplitSayWhy) {
  Source remote = Source::create("Share", "smb://127.0.0.1/share");
  remote.source_type = SourceType::Smb;
  ASSERT_TRUE(sources_.add(remote));
  const Comic on_share = Comic::create(remote.id, "Folder", "Folder");
  ASSERT_TRUE(comics_.insert_many({on_share}));

  cbz(library_ / "Book.cbz");
  // A page directly in the folder beside a subfolder with pages. The page decides, and the folder
  // is refused as an image folder.
  copy_page(library_ / "Mixed" / "001.jpg");
  copy_page(library_ / "Mixed" / "Extras" / "001.jpg");
  write_file(library_ / "Text" / "readme.txt", "x");
  write_file(library_ / "Text" / "notes.md", "y");
  fs::create_directories(library_ / "Hollow" / "a");
  fs::create_directories(library_ / "Hollow" / "b");

  // The comics are created while the table is being filled. Five calls of `add_comic` and the one
  // on the share make the six comics counted at the end.
  const struct {
    std::string comic_id;
    std::string preview;
    std::string split;
  } cases[] = {
      {"no-such-comic", "not_found", "not_found"},
      {on_share.id, "not_local", "not_local"},
      {add_comic("Deleted").id, "not_found", "not_found"},
      {add_comic("Book.cbz").id, "not_a_folder", "not_a_folder"},
      {add_comic("Mixed").id, "image_folder", "image_folder"},
      {add_comic("Text").id, "no_candidates", "no_candidates"},
      // Empty folders pass the preview, but the scan finds no comic in them.
      {add_comic("Hollow").id, "2 candidates", "no_candidates"},
  };
  // The preview runs before the split for each comic, so its answer cannot be affected by what the
  // split does.
  for (const auto& item : cases) {
    EXPECT_EQ(describe(run(service_->split_candidates(item.comic_id))), item.preview)
        << item.comic_id;
    EXPECT_EQ(describe(run(service_->split_comic(item.comic_id))), item.split) << item.comic_id;
  }
  EXPECT_EQ(fake_.total_calls(), 0u) << "a remote comic is refused before its share is reached";
  // Nothing changed: the source the empty folders' split added is gone again.
  EXPECT_EQ(count("sources"), "2");
  // All six comics are still there: a refused split must not remove the comic it was asked to
  // split.
  EXPECT_EQ(count("comics"), "6");
}

TEST_F(SplitTest, CandidatesComeInPlainByteOrder) {
  copy_page(library_ / "Order" / "vol10" / "001.jpg");
  copy_page(library_ / "Order" / "Vol2" / "001.jpg");
  cbz(library_ / "Order" / "vol2.cbz");
  // A file that is not a comic, which must not appear among the candidates.
  write_file(library_ / "Order" / "info.txt", "x");
  const Comic comic = add_comic("Order");
  auto candidates = run(service_->split_candidates(comic.id));
  ASSERT_TRUE(candidates.has_value()) << describe(candidates);
  const fs::path order = library_ / "Order";
  // Capital letters sort before small ones, so "Vol2" comes first. "vol10" precedes "vol2.cbz"
  // because the character 1 is smaller than 2; an order by number would swap them.
  EXPECT_THAT(*candidates, ElementsAre((order / "Vol2").string(), (order / "vol10").string(),
                                       (order / "vol2.cbz").string()));
}

TEST_F(SplitTest, AFolderComicBecomesTheComicsOfItsChildren) {
  copy_page(library_ / "Series" / "A" / "001.jpg");
  copy_page(library_ / "Series" / "B" / "001.jpg");
  cbz(library_ / "Series" / "C.cbz");
  const Comic comic = add_comic("Series");
  // The series gets this comic as its only member, so removing the comic leaves it empty.
  auto series = series_->create("Series");
  ASSERT_TRUE(series.has_value());
  ASSERT_TRUE(series_->add_comic(series->id, comic.id));

  auto [sender, receiver] = platform::runtime::make_channel<SplitMessage>();
  int repaints = 0;
  // Both tasks write to the same channel. Each has ended before the next starts, so the preview is
  // the first message and the outcome the second.
  run(split_preview_task(service_, comic.id, "Series", sender, [&repaints] { ++repaints; }));
  run(split_apply_task(service_, comic.id, sender, [&repaints] { ++repaints; }));
  auto preview = receiver.try_recv();
  auto applied = receiver.try_recv();
  EXPECT_FALSE(receiver.try_recv().has_value());
  EXPECT_EQ(repaints, 2);
  ASSERT_TRUE(preview && applied);
  // The three candidates are the folders A and B and the archive C.cbz. The comic's id and title
  // are handed back with the count.
  EXPECT_EQ(std::get<SplitPreview>(*preview), (SplitPreview{comic.id, "Series", 3}));
  EXPECT_EQ(std::get<SplitOutcome>(*applied), (SplitOutcome{3, 3, 0}));

  const std::optional<Source> split = source_at(library_ / "Series");
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->source_type, SourceType::Local);
  std::vector<std::string> held;
  for (const Comic& child : comics_of(split->id)) {
    held.push_back(child.relative_path);
    // Each new comic must have a cover that really exists on disk, not just a path in its row.
    EXPECT_TRUE(child.thumbnail_path && fs::exists(*child.thumbnail_path)) << child.name;
  }
  EXPECT_THAT(held, ::testing::UnorderedElementsAre("A", "B", "C.cbz"));
  // The folder's own comic is gone with its cover, its membership and its emptied series.
  EXPECT_FALSE(comics_.get_by_id(comic.id).has_value());
  // The path comes from the copy read before the split, since the row no longer exists.
  EXPECT_FALSE(fs::exists(*comic.thumbnail_path));
  EXPECT_EQ(count("series"), "0");
  EXPECT_EQ(count("series_comics"), "0");
  EXPECT_TRUE(sources_.get_by_id(local_.id).has_value()) << "the comic's own source stays";
}

TEST_F(SplitTest, ALocalSourceOfTheFolderIsReusedAndItsComicsCounted) {
  copy_page(library_ / "Series" / "A" / "001.jpg");
  copy_page(library_ / "Series" / "B" / "001.jpg");
  // The folder already has a source of its own when the split starts, one that has not been
  // scanned.
  auto earlier =
      service_->add_local_source((library_ / "Series").string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(earlier.has_value());
  // Stored by hand under the path "A", the one the scan will find for that folder.
  const Comic stored = Comic::create(earlier->id, "A", "A");
  ASSERT_TRUE(comics_.insert_many({stored}));
  const Comic comic = add_comic("Series");

  // A and B are the two candidates. A is already stored and B is new, hence one added and one
  // already present.
  EXPECT_EQ(describe(run(service_->split_comic(comic.id))), "split 2/1/1");
  // The library and the earlier source; the split must not create a second source for the same
  // folder.
  EXPECT_EQ(count("sources"), "2");
  EXPECT_EQ(comics_of(earlier->id).size(), 2u);
  // The id is unchanged, so the comic stored earlier was kept and not replaced by a new row.
  EXPECT_TRUE(comics_.get_by_id(stored.id).has_value());
  EXPECT_FALSE(comics_.get_by_id(comic.id).has_value());
}

TEST_F(SplitTest, SplitFoldersStaySplitThroughRescansAndScanAll) {
  cbz(library_ / "Collected Stories" / "Book 1.cbz");
  cbz(library_ / "Collected Stories" / "Book 2.cbz");
  cbz(library_ / "Collected Stories" / "Book 3.cbz");
  copy_page(library_ / "Iron Harbor" / "Vol 1" / "001.jpg");
  copy_page(library_ / "Iron Harbor" / "Vol 2" / "001.jpg");
  copy_page(library_ / "Loose" / "001.jpg");
  // The first scan stores each of the two folders as one comic of the library, which is what the
  // loop below then splits.
  ASSERT_TRUE(run(service_->rescan_source(local_.id)).has_value());
  for (const char* name : {"Collected Stories", "Iron Harbor"}) {
    const std::optional<Comic> folder = comics_.get_by_source_and_path(local_.id, name);
    ASSERT_TRUE(folder.has_value()) << name;
    ASSERT_TRUE(run(service_->split_comic(folder->id)).has_value()) << name;
  }
  // Every comic by where it lies, with how often it is stored.
  const auto library_comics = [this] {
    std::map<std::string, int> held;
    for (const Source& source : sources_.get_all()) {
      for (const Comic& comic : comics_of(source.id)) {
        // The key is the place relative to the library whatever source holds the comic: "Vol 1" in
        // the source of "Iron Harbor" becomes "Iron Harbor/Vol 1". A comic stored under both
        // parent and child would count two, and a folder comic that came back would add a key of
        // its own.
        ++held[(fs::path(source.path) / comic.relative_path).lexically_relative(library_).string()];
      }
    }
    return held;
  };
  const std::map<std::string, int> split = {{"Collected Stories/Book 1.cbz", 1},
                                            {"Collected Stories/Book 2.cbz", 1},
                                            {"Collected Stories/Book 3.cbz", 1},
                                            {"Iron Harbor/Vol 1", 1},
                                            {"Iron Harbor/Vol 2", 1},
                                            {"Loose", 1}};
  ASSERT_EQ(library_comics(), split);

  // The parent's folder still contains the split ones, so this rescan would find them again if it
  // did not leave them to their own sources. It returns the newly added comics, and here there are
  // none.
  auto rescanned = run(service_->rescan_source(local_.id));
  ASSERT_TRUE(rescanned.has_value());
  EXPECT_THAT(*rescanned, IsEmpty());
  // Goes over the split sources too, not just the parent, and must not change anything either.
  run(service_->scan_all_sources());
  EXPECT_EQ(library_comics(), split);

  // Everything else under the parent is still its own.
  cbz(library_ / "New.cbz");
  rescanned = run(service_->rescan_source(local_.id));
  ASSERT_TRUE(rescanned.has_value());
  // Must be fatal, because the next line reads the first element.
  ASSERT_EQ(rescanned->size(), 1u);
  EXPECT_EQ(rescanned->front().relative_path, "New.cbz");
  run(service_->scan_all_sources());
  std::map<std::string, int> with_new = split;
  with_new["New.cbz"] = 1;
  EXPECT_EQ(library_comics(), with_new);
}

TEST_F(SplitTest, AFailedRemovalKeepsTheOldComicBesideTheNewOnes) {
  copy_page(library_ / "Series" / "A" / "001.jpg");
  cbz(library_ / "Series" / "B.cbz");
  const Comic comic = add_comic("Series");
  // The trigger aborts the deletion of this one row and lets every other statement through, so the
  // split fails only at its last step.
  exec(db_, "CREATE TRIGGER keep BEFORE DELETE ON comics WHEN old.id = '" + comic.id +
                "' BEGIN SELECT RAISE(ABORT, 'kept'); END");

  EXPECT_EQ(describe(run(service_->split_comic(comic.id))),
            "storage: Failed to delete comic: kept");
  const std::optional<Source> split = source_at(library_ / "Series");
  ASSERT_TRUE(split.has_value());
  // The new comics were stored before the removal was tried, and they stay when it fails.
  EXPECT_EQ(comics_of(split->id).size(), 2u);
  EXPECT_EQ(comics_.get_by_id(comic.id), comic);
  // The cover may go only after its row has gone; otherwise the comic that was kept would point to
  // a missing file.
  EXPECT_TRUE(fs::exists(*comic.thumbnail_path));
}

// Covers comics that are a source by themselves. Splitting one has to convert the source that
// holds it, so a failure must also restore that source.
class ImportedFolderSplitTest : public SplitTest {
 protected:
  // A folder comic imported as a single source, with progress, a favourite mark, a saved
  // password and a series.
  Comic import_folder() {
    copy_page(folder_ / "A" / "001.jpg");
    copy_page(folder_ / "B" / "001.jpg");
    const ImportItemResult imported = run(service_->import_path(folder_.string(), std::nullopt));
    EXPECT_TRUE(std::holds_alternative<ImportAdded>(imported));
    Comic comic = std::get<ImportAdded>(imported).comic;
    // Read back from the database so that the changes below are made to the stored row.
    comic = *comics_.get_by_id(comic.id);
    comic.is_favorite = true;
    comic.read_progress = 4200;
    comic.current_page = 3;
    EXPECT_TRUE(comics_.update(comic));
    const auto password = domain::entities::ArchivePassword::create("saved", "secret");
    // The password is saved first, because the comic refers to it by id.
    EXPECT_TRUE(saved_->add(password));
    EXPECT_TRUE(comics_.set_password_id(comic.id, password.id));
    auto series = series_->create("Imported");
    EXPECT_TRUE(series.has_value());
    EXPECT_TRUE(series_->add_comic(series->id, comic.id));
    // Read once more to include the password id set after the update. Callers compare this copy
    // with the row after a failed split.
    return *comics_.get_by_id(comic.id);
  }

  // The single source and its comic are as they were before the split.
  void expect_as_before(const Comic& before, const Source& source_before) {
    const std::optional<Source> source = sources_.get_by_id(before.source_id);
    ASSERT_TRUE(source.has_value());
    EXPECT_EQ(source->source_type, SourceType::Single);
    // An unchanged scan time shows that the failed attempt was not recorded as a scan.
    EXPECT_EQ(source->last_scan_time, source_before.last_scan_time);
    // Compares the whole comic, and so the progress, the favourite mark and the password id in one
    // step. It also shows that no child comic is left in the source.
    EXPECT_EQ(comics_of(source->id), std::vector<Comic>{before});
    EXPECT_TRUE(before.thumbnail_path && fs::exists(*before.thumbnail_path));
    EXPECT_EQ(series_->get_series_for_comic(before.id).size(), 1u);
    // The library's source and the imported one.
    EXPECT_EQ(count("sources"), "2");
    EXPECT_EQ(count("comics"), "1");
  }

  fs::path folder_ = files_ / "Imported";
};

TEST_F(ImportedFolderSplitTest, ItsSingleSourceBecomesTheLocalSourceOfItsChildren) {
  const Comic comic = import_folder();
  EXPECT_EQ(describe(run(service_->split_comic(comic.id))), "split 2/2/0");
  // Looked up by the old id: the source is converted in place and not replaced by another.
  const std::optional<Source> source = sources_.get_by_id(comic.source_id);
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(source->source_type, SourceType::Local);
  EXPECT_EQ(source->path, folder_.string());
  std::vector<std::string> held;
  for (const Comic& child : comics_of(source->id)) held.push_back(child.relative_path);
  EXPECT_THAT(held, ElementsAre("A", "B"));
  EXPECT_FALSE(fs::exists(*comic.thumbnail_path));
  EXPECT_EQ(count("sources"), "2");
  // The comic was the only one in its series, so the series goes with it.
  EXPECT_EQ(count("series"), "0");
}

TEST_F(ImportedFolderSplitTest, AFailingRescanLeavesTheSingleSourceAndItsComic) {
  const Comic comic = import_folder();
  const Source source = *sources_.get_by_id(comic.source_id);
  // Blocks every insertion into `comics`. It has to be created after the import, which inserts a
  // row itself.
  exec(db_, "CREATE TRIGGER full BEFORE INSERT ON comics BEGIN SELECT RAISE(ABORT, 'full'); END");
  EXPECT_EQ(describe(run(service_->split_comic(comic.id))), "storage: Failed to insert: full");
  expect_as_before(comic, source);
}

TEST_F(ImportedFolderSplitTest, ARescanThatStoresNothingLeavesTheSingleSourceAndItsComic) {
  const Comic comic = import_folder();
  const Source source = *sources_.get_by_id(comic.source_id);
  // The chapters emptied since the import: candidates still, but no comic.
  fs::remove(folder_ / "A" / "001.jpg");
  fs::remove(folder_ / "B" / "001.jpg");
  // The two empty folders get past the check for candidates, so the split goes as far as scanning.
  // As the scan stores nothing, the single source and its comic must be kept.
  EXPECT_EQ(describe(run(service_->split_comic(comic.id))), "no_candidates");
  expect_as_before(comic, source);
}

}  // namespace
}  // namespace tolvane::core::services
