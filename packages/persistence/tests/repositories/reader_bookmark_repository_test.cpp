/*
 * Runs the bookmark repository against a real database in a temporary directory. The tests write
 * through the repository, or with raw SQL where the repository would not produce such a row, and
 * read back through its getters or a plain query. A log capture around the calls shows which
 * outcomes are logged and which are silent. The last test breaks the database in two ways in turn,
 * first a missing table and then a poisoned lock.
 */
#include "persistence/repositories/reader_bookmark_repository.hpp"

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "domain/entities/reader_bookmark.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/testing/field_values.hpp"
#include "persistence/testing/test_database.hpp"

namespace tolvane::persistence::repositories {
namespace {

using database::Database;
using domain::entities::from_unix_seconds;
using domain::entities::ReaderBookmark;
using platform::logging::LogCapture;
using platform::testing::field_values;
using ::testing::ElementsAre;
using testing::exec;
using ::testing::IsEmpty;
using testing::kPoisonedLock;
using testing::open_database;
using testing::poison_lock;
using testing::query;
using testing::scalar;
using testing::TempDir;

class ReaderBookmarkTest : public ::testing::Test {
 protected:
  ReaderBookmarkTest() : db_(open_database(dir_.path() / "tolvane.db")), bookmarks_(db_) {}

  // Stores a bookmark of the comic "comic" and returns it as it was sent, for comparison with what
  // is read back. The time is in whole seconds, so storing it loses nothing and the two can be
  // equal.
  ReaderBookmark added(const std::string& chapter, const std::string& page,
                       std::int64_t created_at) {
    ReaderBookmark bookmark = ReaderBookmark::create("comic", chapter, page, "/t/" + page);
    bookmark.created_at = *from_unix_seconds(created_at);
    const auto inserted = bookmarks_.add(bookmark);
    // Comparing with true fails for a returned error and also for false, which add gives when
    // nothing was inserted.
    EXPECT_EQ(inserted, true);
    return bookmark;
  }

  // The order matters: the directory must exist before the database is opened in it, and the
  // repository is built on the open database. Destruction runs the other way round.
  TempDir dir_;
  Database db_;
  ReaderBookmarkRepository bookmarks_;
};

TEST_F(ReaderBookmarkTest, AChapterListsItsOwnBookmarksOldestFirst) {
  LogCapture capture;
  EXPECT_THAT(bookmarks_.get_by_chapter("comic", "ch 1"), IsEmpty());
  // Stored newest first, so the expected order p3, p5 has to come from the time and not from the
  // order of insertion.
  added("ch 1", "p5", 36'005);  // 10:00:05
  added("ch 1", "p3", 36'003);  // 10:00:03
  added("ch 2", "p1", 36'000);
  // Chapter names match exactly, including case and trailing spaces. These rows are older than p3
  // and would head the list if they matched.
  added("Ch 1", "p2", 36'000);
  added("ch 1 ", "p4", 36'000);
  EXPECT_THAT(field_values(bookmarks_.get_by_chapter("comic", "ch 1"), &ReaderBookmark::image_path),
              ElementsAre("p3", "p5"));
  EXPECT_THAT(bookmarks_.get_by_chapter("other comic", "ch 1"), IsEmpty());
  // Finding no bookmarks is a normal answer and leaves no log line.
  EXPECT_EQ(capture.count("reader_bookmark_repo"), 0u);
}

TEST_F(ReaderBookmarkTest, ADuplicatePageKeepsTheFirstAndSaysNothingWasInserted) {
  const ReaderBookmark first = added("ch 1", "p1", 100);
  // Two kinds of collision: this one has a new id but the same comic, chapter and page, while
  // same_id below has a new page but a stored id. Both give false, not an error.
  ReaderBookmark again = ReaderBookmark::create("comic", "ch 1", "p1", "/t/other.webp");
  EXPECT_EQ(bookmarks_.add(again), false);
  ReaderBookmark same_id = ReaderBookmark::create("comic", "ch 1", "p9", "/t/p9");
  same_id.id = first.id;
  EXPECT_EQ(bookmarks_.add(same_id), false);

  // The thumbnail is still /t/p1, so the second add did not overwrite the row with /t/other.webp.
  EXPECT_EQ(query(db_, "SELECT id, image_path, thumbnail_path FROM reader_bookmarks"),
            (testing::Rows{{first.id, "p1", "/t/p1"}}));
  EXPECT_FALSE(bookmarks_.get_by_id(again.id).has_value());
  EXPECT_EQ(bookmarks_.get_by_id(first.id), first);
}

TEST_F(ReaderBookmarkTest, TimesAreStoredInWholeSeconds) {
  ReaderBookmark bookmark = ReaderBookmark::create("comic", "ch", "p", "/t/p");
  // The extra 0.75 seconds is cut off, not rounded: rounding would store 1700000001.
  bookmark.created_at = *from_unix_seconds(1'700'000'000) + std::chrono::microseconds(750'000);
  ASSERT_EQ(bookmarks_.add(bookmark), true);
  EXPECT_EQ(scalar(db_, "SELECT created_at FROM reader_bookmarks"), "1700000000");
  // The bookmark read back differs from the one added in the fraction alone, so callers cannot
  // expect equality unless the time is already whole seconds.
  ReaderBookmark expected = bookmark;
  expected.created_at = *from_unix_seconds(1'700'000'000);
  EXPECT_EQ(bookmarks_.get_by_id(bookmark.id), expected);
}

TEST_F(ReaderBookmarkTest, DeleteTellsWhetherARowWent) {
  const ReaderBookmark bookmark = added("ch", "p", 1);
  EXPECT_EQ(bookmarks_.delete_bookmark(bookmark.id), true);
  // False means the statement worked but matched no row. A failed statement gives an error
  // instead, as the last test shows.
  EXPECT_EQ(bookmarks_.delete_bookmark(bookmark.id), false);
  EXPECT_EQ(bookmarks_.delete_bookmark("never stored"), false);
  EXPECT_FALSE(bookmarks_.get_by_id(bookmark.id).has_value());
}

TEST_F(ReaderBookmarkTest, RowsThatDoNotConvertAreLeftOut) {
  const ReaderBookmark good = added("ch", "good", 5);
  // One bad value per row: a text time, a fractional time, a blob thumbnail path and a NULL id.
  // Raw SQL gets them in because SQLite keeps values that do not fit a column's declared type.
  const char* bad_rows[] = {
      "INSERT INTO reader_bookmarks VALUES ('t', 'comic', 'ch', 'p1', '/t', 'noon')",
      "INSERT INTO reader_bookmarks VALUES ('r', 'comic', 'ch', 'p2', '/t', 1.5)",
      "INSERT INTO reader_bookmarks VALUES ('b', 'comic', 'ch', 'p3', x'00', 1)",
      "INSERT INTO reader_bookmarks VALUES (NULL, 'comic', 'ch', 'p4', '/t', 1)",
  };
  for (const char* sql : bad_rows) exec(db_, sql);
  LogCapture capture;
  EXPECT_THAT(field_values(bookmarks_.get_by_chapter("comic", "ch"), &ReaderBookmark::image_path),
              ElementsAre("good"));
  // The fourth bad row has no id to look it up by, so only the list above covers it.
  for (const char* id : {"t", "r", "b"}) EXPECT_FALSE(bookmarks_.get_by_id(id).has_value()) << id;
  EXPECT_EQ(capture.count("reader_bookmark_repo"), 0u);
}

TEST_F(ReaderBookmarkTest, FailuresAreLoggedOrReturned) {
  added("ch", "p", 1);
  // Renaming takes the table out of reach without losing the schema, so it can be put back for the
  // second half.
  exec(db_, "ALTER TABLE reader_bookmarks RENAME TO bookmarks_table");
  {
    // The list has no way to return an error, so it gives an empty result and the log line is the
    // only trace. Add and delete below return the message to the caller.
    LogCapture capture;
    EXPECT_THAT(bookmarks_.get_by_chapter("comic", "ch"), IsEmpty());
    EXPECT_TRUE(
        capture.contains("ERROR tolvane_persistence::repositories::reader_bookmark_repo: "
                         "Failed to prepare bookmark query: no such table: "
                         "reader_bookmarks"));
  }
  EXPECT_EQ(bookmarks_.add(ReaderBookmark::create("c", "ch", "p", "")).error(),
            "Failed to add reader bookmark: no such table: reader_bookmarks");
  EXPECT_EQ(bookmarks_.delete_bookmark("x").error(),
            "Failed to delete reader bookmark: no such table: reader_bookmarks");
  // With the table back, the errors that follow can come only from the lock.
  exec(db_, "ALTER TABLE bookmarks_table RENAME TO reader_bookmarks");

  poison_lock(db_);
  LogCapture capture;
  EXPECT_THAT(bookmarks_.get_by_chapter("comic", "ch"), IsEmpty());
  EXPECT_TRUE(capture.contains(
      "ERROR tolvane_persistence::repositories::reader_bookmark_repo: Failed to get database "
      "connection: poisoned lock: another task failed inside"));
  EXPECT_FALSE(bookmarks_.get_by_id("x").has_value());
  EXPECT_EQ(bookmarks_.add(ReaderBookmark::create("c", "ch", "p", "")).error(),
            kPoisonedLock);
  EXPECT_EQ(bookmarks_.delete_bookmark("x").error(), kPoisonedLock);
}

}  // namespace
}  // namespace tolvane::persistence::repositories
