// Series grouping over a real library database file: keys, similarities and group names, the
// runs' edge cases, unreadable members and refused writes, and the run checked against the
// pair-by-pair reference on a generated corpus.

#include "core/services/series_grouping.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/testing/series_grouping_reference.hpp"
#include "core/testing/test_library.hpp"
#include "persistence/repositories/source_repository.hpp"
#include "persistence/testing/test_database.hpp"
#include "platform/testing/temp_dir.hpp"

namespace tolvane::core::services {
namespace {

using domain::entities::Comic;
using domain::entities::SeriesDecision;
using domain::entities::Source;
using persistence::repositories::ComicRepository;
using persistence::repositories::SeriesRepository;
using persistence::repositories::SourceRepository;
using persistence::repositories::SqliteSeriesRepository;
using persistence::testing::exec;
using persistence::testing::query;
using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Series as stored: each name with its members (comic names, or ids), both sorted.
using StoredSeries = std::vector<std::pair<std::string, std::vector<std::string>>>;

// A library database file with one source, for comics named by the test.
class Library {
 public:
  // The source can be passed in so that two libraries hold the same source row, which lets comics
  // made for one be inserted into the other with their ids unchanged.
  explicit Library(const std::filesystem::path& file,
                   const Source& source = Source::create("Comics", "/comics"))
      : db_(testing::open_database(file)), comics_(db_), series_(db_), source_(source) {
    // A constructor cannot use the ASSERT macros, as they return from the function, so a source
    // that was not stored ends the test by an exception.
    if (!SourceRepository(db_, testing::test_cipher()).add(source_)) {
      throw std::runtime_error("source not stored");
    }
  }

  // Stores one comic per name, in order; the rows as stored.
  std::vector<Comic> add_comics(const std::vector<std::string>& names) {
    std::vector<Comic> made;
    for (const std::string& name : names) {
      // The counter runs on across calls, so comics of the same name, such as the pair "01" and
      // "01", still get different paths: c0, c1 and so on.
      made.push_back(Comic::create(source_.id, "c" + std::to_string(next_path_++), name));
    }
    EXPECT_TRUE(comics_.insert_many(made).has_value());
    return made;
  }

  // A series holding the named comics, which must be stored.
  void add_series(const std::string& name, const std::vector<std::string>& member_names) {
    // A failed ASSERT returns from this helper alone; the calling test carries on and then fails
    // on what is stored.
    const auto made = series_.create(name);
    ASSERT_TRUE(made.has_value()) << made.error();
    for (const std::string& member : member_names) {
      ASSERT_TRUE(series_.add_comic(made->id, id_of(member)).has_value());
    }
  }

  // The lookup is by name, so the comic's name has to be unique in this library for the id to be
  // the intended one.
  [[nodiscard]] std::string id_of(const std::string& comic_name) const {
    return persistence::testing::scalar(db_, "SELECT id FROM comics WHERE name = ?1", comic_name);
  }

  [[nodiscard]] StoredSeries stored(bool by_id = false) const {
    std::map<std::string, std::vector<std::string>> by_series;
    std::map<std::string, std::string> names;
    // Names serve the hand-written cases; ids tell apart comics that may share a name, as
    // comparing two whole libraries needs.
    const std::string member = by_id ? "c.id" : "c.name";
    for (auto& row :
         query(db_, "SELECT s.id, s.name, " + member +
                        " FROM series s LEFT JOIN series_comics m ON m.series_id = s.id "
                        "LEFT JOIN comics c ON c.id = m.comic_id")) {
      names[row[0]] = row[1];
      // Members are gathered by series id, so two series of the same name stay two entries and an
      // unwanted duplicate shows up in the comparison.
      auto& members = by_series[row[0]];
      // The left joins give a series without members one row whose comic is NULL, read here as the
      // text "NULL". Skipping it keeps the series in the result with an empty list.
      if (row[2] != "NULL") members.push_back(row[2]);
    }
    StoredSeries result;
    for (auto& [id, members] : by_series) {
      std::sort(members.begin(), members.end());
      result.emplace_back(names[id], std::move(members));
    }
    // Sorting is by bytes, and expected values have to be written in that order: "Blue Harbor 02"
    // comes before "Blue harbor 01" because "H" is less than "h", and names in ASCII come before
    // kana, Chinese and Hangul.
    std::sort(result.begin(), result.end());
    return result;
  }

  // The value is the number of series newly made; comics attached to existing series do not count.
  [[nodiscard]] persistence::Result<std::size_t> detect() const {
    return detect_series(comics_, series_);
  }

  [[nodiscard]] const persistence::database::Database& db() const { return db_; }
  [[nodiscard]] const ComicRepository& comics() const { return comics_; }
  [[nodiscard]] const SqliteSeriesRepository& series() const { return series_; }
  [[nodiscard]] const Source& source() const { return source_; }

 private:
  // Members are built in the order of declaration, and both repositories are constructed from db_,
  // so it has to stay above them.
  persistence::database::Database db_;
  ComicRepository comics_;
  SqliteSeriesRepository series_;
  Source source_;
  int next_path_ = 0;
};

TEST(SeriesKeys, WorkedNamesAndWhiteSpace) {
  // An empty key means that no title was found. The space matters in "海之歌 第1卷": without it title
  // and volume form one piece and nothing is left. "Vol.3" is dropped as a volume mark while
  // "V.01" stays part of the title. Hangul pieces are joined without their space, unlike the kana
  // ones further down.
  const std::pair<std::string, std::string> cases[] = {
      {"Blue Harbor Vol.3", "Blue Harbor"},
      {"Blue Harbor V.01", "Blue Harbor V.01"},
      {"Moon Garden - Chapter 12", "Moon Garden"},
      {"Iron Lake #5", "Iron Lake"},
      {"Silent Road ep3", "Silent Road"},
      {"Far Shore 02 (2019)", "Far Shore"},
      {"Red_Fox-01", "Red Fox"},
      {"Midnight Cherry", "Midnight"},
      {"海之歌 第1卷", "海之歌"},
      {"海之歌第1卷", ""},
      {"[Kmoe][海之歌]卷01", "海之歌"},
      {"Sky Tree 第3集", "Sky Tree"},
      {"うみのうた 1巻", "うみのうた"},
      {"바다노래 1권", "바다노래1권"},
      // Beyond the worked names: white space of Unicode around a title and after the tag, an
      // empty second bracket, the tag's case, a token empty once trimmed, kana joined with a
      // space, full-width brackets and the lenticular ones as separators.
      {"\u3000Blue Harbor 01\u00A0", "Blue Harbor"},
      {"\u00A0\u3000海之歌 第2卷\u3000", "海之歌"},
      {"[Kmoe]\u3000\u00A0[海之歌]卷01", "海之歌"},
      {"[Kmoe] [Blue Harbor Vol.2] extra", "Blue Harbor"},
      {"[Kmoe][]卷01", ""},
      {"[kmoe][海之歌]卷01", "kmoe海之歌"},
      {"Blue Harbor \u00A0", "Blue Harbor"},
      {"うみ うた", "うみ うた"},
      {"（海之歌）【第1话】", "海之歌"},
      {"Vol.1", ""},
      {"", ""},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(normalize_series_name(name), key) << name;
  // Without the tag rule the brackets are separators like any other.
  EXPECT_EQ(tokenize_series_name("[Kmoe][海之歌]卷01"), "Kmoe海之歌");
}

// Each worked name is attached to the series named by its key; the one without a title stays.
TEST(SeriesKeys, WorkedNamesJoinTheSeriesOfTheirKeyInADatabase) {
  const platform::testing::TempDir dir;
  Library library(dir / "library.db");
  const std::vector<std::string> names = {
      "Blue Harbor Vol.3", "Blue Harbor V.01",   "Moon Garden - Chapter 12",
      "Iron Lake #5",      "Silent Road ep3",    "Far Shore 02 (2019)",
      "Red_Fox-01",        "Midnight Cherry",    "海之歌 第1卷",
      "海之歌第1卷",       "[Kmoe][海之歌]卷01", "Sky Tree 第3集",
      "うみのうた 1巻",    "바다노래 1권"};
  library.add_comics(names);
  const std::vector<std::string> keys = {
      "Blue Harbor", "Blue Harbor V.01", "Moon Garden", "Iron Lake", "Silent Road", "Far Shore",
      "Red Fox",     "Midnight",         "海之歌",      "Sky Tree",  "うみのうた",  "바다노래1권"};
  // The series are made empty beforehand, so a comic can join one only by its key and not by
  // likeness to a member.
  for (const std::string& key : keys) library.add_series(key, {});

  // No series is new, as 13 of the 14 comics join the 12 existing ones: two share "海之歌", and
  // "海之歌第1卷" has an empty key and stays out.
  EXPECT_EQ(library.detect(), 0u);
  EXPECT_EQ(library.stored(), (StoredSeries{{"Blue Harbor", {"Blue Harbor Vol.3"}},
                                            {"Blue Harbor V.01", {"Blue Harbor V.01"}},
                                            {"Far Shore", {"Far Shore 02 (2019)"}},
                                            {"Iron Lake", {"Iron Lake #5"}},
                                            {"Midnight", {"Midnight Cherry"}},
                                            {"Moon Garden", {"Moon Garden - Chapter 12"}},
                                            {"Red Fox", {"Red_Fox-01"}},
                                            {"Silent Road", {"Silent Road ep3"}},
                                            {"Sky Tree", {"Sky Tree 第3集"}},
                                            {"うみのうた", {"うみのうた 1巻"}},
                                            {"海之歌", {"[Kmoe][海之歌]卷01", "海之歌 第1卷"}},
                                            {"바다노래1권", {"바다노래 1권"}}}));
}

TEST(SeriesSimilarity, WorkedPairsAndTheirGroupNames) {
  struct Case {
    std::string a;
    std::string b;
    double similarity;
    std::optional<std::string> series;
  };
  // The expected values compare the keys, not the full names: 0.6 times the shared part of their
  // distinct characters and adjacent character pairs, plus 0.4 times the shorter length over the
  // longer. "Red Fox" and "Red Box" have 13 such pieces each, 10 in common and 16 together, and
  // equal lengths: 0.6 * 10 / 16 + 0.4 = 0.775. Case counts, so "harbor" and "Harbor" differ. An
  // empty key scores 0 even against itself.
  const Case cases[] = {
      {"Blue Harbor 01", "Blue Harbor 02", 1.0, "Blue Harbor"},
      {"Blue Harbor 01", "Blue Harbors 01", 0.6 * 20 / 22 + 0.4 * 11 / 12, "Blue Harbor"},
      {"Iron Lake 01", "Iron Lane 01", 0.6 * 14 / 19 + 0.4, "Iron La"},
      {"Red Fox", "Red Box", 0.775, "Red"},
      {"海之歌 01", "海之歌外传 01", 0.6 * 5 / 9 + 0.4 * 3 / 5, "海之歌"},
      {"Blue harbor 01", "Blue Harbor 02", 0.6 * 17 / 23 + 0.4, "Blue"},
      // The common beginning is one Latin letter: no series.
      {"Kiro", "Karo", 0.6 * 4 / 10 + 0.4, std::nullopt},
      {"Red Fox", "Blue Whale", 0.6 * 2 / 28 + 0.4 * 7 / 10, std::nullopt},
      {"01", "01", 0.0, std::nullopt},
      {"Saga", "Vol.1", 0.0, std::nullopt},
  };
  const platform::testing::TempDir dir;
  int file = 0;
  for (const Case& c : cases) {
    // The tolerance covers rounding in the written formulas. The two checks after it are exact:
    // swapping the names must not change a bit, and neither must the slower reference.
    EXPECT_THAT(name_similarity(c.a, c.b), DoubleNear(c.similarity, 1e-12)) << c.a << " / " << c.b;
    EXPECT_EQ(name_similarity(c.a, c.b), name_similarity(c.b, c.a)) << c.a;
    EXPECT_EQ(name_similarity(c.a, c.b), testing::reference_name_similarity(c.a, c.b)) << c.a;

    // A library file for each pair keeps comics of earlier pairs out of the grouping.
    Library library(dir / ("library" + std::to_string(file++) + ".db"));
    library.add_comics({c.a, c.b});
    const auto created = library.detect();
    ASSERT_TRUE(created.has_value()) << created.error();
    if (c.series) {
      EXPECT_EQ(*created, 1u) << c.a;
      std::vector<std::string> members = {c.a, c.b};
      std::sort(members.begin(), members.end());
      EXPECT_EQ(library.stored(), (StoredSeries{{*c.series, members}})) << c.a;
    } else {
      EXPECT_EQ(*created, 0u) << c.a;
      EXPECT_THAT(library.stored(), IsEmpty()) << c.a;
    }
  }
}

TEST(SeriesGrouping, EdgeCasesOnADatabase) {
  struct Case {
    std::string what;
    // Existing series with their members (stored first), then the comics outside any series.
    std::vector<std::pair<std::string, std::vector<std::string>>> series;
    std::vector<std::string> loose;
    // (series name, comic name); an empty comic name stands for a decision without a comic.
    std::vector<std::pair<std::string, std::string>> decisions;
    std::size_t created;
    StoredSeries after;
  };
  // Where a group's keys differ, its name is their common beginning: "Blue harbor" and "Blue
  // Harbor" part after "Blue", and "Iron Lake", "Iron Lane" and "Iron Land" after "Iron La". A
  // comic that finds neither a series nor a partner stays loose, like the lone "Blue Harbor" among
  // the tagged names.
  const Case cases[] = {
      {"every comic in a series",
       {{"Saga", {"Saga 1", "Saga 2"}}, {"Sage", {"Sage 1"}}},
       {},
       {},
       0,
       {{"Saga", {"Saga 1", "Saga 2"}}, {"Sage", {"Sage 1"}}}},
      {"one loose comic whose key names a series is attached",
       {{"Blue Harbor", {"Blue Harbor 01"}}},
       {"Blue Harbor 02"},
       {},
       0,
       {{"Blue Harbor", {"Blue Harbor 01", "Blue Harbor 02"}}}},
      {"one loose comic of another name is left alone",
       {{"Saga", {"Saga 1"}}},
       {"Iron Lake 3"},
       {},
       0,
       {{"Saga", {"Saga 1"}}}},
      {"new volumes join their series, no second series of its name",
       {{"Blue Harbor", {"Blue Harbor 01"}}},
       {"Blue Harbor 02", "Blue Harbor Vol.3", "\u3000Blue Harbor 04\u00A0"},
       {},
       0,
       {{"Blue Harbor",
         {"Blue Harbor 01", "Blue Harbor 02", "Blue Harbor Vol.3", "\u3000Blue Harbor 04\u00A0"}}}},
      {"two loose volumes make a new series",
       {},
       {"Blue Harbor 01", "Blue Harbor 02"},
       {},
       1,
       {{"Blue Harbor", {"Blue Harbor 01", "Blue Harbor 02"}}}},
      {"empty keys are never grouped",
       {},
       {"01", "02", "Vol.3", "第1卷", "海之歌第1卷"},
       {},
       0,
       {}},
      {"a decision keeps a comic out of a new series",
       {},
       {"Blue Harbor 01", "Blue Harbor 02", "Blue Harbor 03"},
       {{"Blue Harbor", "Blue Harbor 02"}},
       1,
       {{"Blue Harbor", {"Blue Harbor 01", "Blue Harbor 03"}}}},
      {"a decision keeps a comic out of an existing series",
       {{"Blue Harbor", {"Blue Harbor 01"}}},
       {"Blue Harbor 02", "Blue Harbor 03"},
       {{"Blue Harbor", "Blue Harbor 02"}},
       0,
       {{"Blue Harbor", {"Blue Harbor 01", "Blue Harbor 03"}}}},
      {"a decision without a comic keeps no series from being made",
       {},
       {"Blue Harbor 01", "Blue Harbor 02"},
       {{"Blue Harbor", ""}},
       1,
       {{"Blue Harbor", {"Blue Harbor 01", "Blue Harbor 02"}}}},
      {"a decision for another name keeps nothing out",
       {},
       {"Blue Harbor 01", "Blue Harbor 02"},
       {{"Blue Harbors", "Blue Harbor 01"}},
       1,
       {{"Blue Harbor", {"Blue Harbor 01", "Blue Harbor 02"}}}},
      {"titles differing in case are grouped under their common beginning",
       {},
       {"Blue harbor 01", "Blue Harbor 02"},
       {},
       1,
       {{"Blue", {"Blue Harbor 02", "Blue harbor 01"}}}},
      {"the [Kmoe] tag leaves only the bracketed title",
       {},
       {"[Kmoe][海之歌]卷01", "[Kmoe]\u3000[海之歌]卷02", "[Kmoe][Blue Harbor]卷01"},
       {},
       1,
       {{"海之歌", {"[Kmoe][海之歌]卷01", "[Kmoe]\u3000[海之歌]卷02"}}}},
      {"ideographic and no-break spaces around titles",
       {{"Sky Tree", {}}},
       {"\u3000Sky Tree 第3集\u3000", "\u00A0海之歌 01\u3000", "\u3000海之歌 02\u00A0"},
       {},
       1,
       {{"Sky Tree", {"\u3000Sky Tree 第3集\u3000"}},
        {"海之歌", {"\u00A0海之歌 01\u3000", "\u3000海之歌 02\u00A0"}}}},
      {"groups chain through similar members, named by all keys' beginning",
       {},
       {"Iron Lake 01", "Iron Lane 01", "Iron Land 01", "Red Fox", "Red Box"},
       {},
       2,
       {{"Iron La", {"Iron Lake 01", "Iron Land 01", "Iron Lane 01"}},
        {"Red", {"Red Box", "Red Fox"}}}},
  };
  const platform::testing::TempDir dir;
  int file = 0;
  for (const Case& c : cases) {
    Library library(dir / ("library" + std::to_string(file++) + ".db"));
    // Comics are stored before any series is filled, because add_series looks up its members' ids
    // by name.
    for (const auto& [name, members] : c.series) library.add_comics(members);
    library.add_comics(c.loose);
    for (const auto& [name, members] : c.series) library.add_series(name, members);
    for (const auto& [name, comic] : c.decisions) {
      const std::optional<std::string> id =
          comic.empty() ? std::nullopt : std::optional(library.id_of(comic));
      // A decision carries the series name rather than an id, so it can be stored for a series
      // that does not exist yet and still hold when the run would make it.
      ASSERT_TRUE(library.series().add_decision(SeriesDecision{name, id, "exclude"}).has_value());
    }
    EXPECT_EQ(library.detect(), c.created) << c.what;
    EXPECT_EQ(library.stored(), c.after) << c.what;
  }
}

// A member row that cannot be read would make its comic look loose and put it in a second
// series: the run ends with the read's text before any write.
TEST(SeriesGrouping, AnUnreadableMemberEndsTheRunBeforeAnyWrite) {
  const platform::testing::TempDir dir;
  Library library(dir / "library.db");
  // The run has work of both sorts waiting: "Blue Harbor 02" could be attached and the two "Iron
  // Lake" comics could form a series. Unchanged rows therefore show that the memberships are read
  // before anything is written.
  library.add_comics({"Blue Harbor 01", "Blue Harbor 02", "Iron Lake 01", "Iron Lake 02"});
  library.add_series("Blue Harbor", {"Blue Harbor 01"});
  library.add_series("Saga", {});
  const std::string saga =
      persistence::testing::scalar(library.db(), "SELECT id FROM series WHERE name = 'Saga'");
  // The one-byte blob matches no comic, so the insert would be refused with foreign keys enforced.
  // They are turned on again before the run.
  exec(library.db(), "PRAGMA foreign_keys = 0");
  exec(library.db(), "INSERT INTO series_comics (series_id, comic_id) VALUES (?1, x'00')", saga);
  exec(library.db(), "PRAGMA foreign_keys = 1");
  // Taken after the damaged row is in place, so the comparison covers the run alone.
  const StoredSeries before = library.stored(true);

  const auto run = library.detect();
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error(), "Query failed: a member's comic id is not text");
  EXPECT_EQ(library.stored(true), before);
}

TEST(SeriesGrouping, ARefusedWriteEndsTheRunWithItsText) {
  struct Case {
    std::string trigger;
    std::string error;
    StoredSeries after;
  };
  // The text given to RAISE comes back behind the repository's own prefix, and the run passes it
  // on unchanged.
  const Case cases[] = {
      {"CREATE TRIGGER refuse BEFORE INSERT ON series BEGIN SELECT RAISE(ABORT, 'full'); END",
       "Failed to create series: full",
       {{"Blue Harbor", {"Blue Harbor 01", "Blue Harbor 02"}}}},
      // The attachment is refused before any series is made.
      {"CREATE TRIGGER refuse BEFORE INSERT ON series_comics BEGIN "
       "SELECT RAISE(ABORT, 'full'); END",
       "Failed to add comic to series: full",
       {{"Blue Harbor", {"Blue Harbor 01"}}}},
  };
  const platform::testing::TempDir dir;
  int file = 0;
  for (const Case& c : cases) {
    Library library(dir / ("library" + std::to_string(file++) + ".db"));
    library.add_comics({"Blue Harbor 01", "Blue Harbor 02", "Iron Lake 01", "Iron Lake 02"});
    library.add_series("Blue Harbor", {"Blue Harbor 01"});
    // For the first trigger "Blue Harbor 02" is made a member beforehand. That leaves the "Iron
    // Lake" pair as the run's work, so creating their series is the write that gets refused.
    if (c.error.starts_with("Failed to create")) {
      ASSERT_TRUE(
          library.series()
              .add_comic(library.series().get_all().front().id, library.id_of("Blue Harbor 02"))
              .has_value());
    }
    // The trigger comes after the setup, whose own inserts into the same tables it would refuse.
    exec(library.db(), c.trigger);
    const auto run = library.detect();
    ASSERT_FALSE(run.has_value()) << c.trigger;
    EXPECT_EQ(run.error(), c.error);
    EXPECT_EQ(library.stored(), c.after) << c.trigger;
  }
}

// The reference compares every pair, each time from the names: the corpus is kept small for its
// sake (the benchmark runs 2,000 and 10,000 names), smaller still under AddressSanitizer, whose
// slow unwinding on every allocation makes it about 150 times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kGeneratedCorpusSize = 250;
#else
constexpr std::size_t kGeneratedCorpusSize = 600;
#endif

// The run that compares each distinct key once against the reference that compares every pair
// of comics by their names: the same series with the same members.
TEST(SeriesGrouping, MatchesThePairByPairReferenceOnAGeneratedCorpus) {
  const std::vector<std::string> names = testing::generated_comic_names(kGeneratedCorpusSize);
  const platform::testing::TempDir dir;
  Library fast(dir / "fast.db");
  // The second library takes the first one's source, since the comics inserted below carry that
  // source's id.
  Library reference(dir / "reference.db", fast.source());
  const std::vector<Comic> comics = fast.add_comics(names);
  ASSERT_TRUE(reference.comics().insert_many(comics).has_value());
  // Reference and library read the same rows in the same order.
  const std::vector<Comic> listed = fast.comics().get_all();

  // Both runs get the same list and the same empty arguments but write to databases of their own,
  // so neither sees the other's series.
  const auto made = group_series(listed, {}, {}, fast.series());
  const auto expected = testing::reference_group_series(listed, {}, {}, reference.series());
  ASSERT_TRUE(made.has_value()) << made.error();
  ASSERT_TRUE(expected.has_value()) << expected.error();
  EXPECT_EQ(*made, *expected);
  // Two runs that made nothing would also agree. The integer division asks for more than 50 series
  // from 600 names, or more than 20 from 250.
  EXPECT_GT(*made, kGeneratedCorpusSize / 12);
  const StoredSeries stored = fast.stored(true);
  // Members are compared by comic id, which works because both libraries hold the same comics; the
  // ids of the series are left out.
  EXPECT_EQ(stored, reference.stored(true));

  // Every script makes series.
  const auto has_series_in = [&](char32_t low, char32_t high) {
    return std::any_of(stored.begin(), stored.end(), [&](const auto& one) {
      // The name is turned into whole code points first, as its first byte in UTF-8 could not be
      // compared with these ranges.
      const std::u32string name = platform::text::to_utf32(one.first);
      return !name.empty() && name.front() >= low && name.front() <= high;
    });
  };
  EXPECT_TRUE(has_series_in(U'A', U'Z'));
  // The ranges are the Unicode blocks of the common Chinese characters, of hiragana with katakana,
  // and of the Hangul syllables.
  EXPECT_TRUE(has_series_in(0x4E00, 0x9FFF));
  EXPECT_TRUE(has_series_in(0x3040, 0x30FF));
  EXPECT_TRUE(has_series_in(0xAC00, 0xD7AF));

  // And the similarity itself, pair by pair, to the last bit.
  std::mt19937 random(7);
  // The generator has a fixed seed and a sequence set by the C++ standard, so a failing pair comes
  // up again on the next run with the same names. A name may be drawn against itself.
  for (int i = 0; i < 20000; ++i) {
    const std::string& a = names[random() % names.size()];
    const std::string& b = names[random() % names.size()];
    ASSERT_EQ(name_similarity(a, b), testing::reference_name_similarity(a, b)) << a << " / " << b;
  }
}

}  // namespace
}  // namespace tolvane::core::services
