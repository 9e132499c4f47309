// Why a comic shows no pages, from the layout of comics whose files went away or were cut after
// the scan (copies of the generator's CBZ and folder comics, made by Info-ZIP zip), a WebDAV
// source whose server does not answer, and a table of the error kinds.

#include "core/services/comic_unavailable.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/testing/reader_service_fixture.hpp"
#include "infrastructure/testing/closed_port.hpp"

namespace tolvane::core::services {
namespace {

using domain::entities::Comic;
using domain::entities::Source;
using domain::entities::SourceType;
using domain::vfs::IoError;
using domain::vfs::IoErrorKind;
using domain::vfs::VfsError;
using domain::vfs::VfsErrorCause;
using infrastructure::layout::BookLayout;
using testing::kComics;
using testing::ReaderServiceTest;

namespace fs = std::filesystem;

// Adds a local source over a real folder to the reader fixture, so a failure comes from opening
// files through the service and is then explained by comic_unavailable.
class ComicUnavailableTest : public ReaderServiceTest {
 protected:
  void SetUp() override {
    ReaderServiceTest::SetUp();
    // The folder has to exist before a test copies a comic into it, since copy_file does not
    // create parents.
    fs::create_directories(folder_);
    // The type is set before the row is added because unavailable_of reads the source back from
    // the repository and does not use this object.
    shelf_.source_type = SourceType::Local;
    ASSERT_TRUE(sources_.add(shelf_).has_value());
  }

  // The layout of `comic` and what its failure tells the reader.
  ComicUnavailable unavailable_of(const Comic& comic) {
    // A failed listing does not fail the task: it arrives as a layout without pages that carries
    // listing_error.
    const BookLayout layout = run(service_.get_layout(comic, "", {}));
    EXPECT_TRUE(layout.pages.empty());
    EXPECT_TRUE(layout.listing_error.has_value());
    // The EXPECT above does not stop the function, so this return keeps the next line from
    // dereferencing an empty optional.
    if (!layout.listing_error) return {};
    return comic_unavailable(comic, sources_.get_by_id(comic.source_id), *layout.listing_error);
  }

  // Base members are initialised before these, so dir_ is ready here, and shelf_ follows because
  // it uses folder_.
  fs::path folder_ = dir_.path() / "shelf";
  Source shelf_ = Source::create("Shelf", folder_.string());
};

TEST_F(ComicUnavailableTest, AComicDeletedAfterTheScanIsMissingWhereTheLibraryHasIt) {
  for (const std::string name : {"pages.cbz", "folder"}) {
    SCOPED_TRACE(name);
    // A folder comic needs fs::copy, which without options takes just the files directly inside
    // the directory. A CBZ is a single file.
    if (name == "folder") {
      fs::copy(kComics + "/reader/chapters/Chapter 1", folder_ / name);
    } else {
      fs::copy_file(kComics + "/archives/pages.cbz", folder_ / name);
    }
    // Stored as by a scan, then gone before this process ever opened it.
    Comic comic = add_comic(shelf_, name);
    // The removal follows the insert, so the row outlives its files and the location can still be
    // told from the source folder and the stored path.
    fs::remove_all(folder_ / name);
    const ComicUnavailable unavailable = unavailable_of(comic);
    EXPECT_EQ(unavailable.reason, UnavailableReason::kMissing);
    EXPECT_EQ(unavailable.name, "comic");
    EXPECT_EQ(unavailable.location, (folder_ / name).string());
    EXPECT_NE(unavailable.cause.find(name), std::string::npos) << unavailable.cause;
  }
}

TEST_F(ComicUnavailableTest, ACbzCutAfterTheScanIsDamaged) {
  const fs::path cut = folder_ / "cut.cbz";
  fs::copy_file(kComics + "/archives/pages.cbz", cut);
  // A ZIP keeps its directory at the end, so losing the last 30 bytes spoils what a reader needs
  // to find the entries. The file still exists, which is why the reason is damaged and not
  // missing.
  fs::resize_file(cut, fs::file_size(cut) - 30);
  const ComicUnavailable unavailable = unavailable_of(add_comic(shelf_, "cut.cbz"));
  EXPECT_EQ(unavailable.reason, UnavailableReason::kDamaged) << unavailable.cause;
  EXPECT_EQ(unavailable.location, cut.string());
}

TEST_F(ComicUnavailableTest, AWebDavServerThatDoesNotAnswerIsUnreachable) {
  // A closed loopback port makes the connection fail without any outside network.
  const Source remote = add_source(
      "webdav://127.0.0.1:" + std::to_string(infrastructure::testing::closed_port()) + "/comics", SourceType::Webdav,
      "secret");
  const ComicUnavailable unavailable = unavailable_of(add_comic(remote, "a.cbz"));
  EXPECT_EQ(unavailable.reason, UnavailableReason::kUnreachable) << unavailable.cause;
  // Location and cause are both meant for the reader, so neither may carry the source's password.
  EXPECT_EQ(unavailable.location.find("secret"), std::string::npos);
  EXPECT_EQ(unavailable.cause.find("secret"), std::string::npos);
}

// Checks the mapping from error to reason directly, without a disk or server: the sources here are
// plain objects and their paths need not exist.
TEST(ComicUnavailable, SaysWhatEachFailureMeans) {
  const Comic comic = Comic::create("source", "a.cbz", "A");
  Source local = Source::create("Local", "/comics");
  local.source_type = SourceType::Local;
  Source remote = Source::create("Share", "smb://reader:pw@127.0.0.1/comics");
  remote.source_type = SourceType::Smb;
  struct Case {
    const char* what;
    VfsError error;
    // Null stands for a source that is no longer in the library, and is turned into nullopt at the
    // call.
    const Source* source;
    UnavailableReason reason;
  };
  // The kind of error is not enough by itself. The same general I/O failure is unreachable for a
  // remote source but other for a local one, a DamagedData cause makes it damaged even when
  // remote, and a NotFound kind is missing on either side. Without a source the answer is missing,
  // even for an archive error.
  const Case cases[] = {
      {"not found", VfsError::not_found("local:/comics/a.cbz"), &local, UnavailableReason::kMissing},
      {"no such file", VfsError::io(IoError::make(IoErrorKind::NotFound, "gone")), &remote,
       UnavailableReason::kMissing},
      {"a broken archive", VfsError::zip("central directory truncated"), &local,
       UnavailableReason::kDamaged},
      {"a broken document", VfsError::pdf("bad xref"), &remote, UnavailableReason::kDamaged},
      {"data failing its checks", VfsError::io(IoError::other("CRC mismatch"))
                                      .with_cause(VfsErrorCause::DamagedData),
       &remote, UnavailableReason::kDamaged},
      {"a remote I/O failure", VfsError::io(IoError::other("Couldn't connect to server")),
       &remote, UnavailableReason::kUnreachable},
      {"a local I/O failure", VfsError::io(IoError::other("Input/output error")), &local,
       UnavailableReason::kOther},
      {"a refusal", VfsError::permission_denied("local:/comics/a.cbz"), &local,
       UnavailableReason::kOther},
      {"the source gone", VfsError::zip("anything"), nullptr, UnavailableReason::kMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ComicUnavailable unavailable = comic_unavailable(
        comic, c.source ? std::optional(*c.source) : std::nullopt, c.error);
    EXPECT_EQ(unavailable.reason, c.reason);
    EXPECT_EQ(unavailable.name, "A");
    // The cause is the error's own text in every row, including the one where the absent source
    // decides the reason.
    EXPECT_EQ(unavailable.cause, c.error.to_string());
  }
  // The location joins the source path and the comic's relative path. For the share the user name
  // and password before the @ are dropped, and with no source only the relative path is left.
  EXPECT_EQ(comic_unavailable(comic, local, VfsError::not_found("x")).location, "/comics/a.cbz");
  EXPECT_EQ(comic_unavailable(comic, remote, VfsError::not_found("x")).location,
            "smb://127.0.0.1/comics/a.cbz");
  EXPECT_EQ(comic_unavailable(comic, std::nullopt, VfsError::not_found("x")).location, "a.cbz");
}

}  // namespace
}  // namespace tolvane::core::services
