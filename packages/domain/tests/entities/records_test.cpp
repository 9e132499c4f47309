#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "domain/entities/archive_password.hpp"
#include "domain/entities/batch_job.hpp"
#include "domain/entities/comic.hpp"
#include "domain/entities/reader_bookmark.hpp"
#include "domain/entities/series.hpp"
#include "domain/entities/source.hpp"
#include "domain/entities/uuid.hpp"
#include "platform/testing/child_process.hpp"

namespace tolvane::domain::entities {
namespace {

bool is_lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

void expect_uuid_v4(const std::string& id) {
  ASSERT_EQ(id.size(), 36u) << id;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(id[i], '-') << id;
    } else {
      EXPECT_TRUE(is_lower_hex(id[i])) << id;
    }
  }
  EXPECT_EQ(id[14], '4') << id;
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
}

TEST(Uuid, OnlyTheHyphenatedFormIsAUuidText) {
  EXPECT_TRUE(is_uuid_text(new_uuid_v4()));
  EXPECT_TRUE(is_uuid_text("0123ABCD-ef45-6789-abcd-EF0123456789"));
  for (const char* text :
       {"", "0123abcd-ef45-6789-abcd-ef012345678", "0123abcd-ef45-6789-abcd-ef01234567890",
        "0123abcdef45-6789-abcd-ef0123456789-", "0123abcd-ef45-6789-abcd-ef012345678g",
        "{123abcd-ef45-6789-abcd-ef012345678}", "../../../../../../../../../outside/x",
        "0123abcd-ef45-6789-abcd-ef012345678/"}) {
    EXPECT_FALSE(is_uuid_text(text)) << text;
  }
}

TEST(Uuid, EveryIdIsAFreshVersion4Text) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = new_uuid_v4();
    expect_uuid_v4(id);
    EXPECT_TRUE(seen.insert(id).second) << "repeated id " << id;
  }
  // Every variant digit shows up: the two variant bits are set, the other two stay random.
  std::set<char> variants;
  for (const auto& id : seen) variants.insert(id[19]);
  EXPECT_EQ(variants.size(), 4u);
}

// Ids are drawn from bytes fetched many at a time: a forked child must not hand out the ones its
// parent hands out next.
TEST(Uuid, AForkedChildDrawsOtherIdsThanItsParent) {
  (void)new_uuid_v4();
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const pid_t child = platform::testing::fork_child([&] {
    const std::string id = new_uuid_v4();
    return ::write(pipe_ends[1], id.data(), id.size()) == static_cast<ssize_t>(id.size()) ? 0 : 1;
  });
  ASSERT_GE(child, 0);
  ::close(pipe_ends[1]);
  const std::string parent_id = new_uuid_v4();
  std::string child_id(36, '\0');
  EXPECT_EQ(::read(pipe_ends[0], child_id.data(), child_id.size()), 36);
  ::close(pipe_ends[0]);
  EXPECT_TRUE(platform::testing::child_succeeded(child));
  expect_uuid_v4(child_id);
  EXPECT_NE(child_id, parent_id);
}

TEST(Records, ConstructorsSetTheTableDefaults) {
  const auto before = utc_now();
  const Comic comic = Comic::create("src", "a/b.cbz", "B");
  const auto after = utc_now();
  expect_uuid_v4(comic.id);
  EXPECT_EQ(comic.source_id, "src");
  EXPECT_EQ(comic.relative_path, "a/b.cbz");
  EXPECT_EQ(comic.name, "B");
  EXPECT_EQ(comic.current_page, 0u);
  EXPECT_EQ(comic.current_chapter, 0u);
  EXPECT_EQ(comic.read_progress, 0u);
  EXPECT_FALSE(comic.is_favorite);
  EXPECT_FALSE(comic.cover_path || comic.thumbnail_path || comic.last_read_time ||
               comic.password_id);
  EXPECT_GE(comic.added_time, before);
  EXPECT_LE(comic.added_time, after);
  EXPECT_NE(Comic::create("src", "a", "A").id, Comic::create("src", "a", "A").id);

  const Source source = Source::create("Shelf", "/home/u/comics");
  expect_uuid_v4(source.id);
  EXPECT_EQ(source.source_type, SourceType::Local);
  EXPECT_TRUE(source.is_enabled);
  EXPECT_FALSE(source.last_scan_time || source.username || source.password || source.domain ||
               source.port || source.security_bookmark || source.comic_count);

  const ReaderBookmark bookmark = ReaderBookmark::create("c", "ch 1", "local:/x/1.jpg", "");
  expect_uuid_v4(bookmark.id);
  EXPECT_EQ(bookmark.thumbnail_path, "");
  EXPECT_GE(bookmark.created_at, before);

  const ArchivePassword password = ArchivePassword::create("label", "secret");
  expect_uuid_v4(password.id);
  EXPECT_EQ(password.use_count, 0);
  EXPECT_FALSE(password.last_used_at);
}

TEST(Records, ABatchJobStartsPendingWithNothingCounted) {
  const auto before = utc_now();
  const BatchJob job = BatchJob::create("One", "NAS", "smb://u:p@h/s/One.cbz",
                                        BatchInputKind::Remote, "/out/One (2x)", 3);
  const auto after = utc_now();
  expect_uuid_v4(job.id);
  EXPECT_EQ(job.comic_name, "One");
  EXPECT_EQ(job.source_name, "NAS");
  EXPECT_EQ(job.input, "smb://u:p@h/s/One.cbz");
  EXPECT_EQ(job.input_kind, BatchInputKind::Remote);
  EXPECT_EQ(job.output_dir, "/out/One (2x)");
  EXPECT_EQ(job.strategy, 3);
  EXPECT_EQ(job.status, BatchJobStatus::of(BatchJobState::Pending));
  EXPECT_EQ(job.total + job.processed + job.failed, 0u);
  EXPECT_FALSE(job.current_file || job.started_at || job.finished_at);
  EXPECT_GE(job.created_at, before);
  EXPECT_LE(job.created_at, after);
  EXPECT_NE(job.id, BatchJob::create("One", "Shelf", "/c/One", BatchInputKind::Local, "/o", 0).id);
}

TEST(Records, BatchJobStatesNameThemselvesAndKnowWhichAreTerminal) {
  struct Case {
    BatchJobStatus status;
    std::string_view debug_text;
    bool terminal;
  };
  const Case cases[] = {
      {BatchJobStatus::of(BatchJobState::Pending), "Pending", false},
      {BatchJobStatus::of(BatchJobState::Running), "Running", false},
      {BatchJobStatus::of(BatchJobState::Paused), "Paused", false},
      {BatchJobStatus::of(BatchJobState::Completed), "Completed", true},
      {BatchJobStatus::failed("VFS error: no images found in input source"), "Failed", true},
      {BatchJobStatus::of(BatchJobState::Cancelled), "Cancelled", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.status.debug_text(), c.debug_text);
    EXPECT_EQ(c.status.is_terminal(), c.terminal) << c.debug_text;
  }
}

TEST(Records, SeriesHoldsWholeSecondsOfNow) {
  const std::int64_t before = to_unix_seconds(utc_now());
  const Series series = Series::create("Saga");
  const std::int64_t after = to_unix_seconds(utc_now());
  expect_uuid_v4(series.id);
  EXPECT_EQ(series.name, "Saga");
  EXPECT_GE(series.created_at, before);
  EXPECT_LE(series.created_at, after);
}

TEST(SourceTypeText, ParsesOnlyTheExactTexts) {
  for (const SourceType type : {SourceType::Local, SourceType::Single, SourceType::Smb,
                                SourceType::Webdav, SourceType::Ftp}) {
    const auto parsed = parse_source_type(as_str(type));
    ASSERT_TRUE(parsed.has_value()) << as_str(type);
    EXPECT_EQ(*parsed, type);
  }
  EXPECT_EQ(parse_source_type("webdav").value(), SourceType::Webdav);
  for (const std::string text : {"WebDAV", " ftp", ""}) {
    const auto parsed = parse_source_type(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error(), "Unknown source type: " + text);
  }
}

struct ConnectionCase {
  const char* label;
  SourceType type;
  std::string path;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::string expected;
};

TEST(SourceConnectionUri, Cases) {
  const ConnectionCase cases[] = {
      {"local keeps path", SourceType::Local, "/data/c", "u", "p", "/data/c"},
      {"single keeps path", SourceType::Single, "/data/c.cbz", "u", "p", "/data/c.cbz"},
      {"ftp without password", SourceType::Ftp, "ftp://host:2121/pub", "anonymous", std::nullopt,
       "ftp://anonymous@host:2121/pub"},
      {"ftp with empty password", SourceType::Ftp, "ftp://host:2121/pub", "anonymous", "",
       "ftp://anonymous@host:2121/pub"},
      {"webdav encodes", SourceType::Webdav, "webdavs://h/dav", "a b@c.d-e", "p\xC3\xA9:x",
       "webdavs://a%20b%40c%2Ed%2De:p%C3%A9%3Ax@h/dav"},
      {"tilde and underscore encoded", SourceType::Ftp, "ftp://h/", "_~", "ok",
       "ftp://%5F%7E:ok@h/"},
      // SMB is encoded like the others, so a "/" or "@" in the password cannot end the
      // credentials early for a parser or a redaction.
      {"smb encodes too", SourceType::Smb, "smb://nas/share", "DOM\\me", "p/w@1:x",
       "smb://DOM%5Cme:p%2Fw%401%3Ax@nas/share"},
      {"no user name ignores password", SourceType::Smb, "smb://nas/share", std::nullopt, "pw",
       "smb://nas/share"},
      {"empty user name", SourceType::Ftp, "ftp://h/x", "", std::nullopt, "ftp://@h/x"},
      {"empty user name with password", SourceType::Ftp, "ftp://h/x", "", "pw", "ftp://:pw@h/x"},
      {"no scheme separator", SourceType::Webdav, "host/dav", "u", "p", "host/dav"},
      {"first separator wins", SourceType::Ftp, "ftp://h/a://b", "u", std::nullopt,
       "ftp://u@h/a://b"},
  };
  for (const auto& c : cases) {
    Source source = Source::create("n", c.path);
    source.source_type = c.type;
    source.username = c.username;
    source.password = c.password;
    source.domain = "WORKGROUP";
    source.port = 445;
    EXPECT_EQ(source.connection_uri(), c.expected) << c.label;
  }
}

}  // namespace
}  // namespace tolvane::domain::entities
