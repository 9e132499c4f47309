/*
 * Runs the series repository against a temporary database, mostly through its interface. Series,
 * their member comics and the decisions recorded under a series name are written and read back,
 * with plain SQL checking what was really stored. The comic repository supplies the comics,
 * because a membership must point at a stored comic and a stored series. The later tests cover
 * values that cannot be read and a poisoned lock, and show which reads can tell a failure from an
 * empty result.
 */
#include "persistence/repositories/series_repository.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "domain/entities/comic.hpp"
#include "persistence/repositories/comic_repository.hpp"
#include "platform/logging/log_capture.hpp"
#include "persistence/testing/statement_counter.hpp"
#include "platform/testing/field_values.hpp"
#include "persistence/testing/test_database.hpp"

namespace tolvane::persistence::repositories {
namespace {

using database::Database;
using domain::entities::Comic;
using domain::entities::Series;
using domain::entities::SeriesDecision;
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
using ::testing::UnorderedElementsAre;

class SeriesRepositoryTest : public ::testing::Test {
 protected:
  SeriesRepositoryTest()
      : db_(open_database(dir_.path() / "tolvane.db")), sqlite_series_(db_), comics_(db_) {}

  // Inserts a comic and returns its id for use as a member. Foreign keys reject a membership whose
  // comic is not stored.
  std::string stored_comic(const std::string& name) {
    const Comic comic = Comic::create("s", name, name);
    EXPECT_TRUE(comics_.insert_many({comic}).has_value());
    return comic.id;
  }
  // If creating fails, the test is marked as failed and gets an empty Series, so it goes on
  // instead of reading a value that is not there.
  Series created(const std::string& name) {
    auto made = series().create(name);
    EXPECT_TRUE(made.has_value()) << made.error();
    return made.value_or(Series{});
  }
  // Callers see the interface.
  const SeriesRepository& series() const { return sqlite_series_; }

  TempDir dir_;
  Database db_;
  SqliteSeriesRepository sqlite_series_;
  ComicRepository comics_;
};

// A series is identified by its id alone, so two may share a name. Sorting by bytes puts capitals
// before small letters, which is why Zeta comes before alpha.
TEST_F(SeriesRepositoryTest, NamesNeedNotBeUniqueAndListInByteOrder) {
  const Series first = created("Saga");
  const Series second = created("Saga");
  created("alpha");
  created("Zeta");
  EXPECT_NE(first.id, second.id);
  EXPECT_THAT(field_values(series().get_all(), &Series::name),
              ElementsAre("Saga", "Saga", "Zeta", "alpha"));
  EXPECT_EQ(series().get_by_id(first.id), first);
  EXPECT_FALSE(series().get_by_id("missing").has_value());

  ASSERT_TRUE(series().rename(first.id, "Saga II").has_value());
  // The rename goes by id and leaves the creation time as it was.
  EXPECT_EQ(series().get_by_id(first.id)->name, "Saga II");
  EXPECT_EQ(series().get_by_id(first.id)->created_at, first.created_at);
}

TEST_F(SeriesRepositoryTest, MembershipWrites) {
  const Series saga = created("Saga");
  const std::string one = stored_comic("One");
  const std::string two = stored_comic("Two");
  ASSERT_TRUE(series().add_comic(saga.id, one).has_value());
  // Adding a member twice succeeds and leaves one row, so callers need not check first.
  ASSERT_TRUE(series().add_comic(saga.id, one).has_value());
  ASSERT_TRUE(series().add_comic(saga.id, two).has_value());
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM series_comics WHERE comic_id = ?1", one), "1");
  // Each membership starts with the same sort_order. The order of members is then not fixed, so
  // the checks below ignore it.
  EXPECT_EQ(scalar(db_, "SELECT DISTINCT sort_order FROM series_comics"), "0");
  EXPECT_THAT(series().get_comic_ids(saga.id), UnorderedElementsAre(one, two));
  EXPECT_THAT(series().try_get_comic_ids(saga.id).value(), UnorderedElementsAre(one, two));
  EXPECT_THAT(series().get_series_for_comic(one), ElementsAre(saga.id));

  struct FailingAdd {
    const char* label;
    std::string series_id;
    std::string comic_id;
  };
  // One side is missing in each case. The database rejects both with the same message, so the
  // error does not tell which id was wrong.
  const FailingAdd failing[] = {{"unknown comic", saga.id, "no-such-comic"},
                                {"unknown series", "no-such-series", one}};
  for (const auto& f : failing) {
    const auto added = series().add_comic(f.series_id, f.comic_id);
    ASSERT_FALSE(added.has_value()) << f.label;
    EXPECT_EQ(added.error(), "Failed to add comic to series: FOREIGN KEY constraint failed")
        << f.label;
  }

  // Writes naming nothing stored succeed and change nothing.
  const auto before = query(db_, "SELECT * FROM series_comics ORDER BY 1, 2");
  EXPECT_TRUE(series().remove_comic(saga.id, "no-such-comic").has_value());
  EXPECT_TRUE(series().delete_series("no-such-series").has_value());
  EXPECT_TRUE(series().rename("no-such-series", "X").has_value());
  EXPECT_EQ(query(db_, "SELECT * FROM series_comics ORDER BY 1, 2"), before);
  EXPECT_THAT(field_values(series().get_all(), &Series::name), ElementsAre("Saga"));

  ASSERT_TRUE(series().remove_comic(saga.id, two).has_value());
  EXPECT_THAT(series().get_comic_ids(saga.id), ElementsAre(one));
}

TEST_F(SeriesRepositoryTest, MembershipsListEverySeriesInSortOrderInOneStatement) {
  const Series saga = created("Saga");
  const Series other = created("Other");
  created("Empty");
  const std::string one = stored_comic("One");
  const std::string two = stored_comic("Two");
  const std::string three = stored_comic("Three");
  for (const auto& id : {one, two, three}) ASSERT_TRUE(series().add_comic(saga.id, id).has_value());
  ASSERT_TRUE(series().add_comic(other.id, two).has_value());
  // Three keeps 0, two gets 1 and one gets 2, so the expected order is the reverse of the order of
  // adding. The update of two also touches its row in the other series.
  exec(db_, "UPDATE series_comics SET sort_order = 2 WHERE comic_id = ?1", one);
  exec(db_, "UPDATE series_comics SET sort_order = 1 WHERE comic_id = ?1", two);

  // A connection opened after the counter is installed counts its statements.
  persistence::testing::StatementCounter::install();
  // A second connection to the same file. The one in the fixture was opened before the counter was
  // installed.
  const Database counted = open_database(dir_.path() / "tolvane.db");
  const SqliteSeriesRepository repository(counted);
  const std::uint64_t before =
      persistence::testing::StatementCounter::statements_on(dir_.path() / "tolvane.db");
  // One statement however many series there are. Reading the members series by series would raise
  // the count with each series.
  const auto members = repository.get_memberships();
  EXPECT_EQ(persistence::testing::StatementCounter::statements_on(dir_.path() / "tolvane.db"),
            before + 1);
  // The series without members has no entry at all, so callers must treat a missing id as an empty
  // series.
  EXPECT_EQ(members, (std::unordered_map<std::string, std::vector<std::string>>{
                         {saga.id, {three, two, one}}, {other.id, {two}}}));
  // The bulk read and the single read have to agree on the members and on their order.
  for (const auto& [id, ids] : members) EXPECT_EQ(ids, repository.get_comic_ids(id));

  poison_lock(counted);
  // An empty map is also what a failed read gives, so it does not prove that there are no members.
  EXPECT_TRUE(repository.get_memberships().empty());
}

TEST_F(SeriesRepositoryTest, DeletionsCascadeToMembersButNotToDecisions) {
  const Series saga = created("Saga");
  const Series other = created("Other");
  const std::string one = stored_comic("One");
  const std::string two = stored_comic("Two");
  for (const auto& id : {one, two}) ASSERT_TRUE(series().add_comic(saga.id, id).has_value());
  ASSERT_TRUE(series().add_comic(other.id, two).has_value());
  // A decision holds the series name, not its id, so it can outlive the series.
  ASSERT_TRUE(series().add_decision({"Saga", std::nullopt, "rejected"}).has_value());

  ASSERT_TRUE(series().delete_series(saga.id).has_value());
  EXPECT_THAT(series().get_series_for_comic(one), IsEmpty());
  // Only the memberships of the deleted series go. The comic itself and its place in the other
  // series stay.
  EXPECT_THAT(series().get_series_for_comic(two), ElementsAre(other.id));
  EXPECT_TRUE(series().has_decision("Saga", std::nullopt));

  // The cascade works from the comic's side too: the other series loses its last member but stays.
  ASSERT_TRUE(comics_.delete_comic(two).has_value());
  EXPECT_THAT(series().get_comic_ids(other.id), IsEmpty());
  // A success holding an empty list, which is how this read says that the series really has no
  // members.
  EXPECT_EQ(series().try_get_comic_ids(other.id), std::vector<std::string>{});
}

TEST_F(SeriesRepositoryTest, DecisionsWithAndWithoutAComic) {
  const std::string comic = stored_comic("One");
  ASSERT_TRUE(series().add_decision({"Saga", std::nullopt, "no series"}).has_value());
  ASSERT_TRUE(series().add_decision({"Saga", comic, "not a member"}).has_value());
  // A decision without a comic is stored with an empty text as its comic id, which sorts first
  // here. Reading turns it back into no value, as the next check shows.
  EXPECT_EQ(query(db_, "SELECT comic_id, decision FROM series_decisions ORDER BY comic_id"),
            (testing::Rows{{"", "no series"}, {comic, "not a member"}}));
  EXPECT_THAT(series().get_decisions(),
              UnorderedElementsAre(SeriesDecision{"Saga", std::nullopt, "no series"},
                                   SeriesDecision{"Saga", comic, "not a member"}));

  // The same name and comic again replaces the decision instead of adding a row, so the table
  // still holds two.
  ASSERT_TRUE(series().add_decision({"Saga", std::nullopt, "changed my mind"}).has_value());
  EXPECT_EQ(query(db_, "SELECT decision FROM series_decisions WHERE comic_id = ''"),
            (testing::Rows{{"changed my mind"}}));
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM series_decisions"), "2");

  // A question to has_decision and its answer. The name must match in case, and a decision
  // recorded for no comic does not cover a particular comic: "Saga" with "other" is false.
  struct Lookup {
    const char* name;
    std::optional<std::string> comic_id;
    bool expected;
  };
  const Lookup lookups[] = {
      {"Saga", std::nullopt, true},    {"Saga", comic, true},
      {"Saga", std::string(""), true},  // the empty text is how "no comic" is kept
      {"saga", std::nullopt, false},   {"Saga", "other", false},
      {"Other", std::nullopt, false},
  };
  for (const auto& l : lookups) {
    EXPECT_EQ(series().has_decision(l.name, l.comic_id), l.expected)
        << l.name << " / " << l.comic_id.value_or("(none)");
  }
}

TEST_F(SeriesRepositoryTest, RowsThatDoNotConvertAreLeftOut) {
  const Series good = created("Good");
  // A time that is text and a name that is a blob. Either one makes the whole series unreadable.
  exec(db_, "INSERT INTO series VALUES ('t', 'Text time', 'yesterday'), ('b', x'00', 1)");
  // The first, second and fourth rows each have a blob in a different column: name, comic id and
  // decision. Only the third is readable, and its empty comic id becomes no value.
  exec(db_,
       "INSERT INTO series_decisions VALUES (x'00', '', 'd'), ('n', x'01', 'd'), "
       "('ok', '', 'fine'), ('r', '', x'02')");
  EXPECT_THAT(field_values(series().get_all(), &Series::name), ElementsAre("Good"));
  EXPECT_FALSE(series().get_by_id("t").has_value());
  EXPECT_THAT(series().get_decisions(), ElementsAre(SeriesDecision{"ok", std::nullopt, "fine"}));
}

// A failed read of the members must never look like an empty series to a caller that deletes
// empty ones.
TEST_F(SeriesRepositoryTest, OnlyTheTryReadTellsAFailedMemberListFromAnEmptySeries) {
  const Series saga = created("Saga");
  // The blob names no stored comic, so enforcement has to be off for the insert. It goes back on
  // at once to leave the connection as the other code expects it.
  exec(db_, "PRAGMA foreign_keys = 0");
  exec(db_, "INSERT INTO series_comics (series_id, comic_id) VALUES (?1, x'00')", saga.id);
  exec(db_, "PRAGMA foreign_keys = 1");
  // The plain read skips the bad member and shows an empty list although a row exists. The try
  // read turns one unreadable member into an error for the whole list, so code that deletes empty
  // series must use that one.
  EXPECT_THAT(series().get_comic_ids(saga.id), IsEmpty());
  const auto unreadable = series().try_get_comic_ids(saga.id);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error(), "Query failed: a member's comic id is not text");

  // A missing table is the second way to fail. The plain read logs it and still returns an empty
  // list, while the try read hands the same message back.
  exec(db_, "ALTER TABLE series_comics RENAME TO series_comics_table");
  {
    LogCapture capture;
    EXPECT_THAT(series().get_comic_ids(saga.id), IsEmpty());
    EXPECT_TRUE(
        capture.contains("ERROR tolvane_persistence::repositories::series_repo: Failed to "
                         "prepare query: no such table: series_comics"));
  }
  EXPECT_EQ(series().try_get_comic_ids(saga.id).error(),
            "Failed to prepare query: no such table: series_comics");
  // Restored so that the last error can come only from the lock.
  exec(db_, "ALTER TABLE series_comics_table RENAME TO series_comics");

  poison_lock(db_);
  EXPECT_EQ(series().try_get_comic_ids(saga.id).error(), kPoisonedLock);
}

TEST_F(SeriesRepositoryTest, APoisonedLockEmptiesListsAndFailsWrites) {
  const Series saga = created("Saga");
  ASSERT_TRUE(series().add_decision({"Saga", std::nullopt, "d"}).has_value());
  poison_lock(db_);
  LogCapture capture;
  EXPECT_THAT(series().get_all(), IsEmpty());
  EXPECT_THAT(series().get_comic_ids(saga.id), IsEmpty());
  EXPECT_THAT(series().get_series_for_comic("c"), IsEmpty());
  EXPECT_THAT(series().get_decisions(), IsEmpty());
  // One line for each of the four lists above. The capture starts after the poisoning, so nothing
  // earlier adds to the count.
  EXPECT_EQ(capture.count("ERROR tolvane_persistence::repositories::series_repo: Failed to get db "
                          "connection: poisoned lock: another task failed inside"),
            4u);
  // The series and the decision are both stored, yet the answers are "none" and "no". From these
  // two calls a caller cannot tell a failure from a missing row.
  EXPECT_FALSE(series().get_by_id(saga.id).has_value());
  EXPECT_FALSE(series().has_decision("Saga", std::nullopt));

  // Writes return the lock error to the caller.
  EXPECT_EQ(series().create("New").error(), kPoisonedLock);
  EXPECT_EQ(series().delete_series(saga.id).error(), kPoisonedLock);
  EXPECT_EQ(series().rename(saga.id, "X").error(), kPoisonedLock);
  // No comic "c" is stored, but the lock is taken before the statement runs, so its error comes
  // back and not the foreign key one.
  EXPECT_EQ(series().add_comic(saga.id, "c").error(), kPoisonedLock);
  EXPECT_EQ(series().remove_comic(saga.id, "c").error(), kPoisonedLock);
  EXPECT_EQ(series().add_decision({"X", std::nullopt, "d"}).error(), kPoisonedLock);
}

}  // namespace
}  // namespace tolvane::persistence::repositories
