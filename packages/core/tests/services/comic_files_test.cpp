// Deleting comics from real folder trees in a temporary folder, over a real library file.
#include "core/services/comic_files.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/testing/test_library.hpp"
#include "domain/entities/comic.hpp"
#include "domain/entities/source.hpp"
#include "platform/testing/temp_dir.hpp"

namespace tolvane::core::services {
namespace {

namespace fs = std::filesystem;
using domain::entities::Comic;
using domain::entities::Source;
using persistence::repositories::ComicRepository;
using persistence::repositories::SourceRepository;

// Creates missing parent folders first, because an ofstream does not create them and would write
// nothing. The stream is a temporary, so the file is flushed and closed by the end of its
// statement and is complete on disk for the next step.
void write_file(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "page";
}

// Gives each test a fresh library database and folder tree, with one local source rooted at
// library_. The Outside, Target and other folders sit beside that root, so a deletion that follows
// a link or a parent step would destroy a file the tests look for afterwards.
class ComicFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = Source::create("Library", library_.string());
    ASSERT_TRUE(sources_.add(source_).has_value());
    // The local source's folder and what lies beside it.
    write_file(library_ / "Nested" / "Chapter 1" / "Part" / "001.png");
    write_file(library_ / "Nested" / "cover.png");
    write_file(outside_ / "keep.png");
    // Sits three levels down in Nested, so a recursive delete of Nested has to meet it. Following
    // it would take keep.png in outside_, while removing only the link leaves that file alone.
    fs::create_directory_symlink(outside_, library_ / "Nested" / "Chapter 1" / "escape");
    write_file(library_ / "Book.cbz");
    write_file(library_ / "Plain.txt");
    write_file(target_ / "001.png");
    // Two links share one target because each link case deletes its own link, and both then check
    // that the target's page survived.
    fs::create_directory_symlink(target_, library_ / "Linked");
    fs::create_directory_symlink(target_, library_ / "Linked again");
    // Makes "../other" name something that exists: from library_ it resolves to this folder, so a
    // refusal there has a real file to protect.
    write_file(dir_ / "other" / "001.png");
  }

  // Stores only a row and does not look at the disk, so tests can pass paths that are absent,
  // absolute or outside the source folder. It uses EXPECT because a fatal ASSERT cannot be used in
  // a function that returns a value.
  std::string add_comic(const std::string& relative_path) {
    const Comic comic = Comic::create(source_.id, relative_path, "Comic");
    EXPECT_TRUE(comics_.insert_many({comic}).has_value());
    return comic.id;
  }

  // Declared first because the paths and the database below are built from it. Members are
  // destroyed in reverse order, so the database is closed before this folder object goes.
  platform::testing::TempDir dir_;
  const fs::path library_ = dir_ / "Library";
  const fs::path outside_ = dir_ / "Outside";
  const fs::path target_ = dir_ / "Target";
  persistence::database::Database db_ = testing::open_database(dir_ / "tolvane.db");
  ComicRepository comics_{db_};
  SourceRepository sources_{db_, testing::test_cipher()};
  Source source_;
};

// The cases run in order over one tree and each removes its own entry, so no case may rely on
// something an earlier one deleted. Plain.txt is never a target and stays available for the last
// cases. A path with nothing behind it still counts as success, and its row is removed.
TEST_F(ComicFilesTest, RemovesTheComicsFilesWithoutFollowingLinksThenItsRow) {
  const struct {
    const char* label;
    std::string relative_path;
    std::vector<fs::path> gone;
    std::vector<fs::path> kept;
  } cases[] = {
      {"a folder with nested folders and a link to a folder outside",
       "Nested",
       {library_ / "Nested"},
       {outside_ / "keep.png", library_ / "Book.cbz"}},
      {"a file", "Book.cbz", {library_ / "Book.cbz"}, {library_ / "Plain.txt"}},
      {"a link to a folder", "Linked", {library_ / "Linked"}, {target_ / "001.png"}},
      {"a link to a folder with a trailing separator", "Linked again/",
       {library_ / "Linked again"}, {target_ / "001.png"}},
      {"a path that is gone", "Gone.cbz", {}, {library_ / "Plain.txt"}},
      {"a path under a file", "Plain.txt/001.png", {}, {library_ / "Plain.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string id = add_comic(c.relative_path);
    const auto deleted = delete_comic_files(comics_, sources_, id);
    ASSERT_TRUE(deleted.has_value()) << deleted.error();
    EXPECT_FALSE(comics_.get_by_id(id).has_value());
    // symlink_status looks at the entry itself. Plain exists(path) follows links, so a leftover
    // link whose target had been deleted would wrongly pass as gone.
    for (const fs::path& path : c.gone) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    for (const fs::path& path : c.kept) EXPECT_TRUE(fs::exists(path)) << path;
  }
  // Removing comics must not take the source's root folder with them.
  EXPECT_TRUE(fs::is_directory(library_));
}

TEST_F(ComicFilesTest, RefusesPathsOutsideTheSourceFolderAndFailedLookUpsKeepingEverything) {
  // Fails for whatever path it is given, which brings about a permission error without changing
  // real permissions, so the case does not depend on the user running the test. The error code's
  // message becomes the end of the expected text.
  const auto permission_denied =
      [](const fs::path&) -> std::expected<fs::file_type, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::permission_denied));
  };
  // For "Nested/../../other" the first parent step returns to the library and the second leaves
  // it, so starting in a real folder does not make a path acceptable. The empty path and "./" both
  // mean the root itself and get a different message from paths that leave it.
  const struct {
    const char* label;
    std::string relative_path;
    PathLookUp look_up;
    std::string error;
  } cases[] = {
      {"empty: the source folder", "", look_up_without_following,
       "Failed to delete comic files: the comic's path is its source folder"},
      {"the source folder by a dot", "./", look_up_without_following,
       "Failed to delete comic files: the comic's path is its source folder"},
      {"absolute", outside_.string(), look_up_without_following,
       "Failed to delete comic files: the comic's path leaves its source folder"},
      {"a parent step", "../other", look_up_without_following,
       "Failed to delete comic files: the comic's path leaves its source folder"},
      {"a parent step inside", "Nested/../../other", look_up_without_following,
       "Failed to delete comic files: the comic's path leaves its source folder"},
      {"a look-up without permission", "Nested", permission_denied,
       "Failed to delete comic files: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string id = add_comic(c.relative_path);
    const auto deleted = delete_comic_files(comics_, sources_, id, c.look_up);
    ASSERT_FALSE(deleted.has_value());
    EXPECT_EQ(deleted.error(), c.error);
    // A refusal keeps the row as well as the files, so the comic does not vanish from the library
    // while its pages are still on disk.
    EXPECT_TRUE(comics_.get_by_id(id).has_value());
    for (const fs::path& path :
         {library_ / "Nested" / "Chapter 1" / "Part" / "001.png", library_ / "Book.cbz",
          outside_ / "keep.png", dir_ / "other" / "001.png"}) {
      EXPECT_TRUE(fs::exists(path)) << path;
    }
  }

  EXPECT_EQ(delete_comic_files(comics_, sources_, "no such comic").error(), "Comic not found");
  // The insert succeeds although no source has this id, so the missing source is found only when
  // the deletion looks it up.
  const Comic orphan = Comic::create("no such source", "Book.cbz", "Orphan");
  ASSERT_TRUE(comics_.insert_many({orphan}).has_value());
  EXPECT_EQ(delete_comic_files(comics_, sources_, orphan.id).error(), "Source not found");
  // A share whose address happens to read as a folder of this machine.
  Source share = Source::create("Share", (library_ / "Nested").string());
  // The share's path joined with cover.png names a file that exists in the local tree. Only the
  // source type can tell that it is not local, and the file must survive.
  share.source_type = domain::entities::SourceType::Smb;
  ASSERT_TRUE(sources_.add(share).has_value());
  const Comic remote = Comic::create(share.id, "cover.png", "Remote");
  ASSERT_TRUE(comics_.insert_many({remote}).has_value());
  EXPECT_EQ(delete_comic_files(comics_, sources_, remote.id).error(),
            "Failed to delete comic files: the comic is not in a local folder");
  EXPECT_TRUE(comics_.get_by_id(remote.id).has_value());
  EXPECT_TRUE(fs::exists(library_ / "Nested" / "cover.png"));
  EXPECT_TRUE(fs::exists(library_ / "Book.cbz"));
}

}  // namespace
}  // namespace tolvane::core::services
