// Scanning over a real library database file, real folders and CBZ files read by the real local
// and ZIP providers, encrypted CBZs unlocked through the real password service; remote roots and
// injected failures through the fake provider under the "smb" scheme.

#include "core/services/source_scanner.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/services/comic_files.hpp"
#include "core/services/comic_location.hpp"
#include "core/services/password_service.hpp"
#include "core/services/source_service.hpp"
#include "core/testing/scripted_prompt_handler.hpp"
#include "core/testing/source_service_fixture.hpp"
#include "core/testing/test_library.hpp"
#include "domain/entities/uuid.hpp"
#include "domain/testing/counting_provider.hpp"
#include "domain/testing/fake_provider.hpp"
#include "infrastructure/vfs/init.hpp"
#include "persistence/repositories/archive_password_repository.hpp"
#include "persistence/testing/test_database.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/testing/child_process.hpp"
#include "platform/testing/scripted_file_dialogs.hpp"
#include "platform/testing/temp_dir.hpp"
#include "platform/testing/test_runtime.hpp"
#include "platform/text/path_text.hpp"
#include "platform/text/utf8.hpp"

namespace tolvane::core::services {
namespace {

namespace fs = std::filesystem;
using domain::entities::Comic;
using domain::entities::Source;
using domain::entities::SourceType;
using domain::testing::FakeProvider;
using domain::vfs::VfsError;
using domain::vfs::VfsRegistry;
using domain::vfs::VfsUri;
using persistence::testing::exec;
using persistence::testing::scalar;
using platform::logging::LogCapture;
using platform::runtime::Task;
using testing::copy_page;
using ::testing::ElementsAre;
using testing::file_bytes;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using testing::write_file;
using testing::zip_folder;

using namespace std::chrono_literals;

const fs::path& kComics = testing::kComicFixtures;
const fs::path kZips = TOLVANE_ZIP_FIXTURES_DIR;
// Opens both archives that LockedScanTest runs over. The tests hand it over in two ways: as the
// answer to a prompt, or saved in the password store before a scan.
constexpr const char* kLockedPassword = "open sesame";
// The remote source's password: every character that could break out of a URI.
constexpr const char* kRemotePassword = "p/w@x:y";
// kRemotePassword percent-encoded: "/" becomes %2F, "@" becomes %40 and ":" becomes %3A. The two
// constants must change together, because a Source carries the plain form while the fake
// provider's paths are built with this one.
constexpr const char* kRemoteEncoded = "p%2Fw%40x%3Ay";

// Adds sources, runs scans and reads back the result. The tests compare what a scan returns, the
// comics newly added, with what the database and the thumbnail folder hold afterwards.
class ScannerTest : public testing::SourceServiceFixture {
 protected:
  // Returns the source as it was inserted, so a test can look up rows by its id. An SMB source
  // also gets a user name and the plain password, and a scan has to turn these into the encoded
  // credentials that the fake provider's paths start with.
  Source add_source(std::string path, SourceType type) {
    Source source = Source::create("Source " + path, std::move(path));
    source.source_type = type;
    if (type == SourceType::Smb) {
      source.username = "reader";
      source.password = kRemotePassword;
    }
    // A non-fatal check, since the ASSERT macros need a function that returns void. If the insert
    // fails the test is marked failed but still receives a Source.
    EXPECT_TRUE(sources_.add(source).has_value());
    return source;
  }

  // For scans that are meant to succeed: a failure is thrown with its message, which GoogleTest
  // reports as a failure of the test. Tests that expect a scan to fail call scan_source on the
  // service and look at the error themselves.
  std::vector<Comic> scan(const Source& source) {
    auto scanned = run(service_->scan_source(source));
    if (!scanned) throw std::runtime_error("scan failed: " + scanned.error().message);
    return std::move(*scanned);
  }

  // relative path -> (name, has a thumbnail file and path) of the source's stored comics.
  std::map<std::string, bool> stored(const Source& source) {
    std::map<std::string, bool> rows;
    for (const Comic& comic : comics_.get_by_source(source.id)) {
      // False stands for two cases, a row without a thumbnail path and a path whose file is not on
      // disk. The left operand must come first, because it keeps an empty optional from being
      // dereferenced.
      rows[comic.relative_path] = comic.thumbnail_path && fs::exists(*comic.thumbnail_path);
    }
    return rows;
  }

  // Just a path: the fixture does not make the folder. A test that copies an archive straight into
  // it has to call create_directories first, while copy_page is used without that step.
  fs::path library_ = dir_.path() / "library";
};

TEST(ScannerNames, RemoteUrisRelativePathsAndHiddenEntries) {
  // The scheme decides, and for a zip URI it is the scheme of the archive inside. "smbx" must not
  // pass because it begins with "smb", and "zip:ftp" names no inner URI at all, so neither is
  // remote.
  const std::pair<const char*, bool> remote[] = {
      {"smb://host/share/a.cbz", true},
      {"ftp://host/a.cbz", true},
      {"webdavs://host/a.cbz", true},
      {"zip:smb://host/share/a.cbz!/", true},
      {"zip:webdav://host/a.cbz!/x", true},
      {"local:/srv/a.cbz", false},
      {"zip:local:/srv/a.cbz!/", false},
      {"zip:smbx://h/a.cbz!/", false},
      {"zip:ftp", false},
  };
  for (const auto& [text, expected] : remote) {
    EXPECT_EQ(is_remote_uri(VfsUri::parse(text).value()), expected) << text;
  }

  const std::string connection = std::string("smb://reader:") + kRemoteEncoded + "@host/share";
  // Extra slashes at the join are dropped: "//Deep/Vol 2" gives "Deep/Vol 2" and a bare "//" gives
  // the empty path. The last row has another user and no password, yet still matches its base, so
  // credentials take no part in the comparison and do not end up in the result.
  const std::tuple<std::string, std::string, std::string> relative[] = {
      {"local:/srv/Comics/Series 1", "/srv/Comics", "Series 1"},
      {connection + "/Series 1", connection, "Series 1"},
      {connection + "//Deep/Vol 2", connection, "Deep/Vol 2"},
      {connection + "//", connection, ""},
      {"smb://other@host/share/Vol 3", connection, "Vol 3"},
  };
  for (const auto& [child, base, expected] : relative) {
    EXPECT_EQ(child_relative_path(VfsUri::parse(child).value(), base), expected) << child;
  }

  // What counts is the part below the root. A library that itself lies under ".comics" still shows
  // its "Vol 1", while "x.jpg" is hidden because the folder ".git" lies on its way from the
  // archive's root.
  const std::tuple<const char*, const char*, bool> hidden[] = {
      {"local:/srv/Comics/.cache", "local:/srv/Comics", true},
      {"local:/srv/Comics/__MACOSX", "local:/srv/Comics", true},
      {"local:/srv/Comics/Vol 1", "local:/srv/Comics", false},
      {"local:/home/ada/.comics/Vol 1", "local:/home/ada/.comics", false},
      {"zip:local:/srv/a.cbz!/.git/x.jpg", "zip:local:/srv/a.cbz!/", true},
  };
  for (const auto& [entry, root, expected] : hidden) {
    EXPECT_EQ(is_hidden_entry(VfsUri::parse(entry).value(), root), expected) << entry;
  }
}

TEST_F(ScannerTest, ChildRecognitionOnRealFoldersAndArchives) {
  copy_page(library_ / "Images" / "001.jpg");
  // A subfolder is enough for its parent to be taken as a container, even with no page in it.
  // "Empty", which holds nothing, is the contrasting case and is turned down.
  fs::create_directories(library_ / "OnlyEmptySub" / "sub");
  write_file(library_ / "Texts" / "notes.txt", "notes");
  fs::create_directories(library_ / "Empty");
  write_file(library_ / "notes.txt", "notes");
  // Archives: images five folders deep count, six do not, nor images inside an inner archive.
  copy_page(dir_.path() / "five" / "a/b/c/d/e/001.jpg");
  copy_page(dir_.path() / "six" / "a/b/c/d/e/f/001.jpg");
  copy_page(dir_.path() / "inner" / "001.jpg");
  // The extension is in capitals on purpose: the case below expects the archive to be recognised
  // all the same.
  zip_folder(dir_.path() / "five", library_ / "Five.CBZ");
  zip_folder(dir_.path() / "six", library_ / "six.zip");
  zip_folder(dir_.path() / "inner", dir_.path() / "nested" / "inner.zip");
  zip_folder(dir_.path() / "nested", library_ / "nested.cbz");
  // Starts with the signature of a ZIP entry and then breaks off into text. It is left out of the
  // table and checked on its own further down, where the log is captured as well. The space after
  // \x04 also ends the hex escape.
  write_file(library_ / "damaged.cbz", "PK\x03\x04 not an archive");
  // A single byte is no archive, so reading it could not yield a page. The expected true can
  // therefore come from the name alone, which the call count after the loop confirms.
  fake_.add_file("//host/share/remote.cbz", {'x'});

  struct Case {
    std::string uri;
    CheckResult expected;
  };
  const auto local = [&](const char* name) { return VfsUri::local(library_ / name).to_string(); };
  // A check has three outcomes, and the last two must stay apart: false means the entry was looked
  // at and is no comic, an error means nobody knows. A scan deletes a stored comic on false but
  // keeps it on an error.
  const Case cases[] = {
      {local("Images"), true},
      {local("OnlyEmptySub"), true},
      {local("Texts"), false},
      {local("Empty"), false},
      {local("notes.txt"), false},
      {local("Five.CBZ"), true},
      {local("six.zip"), false},
      {local("nested.cbz"), false},
      {local("missing"), std::unexpected("URI not found: " + local("missing"))},
      {"smb://host/share/remote.cbz", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(is_valid_comic_container(VfsUri::parse(c.uri).value(), registry_)), c.expected)
        << c.uri;
  }
  EXPECT_EQ(fake_.total_calls(), 0u) << "a remote container is judged by its name alone";

  LogCapture capture("tolvane_core::services::source_scanner=debug");
  const CheckResult damaged =
      run(is_valid_comic_container(VfsUri::local(library_ / "damaged.cbz"), registry_));
  EXPECT_FALSE(damaged.has_value()) << "an archive that cannot be listed is unknown, not no comic";
  // Exactly one line: the archive's root is tried once and the failure is passed up instead of
  // being counted as a folder without images.
  EXPECT_EQ(capture.count("contains_images[0]: list error for zip:" + local("damaged.cbz")), 1u)
      << ::testing::PrintToString(capture.lines());
}

TEST_F(ScannerTest, ClassifyCandidateTellsComicsFromLibraryFolders) {
  copy_page(library_ / "WithZip" / "001.jpg");
  copy_page(dir_.path() / "pages" / "001.jpg");
  // "WithZip" has a page of its own and could pass for a comic, but this archive two folders down
  // makes it a library folder, so the candidate is rejected as IsSource.
  zip_folder(dir_.path() / "pages", library_ / "WithZip" / "deep" / "down" / "inner.zip");
  copy_page(library_ / "Chapters" / "Ch 1" / "001.jpg");
  // The one image lies in a dot folder, which does not count, so "Hidden" is left with nothing
  // that would make it a comic.
  copy_page(library_ / "Hidden" / ".thumbs" / "001.jpg");
  copy_page(library_ / "single.jpg");
  write_file(library_ / "NoImages" / "readme.txt", "x");
  zip_folder(library_ / "NoImages", library_ / "no-images.cbz");
  copy_page(library_ / "Loop" / "001.jpg");
  // The link points back to its own parent, so a walk that follows links without a limit would go
  // round for ever. The candidate must still be classified, and as a comic.
  fs::create_directory_symlink(library_ / "Loop", library_ / "Loop" / "again");

  using Kind = CandidateRejectionKind;
  const std::pair<const char*, std::optional<Kind>> cases[] = {
      {"WithZip", Kind::IsSource},           {"Chapters", std::nullopt},
      {"Hidden", Kind::Unrecognized},        {"single.jpg", Kind::Unrecognized},
      {"no-images.cbz", Kind::Unrecognized}, {"Loop", std::nullopt},
  };
  for (const auto& [name, rejection] : cases) {
    auto classified = run(classify_candidate(VfsUri::local(library_ / name), registry_));
    if (rejection) {
      // Must be fatal, because error() may not be read from a result that holds a value. A failure
      // here also skips the remaining cases.
      ASSERT_FALSE(classified.has_value()) << name;
      EXPECT_EQ(classified.error().kind, *rejection) << name;
    } else {
      EXPECT_TRUE(classified.has_value())
          << name << ": " << candidate_rejection_name(classified.error().kind);
    }
  }
}

TEST_F(ScannerTest, AFolderSourceGainsItsComicsOnceAndFollowsRenames) {
  copy_page(library_ / "Vol 1" / "001.jpg");
  copy_page(library_ / "Vol 2" / "cover.jpg");
  fs::copy_file(kComics / "archives" / "pages.cbz", library_ / "Book.cbz");
  write_file(library_ / "notes.txt", "x");
  // This folder and the next hold a real page, so it is their names and not their contents that
  // keep them out of the three comics expected below.
  copy_page(library_ / ".cache" / "001.jpg");
  copy_page(library_ / "__MACOSX" / "001.jpg");
  const Source source = add_source(library_.string(), SourceType::Local);

  LogCapture capture("info");
  const std::vector<Comic> added = scan(source);
  std::vector<std::string> names;
  for (const Comic& comic : added) names.push_back(comic.name);
  EXPECT_THAT(names, UnorderedElementsAre("Vol 1", "Vol 2", "Book"));
  EXPECT_EQ(stored(source),
            (std::map<std::string, bool>{{"Book.cbz", true}, {"Vol 1", true}, {"Vol 2", true}}));
  EXPECT_TRUE(capture.contains("INFO tolvane_core::services::source_scanner: Scanned source " +
                               source.id + ": 3 new, 3 thumbs generated, 0 deleted, 0 locked"))
      << ::testing::PrintToString(capture.lines());
  // The covers decoded for the thumbnails are not kept.
  EXPECT_EQ(service_->thumbnail_service().image_cache()->weighted_size(), 0u);

  capture.clear();
  EXPECT_THAT(scan(source), IsEmpty());
  EXPECT_TRUE(capture.contains("Scanned source " + source.id +
                               ": 0 new, 0 thumbs generated, 0 deleted, 0 locked"));

  // Read before the rescan, which deletes this row. Its id and thumbnail path are needed
  // afterwards to show that both the row and the file are gone.
  const Comic old = comics_.get_by_source_and_path(source.id, "Vol 2").value();
  // A change of case alone makes another relative path. The scan treats it as one comic gone and
  // one added: "vol 2" gets a new id and a new thumbnail, and nothing is carried over from "Vol
  // 2".
  fs::rename(library_ / "Vol 2", library_ / "vol 2");
  const std::vector<Comic> renamed = scan(source);
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_EQ(renamed.front().relative_path, "vol 2");
  EXPECT_NE(renamed.front().id, old.id);
  EXPECT_FALSE(comics_.get_by_id(old.id).has_value());
  EXPECT_FALSE(fs::exists(*old.thumbnail_path));
  EXPECT_EQ(stored(source),
            (std::map<std::string, bool>{{"Book.cbz", true}, {"Vol 1", true}, {"vol 2", true}}));
}

TEST_F(ScannerTest, AScanEndsWithoutTheTemporaryThumbnailsThatKilledWritesLeft) {
  copy_page(library_ / "Vol 1" / "001.jpg");
  const Source source = add_source(library_.string(), SourceType::Local);
  const std::string id = domain::entities::new_uuid_v4();
  // Both names have the form of a temporary thumbnail: a dot, an id, ".webp.", eight hex digits
  // and ".tmp". The id belongs to no stored comic, and the two files differ in the digits and in
  // age.
  const fs::path left = thumbnails_ / ("." + id + ".webp.0badf00d.tmp");
  const fs::path being_written = thumbnails_ / ("." + id + ".webp.5eed5eed.tmp");
  write_file(left, "half a thumbnail");
  write_file(being_written, "being written");
  // Ten minutes is well past the one-minute limit, so this file counts as abandoned. The other
  // keeps the time at which it was just written and must survive the same scan.
  fs::last_write_time(left, fs::file_time_type::clock::now() - 10min);
  ASSERT_EQ(scan(source).size(), 1u);
  EXPECT_FALSE(fs::exists(left));
  // One a minute old or younger could be a write under way.
  EXPECT_TRUE(fs::exists(being_written));
}

TEST_F(ScannerTest, ANameThatIsNotUtf8NamesItsFileThroughScanOpenAndDelete) {
  // The bytes ff and fe do not occur in UTF-8. In such literals the letter after a hex escape
  // matters: "N" ends the escape, whereas one from a to f would be read as part of it.
  const fs::path bad = library_ / "Bad\xff\xfeName 01.cbz";
  const fs::path kept = library_ / "Kept\xff.cbz";
  fs::create_directories(library_);
  fs::copy_file(kComics / "archives" / "pages.cbz", bad);
  fs::copy_file(kComics / "archives" / "pages.cbz", kept);
  const Source source = add_source(library_.string(), SourceType::Local);

  std::map<std::string, Comic> added;
  // The name is passed as an lvalue and the comic as an rvalue. The map's pair builds its key
  // first, so the name is copied before the comic it belongs to is moved from.
  for (Comic& comic : scan(source)) added.emplace(comic.name, std::move(comic));
  ASSERT_EQ(added.size(), 2u);
  // The display name shows one U+FFFD for each byte that could not be read, two here. The relative
  // path is a different text: it is valid UTF-8 too, but system_path turns it back into the exact
  // bytes on disk.
  const Comic comic = added.at("Bad\uFFFD\uFFFDName 01");
  EXPECT_TRUE(platform::text::is_valid_utf8(comic.relative_path));
  EXPECT_EQ(platform::text::system_path(comic.relative_path), bad.filename());
  // Opened: its cover was made, and its pages are listed.
  EXPECT_TRUE(stored(source).at(comic.relative_path));
  auto pages = run(registry_->list(VfsUri::zip_root(comic_location_uri(source, comic).value())));
  ASSERT_TRUE(pages.has_value()) << pages.error().to_string();
  EXPECT_FALSE(pages->empty());
  // Rescanned as the comic it is.
  EXPECT_THAT(scan(source), IsEmpty());
  EXPECT_TRUE(comics_.get_by_id(comic.id).has_value());

  // Deleted: gone from the disk, and a rescan does not bring it back.
  ASSERT_TRUE(delete_comic_files(comics_, sources_, comic.id).has_value());
  EXPECT_FALSE(fs::exists(bad));
  EXPECT_FALSE(comics_.get_by_id(comic.id).has_value());
  EXPECT_THAT(scan(source), IsEmpty());

  // A folder that may not be changed: the delete says why and the row stays. Root may change
  // any folder, so the delete runs as nobody, who owns everything but may not write the folder.
  const std::string kept_id = added.at("Kept\uFFFD").id;
  if (::geteuid() == 0) {
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      // Changes the owner of a link itself and not of its target. The iterator does not yield the
      // folder it starts from, which is why that one is changed separately after the loop.
      ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
    }
    ASSERT_EQ(::chown(dir_.path().c_str(), 65534, 65534), 0);
  }
  // Read and execute without write: the archive can still be found and opened, but removing an
  // entry needs write permission on its folder, so the delete fails there and not earlier.
  fs::permissions(library_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
  const std::string database = (dir_.path() / "library.db").string();
  const std::vector<std::string> refused = platform::testing::run_unprivileged([&] {
    // The callback opens its own connection and repositories, because an SQLite connection must
    // not be carried over into a forked process. Its result comes back as strings, which the
    // parent then checks.
    const persistence::database::Database own = testing::open_database(database);
    const persistence::repositories::ComicRepository comics(own);
    const persistence::repositories::SourceRepository sources(own, testing::test_cipher());
    const auto deleted = delete_comic_files(comics, sources, kept_id);
    return std::vector<std::string>{deleted ? std::string("deleted") : deleted.error()};
  });
  // Put back before the checks, so that the folder's contents can be removed again however they
  // turn out.
  fs::permissions(library_, fs::perms::owner_all);
  EXPECT_THAT(refused, ElementsAre("Failed to delete comic files: Permission denied"));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(comics_.get_by_id(kept_id).has_value());
}

TEST_F(ScannerTest, ALossyNameOfAnEarlierVersionIsFoundAgainWithItsProgress) {
  // Stored as earlier versions stored names that are not UTF-8: with U+FFFD for their bytes.
  fs::create_directories(library_);
  for (const char* name :
       {"Good 01.cbz", "Bad\xff\xfeName 01.cbz", "Twin\xfd.cbz", "Twin\xfc.cbz"}) {
    fs::copy_file(kComics / "archives" / "pages.cbz", library_ / name);
  }
  copy_page(library_ / "Vol 1" / "001.jpg");
  const Source source = add_source(library_.string(), SourceType::Local);
  std::map<std::string, Comic> rows;
  // Each row pairs a stored path with a page number from which the progress is derived, 7 giving
  // 70 for instance. The single "Twin" row fits two files on disk, so it cannot be decided which
  // of them it meant.
  for (const auto& [path, page] :
       std::vector<std::pair<std::string, std::uint32_t>>{{"Good 01.cbz", 5},
                                                          {"Bad\uFFFD\uFFFDName 01.cbz", 7},
                                                          {"Twin\uFFFD.cbz", 2},
                                                          {"Vol 1", 3}}) {
    Comic comic = Comic::create(source.id, path, path);
    comic.current_page = page;
    comic.read_progress = page * 10;
    comic.is_favorite = true;
    rows.emplace(path, comic);
  }
  std::vector<Comic> all;
  for (const auto& [path, comic] : rows) all.push_back(comic);
  ASSERT_TRUE(comics_.insert_many(all).has_value());

  std::vector<std::string> added;
  for (const Comic& comic : scan(source)) added.push_back(comic.relative_path);
  // Two names shown alike: neither is the stored one; both are new.
  EXPECT_THAT(added,
              UnorderedElementsAre(platform::text::path_text(std::string_view("Twin\xfd.cbz")),
                                   platform::text::path_text(std::string_view("Twin\xfc.cbz"))));
  // The ambiguous row is deleted, not handed to one of the two files, since a wrong guess would
  // give a comic someone else's progress.
  EXPECT_FALSE(comics_.get_by_id(rows.at("Twin\uFFFD.cbz").id).has_value());
  for (const auto& [path, expected] : rows) {
    if (path.starts_with("Twin")) continue;
    const std::optional<Comic> kept = comics_.get_by_id(expected.id);
    ASSERT_TRUE(kept.has_value()) << path;
    EXPECT_EQ(kept->current_page, expected.current_page) << path;
    EXPECT_EQ(kept->read_progress, expected.read_progress) << path;
    EXPECT_TRUE(kept->is_favorite) << path;
    EXPECT_TRUE(fs::exists(library_ / platform::text::system_path(kept->relative_path))) << path;
  }
  // The row keeps its id and only its path is rewritten, from the lossy form to the one that can
  // be turned back into the file's bytes. That is how page, progress and favourite mark survive.
  EXPECT_EQ(comics_.get_by_id(rows.at("Bad\uFFFD\uFFFDName 01.cbz").id)->relative_path,
            platform::text::path_text(std::string_view("Bad\xff\xfeName 01.cbz")));
  EXPECT_THAT(scan(source), IsEmpty());
  // Three rows kept (Good, Bad, Vol 1) and two added for the Twin files make five. The old Twin
  // row would be a sixth.
  EXPECT_EQ(count("comics"), "5");
}

TEST_F(ScannerTest, AFailedCheckKeepsTheStoredComicWithAllThatHangsOnIt) {
  const Source source = add_source("smb://host/share", SourceType::Smb);
  // Without the scheme, since the fake provider is keyed by path alone, and with the encoded
  // credentials that the scan puts into its URIs. With the plain password the added files would
  // not be found.
  const std::string root = std::string("//reader:") + kRemoteEncoded + "@host/share";
  const std::vector<std::uint8_t> page = file_bytes(kComics / "volumes" / "Vol 1" / "001.jpg");
  fake_.add_file(root + "/Kept/001.jpg", page);
  fake_.add_file(root + "/New/001.jpg", page);
  fake_.add_file(root + "/Unread/001.jpg", page);
  fake_.add_dir(root + "/Gone");
  // The folder does hold a page, so it is this failure alone that keeps the check from succeeding.
  // "Unread" fails in the same way but has no stored row, which separates keeping a comic from
  // adding one.
  fake_.fail(root + "/Kept", VfsError::io(domain::vfs::IoError::other("connection reset")));
  fake_.fail(root + "/Unread", VfsError::io(domain::vfs::IoError::other("connection reset")));

  Comic kept = Comic::create(source.id, "Kept", "Kept");
  kept.is_favorite = true;
  kept.current_page = 7;
  kept.read_progress = 4200;
  // The path is backed by a real file, so the test can tell whether the scan left the file alone
  // as well as the row.
  kept.thumbnail_path = (dir_.path() / "thumbnails" / (kept.id + ".webp")).string();
  write_file(*kept.thumbnail_path, "webp");
  Comic gone = Comic::create(source.id, "Gone", "Gone");
  ASSERT_TRUE(comics_.insert_many({kept, gone}).has_value());
  auto series = series_->create("Series");
  ASSERT_TRUE(series_->add_comic(series->id, kept.id).has_value());

  // The most detailed level, so that the search for the password below covers as many log lines as
  // possible.
  LogCapture capture("trace");
  const std::vector<Comic> added = scan(source);
  // Of the four folders one is new: "Kept" is already stored, "Gone" is empty, and "Unread" could
  // not be checked.
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added.front().relative_path, "New");
  const Comic after = comics_.get_by_id(kept.id).value();
  EXPECT_TRUE(after.is_favorite);
  EXPECT_EQ(after.current_page, 7u);
  EXPECT_EQ(after.read_progress, 4200u);
  EXPECT_EQ(after.thumbnail_path, kept.thumbnail_path);
  EXPECT_TRUE(fs::exists(*kept.thumbnail_path));
  EXPECT_THAT(series_->get_comic_ids(series->id), ElementsAre(kept.id));
  // "Gone" was checked and is no comic (an empty folder); "Unread" was never stored.
  EXPECT_FALSE(comics_.get_by_id(gone.id).has_value());
  EXPECT_FALSE(comics_.get_by_source_and_path(source.id, "Unread").has_value());
  EXPECT_TRUE(capture.contains("WARN tolvane_core::services::source_scanner: Kept comic " +
                               kept.id + " at Kept: its check failed:"))
      << ::testing::PrintToString(capture.lines());

  // Searched for in both forms, because a URI in an error text carries the encoded password and a
  // dump of the source would carry the plain one.
  for (const std::string& line : capture.lines()) {
    EXPECT_EQ(line.find(kRemotePassword), std::string::npos) << line;
    EXPECT_EQ(line.find(kRemoteEncoded), std::string::npos) << line;
  }
  // The folder names here contain neither "@" nor the start of the password. A match would mean
  // that a relative path was cut from its URI with the credentials still in it.
  EXPECT_EQ(scalar(db_,
                   "SELECT count(*) FROM comics WHERE relative_path LIKE '%@%' OR "
                   "relative_path LIKE '%p/w%'"),
            "0");
}

TEST_F(ScannerTest, FailedReadsAndWritesLeaveTheLibraryAsItWas) {
  copy_page(library_ / "Vol 1" / "001.jpg");
  copy_page(library_ / "Vol 2" / "001.jpg");
  const Source source = add_source(library_.string(), SourceType::Local);
  ASSERT_EQ(scan(source).size(), 2u);
  // One folder goes and one comes, so the next scan has both a row to delete and a row to insert.
  // That is what lets the refused delete show that the insert does not happen either.
  fs::remove_all(library_ / "Vol 2");
  copy_page(library_ / "Vol 3" / "001.jpg");
  const Comic vanished = comics_.get_by_source_and_path(source.id, "Vol 2").value();

  // A delete refused by the database: nothing is inserted, no thumbnail goes.
  exec(db_, "CREATE TRIGGER keep BEFORE DELETE ON comics BEGIN SELECT RAISE(ABORT, 'kept'); END");
  auto refused = run(service_->scan_source(source));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (ScanFailure{ScanFailureKind::kOther, "kept"}));
  // "Vol 3" is missing although it lies on disk, and "Vol 2" still has its thumbnail file although
  // its folder is gone. No part of the refused change was carried out.
  EXPECT_EQ(stored(source), (std::map<std::string, bool>{{"Vol 1", true}, {"Vol 2", true}}));
  exec(db_, "DROP TRIGGER keep");

  // The stored rows cannot be read: the scan ends before any write.
  exec(db_, "ALTER TABLE comics RENAME TO comics_table");
  // A view takes the table's place and evaluates json('{broken') for "Vol 2" alone, so reading
  // that one row raises an error partway through the query. A scan that went on with the rows it
  // had would see a false picture of the library, so it has to stop.
  exec(db_,
       "CREATE VIEW comics AS SELECT id, source_id, relative_path, name, cover_path, "
       "CASE WHEN relative_path = 'Vol 2' THEN json('{broken') ELSE thumbnail_path END AS "
       "thumbnail_path, current_page, current_chapter, read_progress, last_read_time, "
       "added_time, is_favorite, password_id FROM comics_table");
  auto unread = run(service_->scan_source(source));
  ASSERT_FALSE(unread.has_value());
  EXPECT_EQ(unread.error(), (ScanFailure{ScanFailureKind::kOther, "Query failed: malformed JSON"}));
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM comics_table"), "2");
  EXPECT_TRUE(fs::exists(*vanished.thumbnail_path));
}

TEST_F(ScannerTest, ASingleSourceFollowsItsOneFile) {
  fs::create_directories(library_);
  fs::copy_file(kComics / "archives" / "pages.cbz", library_ / "Book.cbz");
  // The source's path is the archive itself, so nothing is left for the relative path and the
  // comic is stored under the empty one.
  const Source source = add_source((library_ / "Book.cbz").string(), SourceType::Single);
  const std::vector<Comic> added = scan(source);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added.front().relative_path, "");
  EXPECT_EQ(added.front().name, "Book");

  fs::remove(library_ / "Book.cbz");
  auto missing = run(service_->scan_source(source));
  // A missing file may only be out of reach, as on a drive that is not mounted, so the scan fails
  // and does not read it as a deletion.
  EXPECT_FALSE(missing.has_value());
  EXPECT_EQ(stored(source).size(), 1u) << "a missing file keeps its comic";

  // Back, but without a page: the scan succeeds and the comic goes.
  write_file(dir_.path() / "text" / "readme.txt", "x");
  zip_folder(dir_.path() / "text", library_ / "Book.cbz");
  EXPECT_THAT(scan(source), IsEmpty());
  EXPECT_THAT(stored(source), IsEmpty());
}

// Over each kind of encrypted archive: ZipCrypto by Info-ZIP and AES-256 by 7-Zip.
class LockedScanTest : public ScannerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LockedScanTest, LockedComicsArePromptedOneAfterAnotherAndUnlockedOnesGetThumbnails) {
  fs::create_directories(library_);
  for (const char* name : {"a.cbz", "b.cbz", "c.cbz"}) {
    fs::copy_file(kComics / "locked" / GetParam(), library_ / name);
  }
  const Source source = add_source(library_.string(), SourceType::Local);
  // One password between two refusals, used up in the order of the prompts. The test does not fix
  // which archive meets which answer, so the checks below count results and do not name files.
  auto prompts =
      std::make_shared<testing::ScriptedPromptHandler>(std::vector<std::optional<PasswordAnswer>>{
          std::nullopt, PasswordAnswer{kLockedPassword, false}, std::nullopt});
  passwords_->register_prompt_handler("library", prompts);

  LogCapture capture("info");
  ASSERT_EQ(scan(source).size(), 3u);
  // The summary tells of the scan's first attempt, before a prompt is answered: three locked and
  // no thumbnail, although one of the three is unlocked and gets its cover afterwards.
  EXPECT_TRUE(capture.contains("Scanned source " + source.id +
                               ": 3 new, 0 thumbs generated, 0 deleted, 3 locked"))
      << ::testing::PrintToString(capture.lines());
  // Already complete when scan returns, so the scan waits for its prompts to be answered.
  const auto asked = prompts->asked();
  ASSERT_EQ(asked.size(), 3u);
  for (const auto& prompt : asked) EXPECT_EQ(prompt.context, "library");
  EXPECT_EQ(
      capture.count("INFO tolvane_core::services::source_service: User skipped unlocking comic"),
      2u);
  // The one unlocked got its thumbnail; the declined ones stay without one, for the next scan.
  std::size_t with_thumbnails = 0;
  for (const auto& [path, has] : stored(source)) with_thumbnails += has ? 1 : 0;
  EXPECT_EQ(with_thumbnails, 1u);

  // With the password saved, the next scan makes the other two itself.
  ASSERT_TRUE(saved_->add(domain::entities::ArchivePassword::create("saved", kLockedPassword)));
  capture.clear();
  EXPECT_THAT(scan(source), IsEmpty());
  // Two and not three, because the comic unlocked at the prompt already has its thumbnail. The
  // prompt count below stays at three: a saved password opens an archive without asking.
  EXPECT_TRUE(capture.contains(": 0 new, 2 thumbs generated, 0 deleted, 0 locked"))
      << ::testing::PrintToString(capture.lines());
  EXPECT_EQ(prompts->asked().size(), 3u);
}

// As a comic unlocked in the reader gets it: from its row alone, its source read.
TEST_P(LockedScanTest, AComicUnlockedLaterGetsTheCoverOfItsFirstPage) {
  fs::create_directories(library_);
  fs::copy_file(kComics / "locked" / GetParam(), library_ / "a.cbz");
  const Source source = add_source(library_.string(), SourceType::Local);
  ASSERT_EQ(scan(source).size(), 1u);
  const Comic comic = comics_.get_by_source(source.id).front();
  ASSERT_FALSE(comic.thumbnail_path.has_value());

  // No password is known at this point, so the call ends without a cover and leaves the row as it
  // was. The same call succeeds below once the password is saved.
  run(service_->make_unlocked_cover(comic, std::nullopt));
  EXPECT_FALSE(comics_.get_by_id(comic.id)->thumbnail_path.has_value()) << "still locked";
  ASSERT_TRUE(saved_->add(domain::entities::ArchivePassword::create("saved", kLockedPassword)));
  // Taken after the failed attempt and the saved password, so a rise can only come from the second
  // call storing the cover.
  const std::uint64_t revision = comics_.library_revision();
  run(service_->make_unlocked_cover(comic, std::nullopt));
  const std::optional<std::string> cover = comics_.get_by_id(comic.id)->thumbnail_path;
  ASSERT_TRUE(cover.has_value());
  EXPECT_TRUE(fs::exists(*cover));
  EXPECT_GT(comics_.library_revision(), revision) << "the grid shows it in its next frame";
}

INSTANTIATE_TEST_SUITE_P(Archives, LockedScanTest, ::testing::Values("encrypted.cbz", "aes256.cbz"),
                         [](const auto& info) {
                           // GoogleTest allows letters, digits and underscores in these names, so
                           // the part from the dot on is cut off: "aes256.cbz" becomes "aes256".
                           return std::string(info.param).substr(0, std::string(info.param).find('.'));
                         });

TEST_F(ScannerTest, AtMostFourThumbnailsOfAScanAreMadeAtOnce) {
  const std::vector<std::uint8_t> page = file_bytes(kComics / "volumes" / "Vol 1" / "001.jpg");
  std::vector<ThumbnailJob> jobs;
  for (int i = 0; i < 10; ++i) {
    const std::string folder = "//host/share/Vol " + std::to_string(i);
    fake_.add_file(folder + "/001.jpg", page);
    Comic comic = Comic::create("remote", "Vol " + std::to_string(i), "Vol");
    // The thumbnail's path is stored in the comic's row, so each job needs its row in place before
    // it starts.
    ASSERT_TRUE(comics_.insert_many({comic}).has_value());
    jobs.push_back(ThumbnailJob{comic.id, VfsUri{"smb", folder}});
  }
  // Makes every provider call last long enough for the jobs to overlap. Without the delay they
  // could finish one after another, and the lower bound at the end would fail while the upper one
  // proved nothing.
  fake_.set_default_latency(20ms);
  // One context serves all ten jobs, so they draw on the same semaphore. A semaphore per job would
  // limit nothing.
  const ThumbnailTaskContext context{
      .thumbnails = service_->thumbnail_service(),
      .comics = comics_,
      .permits = std::make_shared<platform::runtime::AsyncSemaphore>(kScanThumbnailPermits),
      .password_probe = passwords_,
  };
  // The lambda captures by reference and its closure is a temporary. It lasts until the end of
  // this statement, and run does not return before the coroutine is done, so the captures stay
  // valid throughout.
  auto outcomes = run([&]() -> Task<std::vector<ThumbnailOutcome>> {
    std::vector<ThumbnailOutcome> done;
    // The tasks are all started before the first is joined, then joined in the order of the jobs.
    // That is why outcome i can be compared with job i, whichever finishes first.
    for (auto& task : spawn_thumbnail_tasks(context, jobs))
      done.push_back((co_await task.join()).value());
    co_return done;
  }());
  ASSERT_EQ(outcomes.size(), 10u);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    EXPECT_EQ(outcomes[i].kind, ThumbnailOutcomeKind::Generated);
    EXPECT_EQ(outcomes[i].comic_id, jobs[i].comic_id);
  }
  EXPECT_LE(fake_.most_in_flight(), kScanThumbnailPermits);
  EXPECT_GE(fake_.most_in_flight(), 2u) << "the generations did not overlap at all";
}

// A stored library of 10,000 archives (hard links of one, as a large library's files are only
// many): the first scan of this run reads each archive once on a bounded number of threads; a
// rescan with nothing changed opens none and writes no row; one archive replaced and one removed
// are all the next rescan reads and writes.
TEST_F(ScannerTest, ARescanOfTenThousandUnchangedComicsOpensNoArchiveAndWritesNoRow) {
  constexpr int kComicCount = 10000;
  // Wraps the provider now registered for the scheme and, once registered itself, takes its place.
  // Real files are still read, and the calls are counted on the way.
  auto zip = std::make_unique<domain::testing::CountingProvider>(
      registry_->get_provider("zip").value());
  auto local = std::make_unique<domain::testing::CountingProvider>(
      registry_->get_provider("local").value());
  // Must be taken before the providers are moved into the registry. The counts are shared with
  // them, so they keep rising with each later scan.
  const auto zip_counts = zip->counts();
  const auto local_counts = local->counts();
  registry_->register_provider(std::move(zip));
  registry_->register_provider(std::move(local));

  const fs::path archive = dir_.path() / "pages.cbz";
  fs::copy_file(kComics / "archives" / "pages.cbz", archive);
  fs::create_directories(library_);
  const Source source = add_source(library_.string(), SourceType::Local);
  std::vector<Comic> rows;
  for (int i = 0; i < kComicCount; ++i) {
    const std::string name = fmt::format("Comic {:05}", i);
    // Ten thousand names for one file, all with the same size and modification time. The number is
    // padded to five digits, and the names used further down, such as "Comic 00007.cbz", rely on
    // that.
    fs::create_hard_link(archive, library_ / (name + ".cbz"));
    Comic comic = Comic::create(source.id, name + ".cbz", name);
    // No such file is written. A path in the row is enough for the scan to make no thumbnail,
    // which keeps image decoding out of the counts.
    comic.thumbnail_path = (thumbnails_ / (comic.id + ".webp")).string();
    rows.push_back(std::move(comic));
  }
  ASSERT_TRUE(comics_.insert_many(rows).has_value());
  // Counts what it takes to look into an archive. Listings by the local provider are left out,
  // because a rescan has to list the library folder itself.
  const auto opened = [&] { return zip_counts->lists + zip_counts->opens + local_counts->opens; };
  // SQLite's total_changes() gives the rows inserted, updated or deleted since the connection was
  // opened. The setup above is part of that figure, so the test compares differences.
  const auto writes = [&] { return std::stoll(scalar(db_, "SELECT total_changes()")); };

  const long long before_first = writes();
  EXPECT_THAT(scan(source), IsEmpty());
  EXPECT_GE(opened(), std::size_t{kComicCount}) << "the first scan of a run reads each archive";
  EXPECT_EQ(writes(), before_first);
  // Threads idle out only after seconds: those alive now are about all the scan started. Each
  // check in flight hands its reads to the pool one after another; a library of any size keeps
  // a bound tied to the cores.
  EXPECT_LE(runtime_->blocking_thread_count(), 4 * scan_tasks_in_flight() + kScanThumbnailPermits);

  const std::size_t opened_before = opened();
  const long long before = writes();
  LogCapture capture("info");
  EXPECT_THAT(scan(source), IsEmpty());
  EXPECT_EQ(opened(), opened_before) << "an archive was read";
  EXPECT_EQ(writes(), before) << "a row was written";
  EXPECT_TRUE(capture.contains("Scanned source " + source.id +
                               ": 0 new, 0 thumbs generated, 0 deleted, 0 locked"));

  // A new file under an old name (another size), and one gone.
  fs::remove(library_ / "Comic 00007.cbz");
  fs::copy_file(kComics / "archives" / "chapters.cbz", library_ / "Comic 00007.cbz");
  fs::remove(library_ / "Comic 00008.cbz");
  const std::size_t lists_before = zip_counts->lists;
  const long long before_change = writes();
  EXPECT_THAT(scan(source), IsEmpty());
  // Its root and the chapter folder inside it.
  EXPECT_EQ(zip_counts->lists - lists_before, 2u) << "only the replaced archive is read";
  // The replaced archive is read again but is still a comic under the same path, so its row is not
  // touched. The one change is the deleted row of "Comic 00008.cbz".
  EXPECT_EQ(writes() - before_change, 1) << "only the removed comic's row";
  EXPECT_FALSE(comics_.get_by_source_and_path(source.id, "Comic 00008.cbz").has_value());
  EXPECT_TRUE(comics_.get_by_source_and_path(source.id, "Comic 00007.cbz").has_value());
}

TEST_F(ScannerTest, TheStampKeepsAnEditSavedDuringTheScan) {
  const Source source = add_source("smb://host/share", SourceType::Smb);
  const std::string root = std::string("//reader:") + kRemoteEncoded + "@host/share";
  fake_.add_dir(root + "/Empty");
  // Holds the scan at its first step for 300 ms. The edit comes after about 100 ms, when the task
  // has already read its source but has not yet stamped it.
  fake_.set_latency(root, 300ms);
  auto [sender, receiver] = platform::runtime::make_channel<SourcesEvent>();
  int repaints = 0;
  auto task = runtime_->spawn(rescan_source_task(service_, source.id, sender, [&] { ++repaints; }));
  std::this_thread::sleep_for(100ms);
  // Changes the stored row while the scan still works with its older copy. Writing that whole copy
  // back at the end would undo the new name, so the stamp has to touch the scan time alone.
  Source edited = sources_.get_by_id(source.id).value();
  edited.name = "Renamed";
  ASSERT_TRUE(sources_.update(edited).has_value());
  // The wait must come before the counter and the channel are looked at: the task changes the
  // counter without a lock, and try_recv does not wait for an event.
  ASSERT_TRUE(task.wait().has_value());

  const Source after = sources_.get_by_id(source.id).value();
  EXPECT_EQ(after.name, "Renamed");
  EXPECT_TRUE(after.last_scan_time.has_value());
  EXPECT_EQ(repaints, 1);
  auto event = receiver.try_recv();
  ASSERT_TRUE(event.has_value());
  const auto& rescanned = std::get<SourceRescanned>(*event);
  EXPECT_EQ(rescanned.source_id, source.id);
  EXPECT_THAT(rescanned.result.value(), IsEmpty());

  auto missing = run(service_->rescan_source("no such id"));
  EXPECT_EQ(missing.error(), (ScanFailure{ScanFailureKind::kOther, "Source not found"}));
}

TEST_F(ScannerTest, ScanAllGoesOnAfterAFailedSource) {
  copy_page(library_ / "First" / "Vol 1" / "001.jpg");
  copy_page(library_ / "Third" / "Vol 1" / "001.jpg");
  Source first = add_source((library_ / "First").string(), SourceType::Local);
  // The digits put the missing folder between the two good ones in name order, so the third source
  // shows that the run went on after a failure.
  first.name = "1 first";
  Source second = add_source((library_ / "Missing").string(), SourceType::Local);
  second.name = "2 second";
  Source third = add_source((library_ / "Third").string(), SourceType::Local);
  third.name = "3 third";
  // Its folder is not created either. If disabled sources were scanned, this one would show up as
  // a second failure.
  Source disabled = add_source((library_ / "Disabled").string(), SourceType::Local);
  disabled.is_enabled = false;
  // add_source has already stored the rows with their generated names, so the new names and the
  // disabled flag have to be written in a second step.
  for (const Source* source : {&first, &second, &third, &disabled}) {
    ASSERT_TRUE(sources_.update(*source).has_value());
  }

  auto [sender, receiver] = platform::runtime::make_channel<SourcesEvent>();
  int repaints = 0;
  LogCapture capture("warn");
  run(scan_all_sources_task(service_, sender, [&] { ++repaints; }));
  EXPECT_EQ(repaints, 1);
  std::optional<SourcesEvent> event = receiver.try_recv();
  ASSERT_TRUE(event.has_value());
  const auto& scanned = std::get<AllSourcesScanned>(*event);
  ASSERT_EQ(scanned.failures.size(), 1u);
  EXPECT_EQ(scanned.failures[0].source_id, second.id);
  EXPECT_EQ(scanned.failures[0].source_name, "2 second");
  EXPECT_EQ(scanned.failures[0].failure.kind, ScanFailureKind::kFolderGone);
  EXPECT_EQ(capture.lines().size(), 1u) << ::testing::PrintToString(capture.lines());
  EXPECT_TRUE(
      capture.contains("WARN tolvane_core::services::source_service: Failed to scan "
                       "source " +
                       second.id + ": "));
  // Only a successful scan is stamped. The failed source keeps an empty scan time, so it does not
  // look as if it had been read.
  EXPECT_TRUE(sources_.get_by_id(first.id)->last_scan_time.has_value());
  EXPECT_FALSE(sources_.get_by_id(second.id)->last_scan_time.has_value());
  EXPECT_TRUE(sources_.get_by_id(third.id)->last_scan_time.has_value());
  EXPECT_EQ(stored(first).size(), 1u);
  EXPECT_EQ(stored(third).size(), 1u);
}

}  // namespace
}  // namespace tolvane::core::services

namespace tolvane::core::services {
namespace {

// A truncated CBZ, a CBZ nobody may read (the scan runs as nobody: root reads everything), a ZIP
// holding only another archive and a good CBZ: one comic, and the report names the rest.
TEST_F(ScannerTest, TheReportNamesWhatTheScanPassedOver) {
  fs::create_directories(library_);
  fs::copy_file(kComics / "archives" / "pages.cbz", library_ / "Good.cbz");
  fs::copy_file(kComics / "archives" / "pages.cbz", library_ / "Cut.cbz");
  // A ZIP keeps its directory of entries at the end, so cutting off the second half removes it.
  // The file still begins like an archive but cannot be listed.
  fs::resize_file(library_ / "Cut.cbz", fs::file_size(library_ / "Cut.cbz") / 2);
  fs::copy_file(kComics / "archives" / "pages.cbz", library_ / "Locked.cbz");
  fs::create_directories(dir_.path() / "box");
  fs::copy_file(kComics / "archives" / "pages.cbz", dir_.path() / "box" / "inner.cbz");
  // This archive lists without an error and has no page, so it belongs under "without pages" and
  // not with the two that could not be read.
  zip_folder(dir_.path() / "box", library_ / "Box.zip");
  const Source source = add_source(library_.string(), SourceType::Local);
  if (::geteuid() == 0) {
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
    }
    ASSERT_EQ(::chown(dir_.path().c_str(), 65534, 65534), 0);
  }
  fs::permissions(library_ / "Locked.cbz", fs::perms::none);
  const std::string database = (dir_.path() / "library.db").string();
  const std::string thumbnails = thumbnails_.string();
  // The callback hands back plain lines, because a check that fails in the child would not reach
  // the parent's test result. The database and thumbnail folder are passed as paths, from which
  // the child opens everything anew.
  const std::vector<std::string> lines = platform::testing::run_unprivileged([&] {
    // The child's own runtime, registry and service: the parent's threads did not survive.
    auto runtime = platform::runtime::Runtime::create({.worker_threads = 2});
    if (!runtime) return std::vector<std::string>{"no runtime"};
    // A fresh registry with the providers from init_vfs alone, without the fake one of the
    // fixture, so the unreadable files fail through real system calls.
    auto registry = std::make_shared<domain::vfs::VfsRegistry>();
    infrastructure::vfs::init_vfs(*registry);
    const persistence::database::Database own = testing::open_database(database);
    const persistence::repositories::ComicRepository comics(own);
    const persistence::repositories::SourceRepository sources(own, testing::test_cipher());
    const SourceService service(
        sources, comics, std::make_shared<persistence::repositories::SqliteSeriesRepository>(own),
        std::make_shared<ImageCacheService>(),
        SourceServiceEnvironment{.thumbnail_dir = thumbnails,
                                 .dialogs = nullptr,
                                 .open_folder = {},
                                 .registry = registry});
    auto scanned = platform::testing::block_on_value(**runtime, service.scan_source(source));
    std::vector<std::string> out;
    // A failed scan puts its message in the place of the count, so the comparison in the parent
    // shows the reason.
    out.push_back(scanned ? std::to_string(scanned->size()) + " comics" : scanned.error().message);
    if (const std::optional<ScanReport> report = service.last_scan_report(source.id)) {
      out.push_back(std::to_string(report->unreadable.count) + " not read");
      for (const SkippedEntry& entry : report->unreadable.listed) {
        // The wording of a cause depends on the system and the ZIP library, so the line records
        // just whether there is one.
        out.push_back(entry.name + (entry.cause.empty() ? " (no cause)" : " (with its cause)"));
      }
      out.push_back(std::to_string(report->without_pages.count) + " without pages");
      for (const SkippedEntry& entry : report->without_pages.listed) out.push_back(entry.name);
    }
    (*runtime)->shutdown();
    return out;
  });
  fs::permissions(library_ / "Locked.cbz", fs::perms::owner_all);
  // Compared without regard to order, since the scan may come across the entries in any sequence.
  // The good archive appears only in the comic count.
  EXPECT_THAT(lines, UnorderedElementsAre("1 comics", "2 not read", "Cut.cbz (with its cause)",
                                          "Locked.cbz (with its cause)", "1 without pages",
                                          "Box.zip"));
}

}  // namespace
}  // namespace tolvane::core::services
