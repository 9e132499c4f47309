/*
 * Exercises the comic repository against a real SQLite file: which indexes its reads use, how
 * lists are ordered and cut, which columns each write touches, and what happens with malformed
 * rows and failing queries. Comics go in through the repository, while direct SQL on the same
 * connection prepares related rows, plants values the repository would not write, or swaps the
 * table for a broken view. The reads come in two kinds: the plain ones answer with an empty or
 * partial result when the database fails, and their try_ counterparts return the error text. Tests
 * that poison the database lock do so last, since calls that need the database fail from then on.
 */
#include "persistence/repositories/comic_repository.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "domain/entities/comic.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/testing/field_values.hpp"
#include "persistence/repositories/comic_statements.hpp"
#include "persistence/testing/test_database.hpp"

namespace tolvane::persistence::repositories {
namespace {

using database::Database;
using domain::entities::Comic;
using domain::entities::from_unix_seconds;
using domain::entities::UtcDateTime;
using platform::logging::LogCapture;
using platform::testing::field_values;
using ::testing::ElementsAre;
using testing::exec;
using testing::kPoisonedLock;
using testing::open_database;
using testing::poison_lock;
using ::testing::Pair;
using testing::scalar;
using testing::TempDir;
using ::testing::UnorderedElementsAre;

// Dereferences without a check, so s must be a time that from_unix_seconds accepts.
UtcDateTime seconds(std::int64_t s) {
  return *from_unix_seconds(s);
}

class ComicRepositoryTest : public ::testing::Test {
 protected:
  ComicRepositoryTest() : db_(open_database(dir_.path() / "tolvane.db")), comics_(db_) {}

  // Returns the comic as built in memory, not as read back. Its added_time may still have a
  // sub-second part that the table drops, so tests that compare it with a stored row floor that
  // field first. The check is an EXPECT because an ASSERT needs a function that returns void.
  Comic stored(const std::string& source_id, const std::string& name) {
    Comic comic = Comic::create(source_id, name + ".cbz", name);
    EXPECT_TRUE(comics_.insert_many({comic}).has_value());
    return comic;
  }

  // The constructor's initialisers rely on this order: the directory, then the database file in
  // it, then the repository on that database.
  TempDir dir_;
  Database db_;
  ComicRepository comics_;
};

// The views' reads over a library of 10,000 comics go through an index: none reads every row
// to find a few, and the name-ordered lists need no sort of the whole table.
TEST_F(ComicRepositoryTest, TheViewsReadsOfTenThousandComicsGoThroughTheirIndexes) {
  std::vector<Comic> rows;
  // Each source gets 5,000 comics, 100 are favourites and 200 have a read time. Names run against
  // insertion order: i = 0 is "Comic 9999" and i = 9999 is "Comic 0", so a list in row order would
  // not look sorted by name.
  for (int i = 0; i < 10000; ++i) {
    Comic comic = Comic::create(i % 2 == 0 ? "a" : "b", std::to_string(i) + ".cbz",
                                "Comic " + std::to_string(9999 - i));
    comic.is_favorite = i % 100 == 0;
    if (i % 50 == 0) comic.last_read_time = from_unix_seconds(1'700'000'000 + i);
    rows.push_back(std::move(comic));
  }
  ASSERT_TRUE(comics_.insert_many(rows).has_value());
  // Each statement, its index, and whether it takes a parameter (?1).
  const std::tuple<std::string_view, const char*, bool> reads[] = {
      {kSelectAll, "idx_comics_name", false},
      {kSelectBySource, "idx_comics_source", true},
      {kSelectFavorites, "idx_comics_favorite", false},
      {kSelectRecent, "idx_comics_last_read", true},
      {kSelectThumbnailRefs, "idx_comics_source", true},
  };
  for (const auto& [statement, index, parameter] : reads) {
    // EXPLAIN QUERY PLAN describes the steps without running the statement, so the text bound to
    // ?1 need not make sense for it. The readable description is the last column of each row.
    const std::string explain = "EXPLAIN QUERY PLAN " + std::string(statement);
    std::string plan;
    for (const auto& row : parameter ? testing::query(db_, explain, std::string("a"))
                                     : testing::query(db_, explain)) {
      plan += row.back() + "\n";
    }
    EXPECT_THAT(plan, ::testing::HasSubstr(index)) << statement;
    // The newline added above is part of the pattern. A scan of the bare table ends right after
    // its name, while "SCAN comics USING INDEX idx_comics_name" walks the index in order and is
    // allowed.
    EXPECT_THAT(plan, ::testing::Not(::testing::HasSubstr("SCAN comics\n"))) << statement;
    // A temporary B-tree in the plan is how SQLite reports a separate sort. Only the full list is
    // held to having none.
    if (statement == kSelectAll) {
      EXPECT_THAT(plan, ::testing::Not(::testing::HasSubstr("TEMP B-TREE"))) << plan;
    }
  }
  EXPECT_EQ(comics_.get_all().front().name, "Comic 0");
}

TEST_F(ComicRepositoryTest, EmptyTableGivesEmptyAnswers) {
  // Nothing may be logged either: finding no rows is a normal answer, not a failure.
  LogCapture capture;
  EXPECT_TRUE(comics_.get_all().empty());
  EXPECT_TRUE(comics_.get_by_source("s").empty());
  EXPECT_TRUE(comics_.get_favorites().empty());
  EXPECT_TRUE(comics_.get_recent(50).empty());
  EXPECT_TRUE(comics_.get_thumbnail_refs("s").empty());
  EXPECT_FALSE(comics_.get_by_id("c").has_value());
  EXPECT_TRUE(comics_.try_get_by_source("s").value().empty());
  EXPECT_TRUE(comics_.try_get_thumbnail_refs("s").value().empty());
  EXPECT_TRUE(comics_.insert_many({}).has_value());
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(ComicRepositoryTest, ListsOrderNamesByBytes) {
  for (const char* name : {"gamma", "Beta", "alpha", "Zeta"}) {
    // Favourites are set by a second write, because a stored comic starts without the flag.
    Comic comic = stored("s", name);
    comic.is_favorite = true;
    ASSERT_TRUE(comics_.update(comic).has_value());
  }
  stored("other", "Aardvark");
  // Byte order puts capitals before small letters, so "Zeta" (Z is 0x5A) comes before "alpha" (a
  // is 0x61). A case-insensitive sort would give alpha, Beta, gamma, Zeta.
  EXPECT_THAT(field_values(comics_.get_all(), &Comic::name),
              ElementsAre("Aardvark", "Beta", "Zeta", "alpha", "gamma"));
  EXPECT_THAT(field_values(comics_.get_by_source("s"), &Comic::name),
              ElementsAre("Beta", "Zeta", "alpha", "gamma"));
  EXPECT_THAT(field_values(comics_.try_get_by_source("s").value(), &Comic::name),
              ElementsAre("Beta", "Zeta", "alpha", "gamma"));
  EXPECT_THAT(field_values(comics_.get_favorites(), &Comic::name),
              ElementsAre("Beta", "Zeta", "alpha", "gamma"));
}

TEST_F(ComicRepositoryTest, RecentListsTheLatestReadFirst) {
  std::vector<Comic> batch;
  for (int i = 0; i < 60; ++i) {
    Comic comic = Comic::create("s", "read" + std::to_string(i), "read" + std::to_string(i));
    comic.last_read_time = seconds(1'700'000'000 + i);
    batch.push_back(comic);
  }
  // Has no read time, so it must stay out of the recent list however large the limit is.
  batch.push_back(Comic::create("s", "never", "never read"));
  ASSERT_TRUE(comics_.insert_many(batch).has_value());
  const auto recent = comics_.get_recent(50);
  ASSERT_EQ(recent.size(), 50u);
  EXPECT_EQ(recent.front().name, "read59");
  // The newest 50 of read0 to read59 are read59 down to read10, since 59 - 49 = 10.
  EXPECT_EQ(recent.back().name, "read10");
  EXPECT_TRUE(std::is_sorted(recent.begin(), recent.end(), [](const Comic& a, const Comic& b) {
    return a.last_read_time > b.last_read_time;
  }));
  EXPECT_TRUE(comics_.get_recent(0).empty());
  // The largest 32-bit count works as a limit and gives 60 comics, not 61, because the unread one
  // is left out.
  EXPECT_EQ(comics_.get_recent(4'294'967'295u).size(), 60u);

  const Comic latest = recent.front();
  ASSERT_TRUE(comics_.remove_from_recent(latest.id).has_value());
  EXPECT_EQ(comics_.get_recent(1).front().name, "read58");
  // Taking a comic off the list clears its read time and leaves the row. latest was read from the
  // table, so its added_time is already in whole seconds and needs no flooring here.
  Comic expected = latest;
  expected.last_read_time.reset();
  EXPECT_EQ(comics_.get_by_id(latest.id), expected);

  // Stamping a read leaves every other column as stored, and puts the comic first again.
  const Comic never = *comics_.get_by_source_and_path("s", "never");
  ASSERT_TRUE(comics_.set_last_read_time(never.id, seconds(1'800'000'000)).has_value());
  Comic stamped = never;
  stamped.last_read_time = seconds(1'800'000'000);
  EXPECT_EQ(comics_.get_by_id(never.id), stamped);
  EXPECT_EQ(comics_.get_recent(1).front().name, "never read");
  // Stamping an id that does not exist counts as success.
  EXPECT_TRUE(comics_.set_last_read_time("no-such-id", seconds(1)).has_value());
}

TEST_F(ComicRepositoryTest, UpdateWritesEverythingButTheAddedTime) {
  const Comic original = stored("s", "A");
  Comic changed = original;
  changed.name = "A2";
  changed.cover_path = "/covers/a.png";
  changed.thumbnail_path = "/thumbs/a.webp";
  changed.current_page = 12;
  changed.current_chapter = 3;
  changed.read_progress = 10000;
  // The 987,654 microseconds are dropped on writing, so the row is expected to hold 1,700,000,123
  // exactly.
  changed.last_read_time = seconds(1'700'000'123) + std::chrono::microseconds(987'654);
  changed.is_favorite = true;
  // update() has to ignore this field; the expected row below keeps the time at which the comic
  // was first added.
  changed.added_time = seconds(5);
  ASSERT_TRUE(comics_.update(changed).has_value());

  Comic expected = changed;
  expected.added_time = std::chrono::floor<std::chrono::seconds>(original.added_time);
  expected.last_read_time = seconds(1'700'000'123);
  EXPECT_EQ(comics_.get_by_id(original.id), expected);

  // A comic that was never inserted makes update() succeed without effect. It must not create a
  // row, so the count stays 1.
  Comic unknown = Comic::create("s", "nowhere", "Nobody");
  ASSERT_TRUE(comics_.update(unknown).has_value());
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM comics"), "1");
}

TEST_F(ComicRepositoryTest, ReadingProgressLeavesTheRestOfTheRow) {
  const Comic original = stored("s", "A");
  // Changed elsewhere after the reader read the row.
  Comic favourite = original;
  favourite.is_favorite = true;
  favourite.thumbnail_path = "/covers/a.webp";
  ASSERT_TRUE(comics_.update(favourite).has_value());

  // Starts from the copy taken before the favourite and thumbnail were written, as a reader that
  // has been open for a while would hold. Writing that whole copy would undo both changes, so the
  // method may write just the page, chapter, progress and read time.
  Comic read = original;
  read.current_page = 7;
  read.current_chapter = 2;
  read.read_progress = 6250;
  read.last_read_time = seconds(1'700'000'000);
  // Set to show that a name changed in the passed comic is not written.
  read.name = "renamed by nobody";
  ASSERT_TRUE(comics_.update_reading_progress(read).has_value());

  Comic expected = favourite;
  expected.added_time = std::chrono::floor<std::chrono::seconds>(original.added_time);
  expected.current_page = 7;
  expected.current_chapter = 2;
  expected.read_progress = 6250;
  expected.last_read_time = seconds(1'700'000'000);
  EXPECT_EQ(comics_.get_by_id(original.id), expected);
}

// The toggle gets an id, not a comic, so it works from the stored flag and cannot write back old
// values of other columns.
TEST_F(ComicRepositoryTest, ToggleFavoriteFlipsTheFlagAloneAndNeedsTheRow) {
  const Comic original = stored("s", "A");
  ASSERT_TRUE(comics_.toggle_favorite(original.id).has_value());
  EXPECT_TRUE(comics_.get_by_id(original.id)->is_favorite);
  EXPECT_EQ(comics_.get_favorites().size(), 1U);

  // A reading position saved after the card was drawn stays through the second toggle.
  Comic read = original;
  read.current_page = 4;
  read.read_progress = 2500;
  read.last_read_time = seconds(1'700'000'000);
  ASSERT_TRUE(comics_.update_reading_progress(read).has_value());
  ASSERT_TRUE(comics_.toggle_favorite(original.id).has_value());
  const std::optional<Comic> after = comics_.get_by_id(original.id);
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->is_favorite);
  EXPECT_EQ(after->current_page, 4U);
  EXPECT_EQ(after->read_progress, 2500U);
  EXPECT_EQ(after->last_read_time, seconds(1'700'000'000));

  // Unlike update() or set_last_read_time(), which accept an unknown id silently, the toggle
  // reports it.
  const auto missing = comics_.toggle_favorite("no such comic");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Comic not found");
  poison_lock(db_);
  EXPECT_EQ(comics_.toggle_favorite(original.id).error(), kPoisonedLock);
}

TEST_F(ComicRepositoryTest, PasswordLinksFollowTheSavedPasswords) {
  const Comic comic = stored("s", "A");
  // A placeholder blob is enough, since the link refers to the password's id and nothing here
  // opens the ciphertext.
  exec(db_, "INSERT INTO archive_passwords (id, ciphertext, created_at) VALUES ('p', x'00', 1)");
  ASSERT_TRUE(comics_.set_password_id(comic.id, "p").has_value());
  EXPECT_EQ(comics_.get_by_id(comic.id)->password_id, "p");
  ASSERT_TRUE(comics_.set_password_id(comic.id, std::nullopt).has_value());
  EXPECT_EQ(comics_.get_by_id(comic.id)->password_id, std::nullopt);

  ASSERT_TRUE(comics_.set_password_id(comic.id, "p").has_value());
  // Deleted with plain SQL, past any repository, so it is the schema that clears the link in the
  // comic.
  exec(db_, "DELETE FROM archive_passwords WHERE id = 'p'");
  EXPECT_EQ(comics_.get_by_id(comic.id)->password_id, std::nullopt);

  // The foreign key refuses a link to a password that is not saved, whether it is set alone or as
  // part of a full update. The prefix tells which operation was refused.
  const auto unknown = comics_.set_password_id(comic.id, "missing");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "Failed to set comic password_id: FOREIGN KEY constraint failed");
  Comic with_unknown = comic;
  with_unknown.password_id = "missing";
  const auto updated = comics_.update(with_unknown);
  ASSERT_FALSE(updated.has_value());
  EXPECT_EQ(updated.error(), "Failed to update comic: FOREIGN KEY constraint failed");
}

TEST_F(ComicRepositoryTest, DeleteTakesTheComicOutOfItsSeries) {
  const Comic comic = stored("s", "A");
  exec(db_, "INSERT INTO series (id, name, created_at) VALUES ('x', 'X', 1)");
  exec(db_, "INSERT INTO series_comics (series_id, comic_id) VALUES ('x', ?1)", comic.id);
  ASSERT_TRUE(comics_.delete_comic(comic.id).has_value());
  // Deleting the same id again succeeds, so callers need not check first whether the comic still
  // exists.
  ASSERT_TRUE(comics_.delete_comic(comic.id).has_value());
  EXPECT_FALSE(comics_.get_by_id(comic.id).has_value());
  // The membership row has to go with the comic, or the series would keep pointing at an id that
  // no longer exists.
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM series_comics"), "0");
}

TEST_F(ComicRepositoryTest, ThumbnailRefsKeyTheComicsOfASourceByPath) {
  const Comic a = stored("s", "A");
  const Comic b = stored("s", "B");
  stored("other", "C");
  // Each pair is the thumbnail path first and the comic id second. Both are strings, so swapping
  // them would still compile.
  ASSERT_TRUE(comics_.update_thumbnails({{"/thumbs/a.webp", a.id}}).has_value());
  // The map goes from relative path to the comic's id and optional thumbnail. B has none and must
  // still be listed, with an empty value, while C belongs to another source and must be missing.
  const auto expect_refs = [&](const ThumbnailRefs& refs) {
    EXPECT_THAT(refs, UnorderedElementsAre(
                          Pair("A.cbz", Pair(a.id, std::optional<std::string>("/thumbs/a.webp"))),
                          Pair("B.cbz", Pair(b.id, std::optional<std::string>()))));
  };
  expect_refs(comics_.get_thumbnail_refs("s"));
  expect_refs(comics_.try_get_thumbnail_refs("s").value());
}

// Rows the program never writes, put in by hand: each must vanish from every answer, silently.
struct BadRow {
  const char* label;
  // The column and value are pasted into the UPDATE text, because a column name cannot be bound as
  // a parameter. Text values therefore carry their own SQL quotes.
  const char* column;
  const char* value;  // an SQL literal
};

TEST_F(ComicRepositoryTest, RowsThatDoNotFitTheRecordAreLeftOut) {
  // The position of an entry gives its row's id, bad0 to bad14, and the checks on bad6 and bad9 at
  // the end depend on that, so new entries belong after the last one. The limits are hit exactly:
  // 4294967296 is one more than an unsigned 32-bit number holds, 2147483648 one more than a signed
  // one.
  const BadRow bad_rows[] = {
      {"negative page", "current_page", "-1"},
      {"page beyond 32 bits", "current_page", "4294967296"},
      {"chapter as text", "current_chapter", "'abc'"},
      {"progress as real", "read_progress", "1.5"},
      {"name as blob", "name", "x'4142'"},
      {"null id", "id", "NULL"},
      {"source as blob", "source_id", "x'73'"},
      {"path as blob", "relative_path", "x'70'"},
      {"cover as blob", "cover_path", "x'00'"},
      {"thumbnail as blob", "thumbnail_path", "x'00'"},
      {"read time as text", "last_read_time", "'yesterday'"},
      {"added time as real", "added_time", "17.5"},
      {"added time beyond any date", "added_time", "9223372036854775807"},
      {"favourite beyond 32 bits", "is_favorite", "2147483648"},
      {"password link as blob", "password_id", "x'00'"},
  };
  // Foreign keys would refuse the blob link; the injected rows bypass every check.
  exec(db_, "PRAGMA foreign_keys = 0");
  // Neither a favourite nor read, so the favourites and the recent list must come out completely
  // empty below.
  const Comic good = stored("s", "Good");
  int n = 0;
  for (const auto& bad : bad_rows) {
    const std::string id = "bad" + std::to_string(n++);
    // Each row starts out valid, as a read favourite of source s with its id as path and name, and
    // then gets one bad value. It would show up in the lists if that value were accepted.
    exec(db_,
         "INSERT INTO comics (id, source_id, relative_path, name, added_time, last_read_time, "
         "is_favorite) VALUES (?1, 's', ?1, ?1, 1, 2, 1)",
         id);
    exec(db_, std::string("UPDATE comics SET ") + bad.column + " = " + bad.value + " WHERE id = ?1",
         id);
    // The row with the NULL id can no longer be looked up by the id it was inserted with.
    if (std::string(bad.column) != "id") {
      EXPECT_FALSE(comics_.get_by_id(id).has_value()) << bad.label;
    }
  }
  // Switching enforcement back on does not recheck rows already stored, so the blob link stays in
  // place.
  exec(db_, "PRAGMA foreign_keys = 1");

  LogCapture capture;
  EXPECT_THAT(field_values(comics_.get_all(), &Comic::name), ElementsAre("Good"));
  EXPECT_THAT(field_values(comics_.get_by_source("s"), &Comic::name), ElementsAre("Good"));
  // The try read leaves bad rows out as well: a row that does not fit is not a failed query.
  EXPECT_THAT(field_values(comics_.try_get_by_source("s").value(), &Comic::name),
              ElementsAre("Good"));
  EXPECT_TRUE(comics_.get_favorites().empty());
  EXPECT_TRUE(comics_.get_recent(50).empty());
  // Refs read the id, path and thumbnail of the source's rows: four bad rows fail there.
  const auto refs = comics_.get_thumbnail_refs("s");
  // The four are the NULL id, the blob path, the blob thumbnail and the blob source; the last
  // holds the byte of "s", but SQLite never treats a blob as equal to text. With 15 bad rows that
  // gives 15 - 4 + 1 = 12, the 1 being the good comic.
  EXPECT_EQ(refs.size(), std::size(bad_rows) - 4 + 1);
  EXPECT_FALSE(refs.contains("bad6"));
  EXPECT_FALSE(refs.contains("bad9"));
  EXPECT_TRUE(refs.contains(good.relative_path));
  EXPECT_TRUE(capture.lines().empty()) << ::testing::PrintToString(capture.lines());
}

TEST_F(ComicRepositoryTest, FailedReadsAreEmptyButTheTryReadsTellThem) {
  stored("s", "A");
  stored("s", "B");
  // A view in place of the table fails on its second row, after the first was read.
  exec(db_, "ALTER TABLE comics RENAME TO comics_table");
  // json() raises an error when it is evaluated on broken text, and the CASE reaches it for B
  // alone. The statement therefore prepares well and fails while stepping through the rows.
  exec(db_,
       "CREATE VIEW comics AS SELECT id, source_id, relative_path, "
       "CASE WHEN name = 'B' THEN json('{broken') ELSE name END AS name, cover_path, "
       "thumbnail_path, current_page, current_chapter, read_progress, last_read_time, "
       "added_time, is_favorite, password_id FROM comics_table");
  {
    LogCapture capture;
    // A had been read before the error, yet the plain read gives nothing rather than half a list.
    // It does not log the failure either; try_get_by_source is the way to learn of it.
    EXPECT_TRUE(comics_.get_by_source("s").empty());
    const auto listed = comics_.try_get_by_source("s");
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error(), "Query failed: malformed JSON");
    EXPECT_EQ(capture.count("comic_repo"), 0u) << ::testing::PrintToString(capture.lines());
  }
  exec(db_, "DROP VIEW comics");
  // The refs do not read the name, so the fault has to move to the thumbnail column to reach them.
  exec(db_,
       "CREATE VIEW comics AS SELECT id, source_id, relative_path, name, cover_path, "
       "CASE WHEN name = 'B' THEN json('{broken') ELSE thumbnail_path END AS thumbnail_path, "
       "current_page, current_chapter, read_progress, last_read_time, added_time, "
       "is_favorite, password_id FROM comics_table");
  // Here the plain read keeps what it had before the failure: one ref for A. Just the try version
  // shows that the result is incomplete.
  EXPECT_EQ(comics_.get_thumbnail_refs("s").size(), 1u);
  const auto refs = comics_.try_get_thumbnail_refs("s");
  ASSERT_FALSE(refs.has_value());
  EXPECT_EQ(refs.error(), "Query failed: malformed JSON");

  // With neither a table nor a view called comics, statements now fail while being prepared,
  // before any row is read.
  exec(db_, "DROP VIEW comics");
  {
    LogCapture capture;
    EXPECT_TRUE(comics_.get_all().empty());
    // get_all() has no try version in these tests and logs its failure as an error, whereas the
    // two reads by source below stay silent.
    EXPECT_TRUE(
        capture.contains("ERROR tolvane_persistence::repositories::comic_repo: Failed to "
                         "prepare query: no such table: comics"));
    // Drops the line get_all() has just logged, which would otherwise count against the silent
    // reads.
    capture.clear();
    EXPECT_TRUE(comics_.get_by_source("s").empty());
    EXPECT_TRUE(comics_.get_thumbnail_refs("s").empty());
    EXPECT_EQ(capture.count("comic_repo"), 0u) << ::testing::PrintToString(capture.lines());
  }
  EXPECT_EQ(comics_.try_get_by_source("s").error(),
            "Failed to prepare query: no such table: comics");
  EXPECT_EQ(comics_.try_get_thumbnail_refs("s").error(),
            "Failed to prepare query: no such table: comics");
  // A failed write returns its error even for an id that was never stored; success on unknown ids
  // holds while the statement itself can run.
  const auto written = comics_.delete_comic("x");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "Failed to delete comic: no such table: comics");

  // From here the failure comes from the lock, not from SQL, and the try reads pass its text on
  // without the "Query failed" or "Failed to prepare query" prefix.
  poison_lock(db_);
  {
    LogCapture capture;
    EXPECT_TRUE(comics_.get_by_source("s").empty());
    EXPECT_TRUE(comics_.get_thumbnail_refs("s").empty());
    EXPECT_EQ(capture.count("comic_repo"), 0u) << ::testing::PrintToString(capture.lines());
  }
  EXPECT_EQ(comics_.try_get_by_source("s").error(), kPoisonedLock);
  EXPECT_EQ(comics_.try_get_thumbnail_refs("s").error(),
            kPoisonedLock);
  // Empty batches of these two never reach the database.
  EXPECT_TRUE(comics_.update_thumbnails({}).has_value());
  EXPECT_TRUE(comics_.delete_many({}).has_value());
}

}  // namespace
}  // namespace tolvane::persistence::repositories
