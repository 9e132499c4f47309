// Central directory, names, listing and metadata of the ZIP reader, over archives made by zip,
// 7z and Python's zipfile (tests/fixtures/zip/make_zip_fixtures.py).

#include "infrastructure/vfs/zip_archive.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "infrastructure/testing/zip_fixtures.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/testing/field_values.hpp"

namespace tolvane::infrastructure::vfs {
namespace {

using domain::vfs::BytesRangeSource;
using domain::vfs::IoErrorKind;
using domain::vfs::VfsErrorKind;
using domain::vfs::VfsUri;
using platform::logging::LogCapture;
using platform::testing::field_values;
using testing::CountingSource;
using ::testing::ElementsAre;
using testing::load_zip_fixture;
using ::testing::UnorderedElementsAreArray;

std::vector<ArchiveEntry> entries_of(const std::string& fixture) {
  BytesRangeSource source(load_zip_fixture(fixture));
  auto entries = read_central_directory(source, "test.zip");
  EXPECT_TRUE(entries.has_value()) << fixture << ": " << entries.error().to_string();
  return entries ? std::move(*entries) : std::vector<ArchiveEntry>{};
}

ZipNameIndex names_of(const std::string& fixture) {
  return ZipNameIndex(entries_of(fixture));
}

// The member URIs listed in `folder`, as text, in the archive /c/a.cbz.
std::vector<std::string> listed(const ZipNameIndex& names, std::string_view folder) {
  std::vector<std::string> out;
  for (const VfsUri& u :
       list_archive_dir(names, VfsUri::local_from_str("/c/a.cbz"), folder, VfsUri::zip_entry)) {
    out.push_back(u.to_string());
  }
  return out;
}

const ArchiveEntry& entry_named(const std::vector<ArchiveEntry>& entries, const std::string& name) {
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const ArchiveEntry& e) { return e.name == name; });
  if (it == entries.end()) throw std::runtime_error("no entry " + name);
  return *it;
}

struct GoodArchive {
  const char* fixture;
  std::vector<std::string> names;
};

TEST(ZipCentralDirectory, ReadsArchivesOfEveryTool) {
  const std::vector<std::string> infozip{"001.jpg", "002.jpg", "hello.txt", "notes.txt"};
  const std::vector<std::string> python{"001.jpg", "002.jpg", "text.txt", "empty.txt", "名前.txt"};
  const std::vector<GoodArchive> cases{
      {"infozip.zip", infozip},
      {"infozip-stored.zip", infozip},
      // zip -fz: ZIP64 EOCD through the locator, ZIP64 extra blocks in the directory.
      {"zip64-forced.zip", infozip},
      // A 10-byte archive comment after the EOCD.
      {"comment.zip", infozip},
      {"sevenzip.zip",
       {"readme.txt", "漫画/", "漫画/第一话/", "漫画/第一话/001.jpg", "漫画/第一话/002.jpg"}},
      {"python.zip", python},
      // All three EOCD fields hold the ZIP64 marker.
      {"zip64-eocd.zip", python},
      // Sizes and offset held in the central ZIP64 extra block.
      {"zip64-extra.zip", {"first.txt", "second.jpg"}},
      {"streamed.zip", {"one.txt", "two.jpg"}},
      {"tiny.zip", {"a.txt"}},
  };
  for (const GoodArchive& c : cases) {
    SCOPED_TRACE(c.fixture);
    const auto entries = entries_of(c.fixture);
    EXPECT_EQ(field_values(entries, &ArchiveEntry::name), c.names);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].index, i);
      EXPECT_FALSE(entries[i].data_start.get().has_value());
    }
  }
}

TEST(ZipCentralDirectory, Zip64ExtraBlockSuppliesSizesAndOffset) {
  const auto plain = entries_of("zip64-extra.zip");
  const ArchiveEntry& second = plain[1];
  // The patched directory holds markers in all three fields; the values come from the block
  // and match what the local header and the data say.
  EXPECT_EQ(second.uncompressed_size, 5000u);
  EXPECT_EQ(second.compressed_size, 5000u);
  EXPECT_GT(second.local_header_offset, 0u);
  BytesRangeSource source(load_zip_fixture("zip64-extra.zip"));
  auto bytes = read_entry_direct(source, second, std::nullopt, std::nullopt);
  ASSERT_TRUE(bytes) << bytes.error().to_string();
  EXPECT_EQ(bytes->size(), 5000u);
}

TEST(ZipCentralDirectory, SeventyThousandEntriesThroughZip64) {
  CountingSource source("many-entries.zip");
  auto entries = read_central_directory(source, "test.zip");
  ASSERT_TRUE(entries) << entries.error().to_string();
  ASSERT_EQ(entries->size(), 70000u);
  EXPECT_EQ((*entries)[69999].name, "pages/chapter-069/page-69999.jpg");
  EXPECT_EQ((*entries)[69999].index, 69999u);
  // The tail (holding EOCD, locator and ZIP64 record) and the directory: two requests.
  const auto requests = source.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].end - requests[0].start, 65557u);
  auto bytes = read_entry_direct(source, (*entries)[12345], std::nullopt, std::nullopt);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "p12345");
}

struct BadArchive {
  const char* fixture;
  VfsErrorKind kind;
  const char* display;
};

TEST(ZipCentralDirectory, RejectsMalformedArchives) {
  const std::vector<BadArchive> cases{
      {"too-small.zip", VfsErrorKind::Zip, "ZIP error: file too small for ZIP EOCD"},
      {"zip64-multidisk.zip", VfsErrorKind::Zip, "ZIP error: multi-disk ZIP64 not supported"},
      // The marked EOCD has no locator before it, so its own (marker) values stand.
      {"zip64-no-locator.zip", VfsErrorKind::Io,
       "IO error: failed to read central directory at 4294967295..8589934590: range read beyond "
       "byte buffer bounds"},
      // 0xFFFF entries claimed for five, no ZIP64 record (python 5 entries ok, 7z exit 2, bsdtar
      // exit 0).
      {"count-ffff-lying.zip", VfsErrorKind::Zip, "ZIP error: central directory truncated"},
      {"zip64-locator-beyond.zip", VfsErrorKind::Io,
       "IO error: range read beyond byte buffer bounds"},
      {"cd-truncated.zip", VfsErrorKind::Zip, "ZIP error: central directory truncated"},
      {"cd-record-truncated.zip", VfsErrorKind::Zip,
       "ZIP error: central directory record truncated"},
      {"cd-bad-signature.zip", VfsErrorKind::Zip, "ZIP error: invalid central directory header"},
      {"cd-offset-zero.zip", VfsErrorKind::Zip, "ZIP error: invalid central directory header"},
      // 2^32 - 1 entries claimed for a directory of five: refused without reserving for them.
      {"hostile-count.zip", VfsErrorKind::Zip, "ZIP error: central directory truncated"},
      // A ZIP64 extra block too short for the fields that hold the marker.
      {"zip64-extra-truncated.zip", VfsErrorKind::Zip, "ZIP error: ZIP64 extra field truncated"},
      {"zip64-extra-no-usize.zip", VfsErrorKind::Zip, "ZIP error: ZIP64 missing uncompressed size"},
      {"zip64-extra-no-csize.zip", VfsErrorKind::Zip, "ZIP error: ZIP64 missing compressed size"},
      {"zip64-extra-no-offset.zip", VfsErrorKind::Zip,
       "ZIP error: ZIP64 missing local header offset"},
  };
  for (const BadArchive& c : cases) {
    SCOPED_TRACE(c.fixture);
    BytesRangeSource source(load_zip_fixture(c.fixture));
    auto entries = read_central_directory(source, "test.zip");
    ASSERT_FALSE(entries.has_value());
    EXPECT_EQ(entries.error().kind(), c.kind);
    EXPECT_EQ(entries.error().to_string(), c.display);
  }
}

// The EOCD whose comment reaches the end of the file is chosen; when none does, the last one
// whose directory lies before it and parses, with one warning. Independent readers' verdicts
// (python; 7z t; unzip -t; bsdtar -t) are in independent-readers.txt beside the fixtures.
TEST(ZipCentralDirectory, BytesAfterTheEndRecord) {
  struct Case {
    const char* fixture;
    std::size_t entries;  // 0: refused
    std::optional<std::size_t> trailing;
  };
  const Case cases[] = {
      // A 10-byte comment reaching the end: chosen (all read it).
      {"comment.zip", 4, std::nullopt},
      // Its comment length one short (all read it).
      {"comment-one-short.zip", 4, 1},
      // One byte appended (all read it).
      {"stray-byte.zip", 4, 1},
      // 16 bytes after a 100-byte comment (all read it).
      {"tail-after-comment.zip", 4, 16},
      // A false EOCD inside the comment, the real one's comment reaching the end: chosen (python
      // and unzip take the false one and fail; 7z and bsdtar read it).
      {"false-eocd-in-comment.zip", 4, std::nullopt},
      // The same with a byte after the comment: the false one comes first and does not parse.
      {"false-eocd-in-comment-tail.zip", 4, 1},
      // A false EOCD in 32 bytes appended, whose directory does not parse (as above).
      {"false-eocd-in-tail.zip", 4, 32},
      // Only a false EOCD: refused (all but bsdtar refuse it).
      {"false-eocd-only.zip", 0, std::nullopt},
      // 7 bytes after a ZIP64 archive's EOCD (all read it).
      {"zip64-eocd-tail.zip", 5, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    LogCapture capture("warn");
    BytesRangeSource source(load_zip_fixture(c.fixture));
    auto entries = read_central_directory(source, c.fixture);
    if (c.entries == 0) {
      ASSERT_FALSE(entries);
      EXPECT_EQ(entries.error().to_string(), "ZIP error: EOCD not found");
      continue;
    }
    ASSERT_TRUE(entries) << entries.error().to_string();
    ASSERT_EQ(entries->size(), c.entries);
    for (const ArchiveEntry& entry : *entries) {
      auto bytes = read_entry_direct(source, entry, std::nullopt, std::nullopt);
      EXPECT_TRUE(bytes) << entry.name << ": " << bytes.error().to_string();
    }
    if (!c.trailing) {
      EXPECT_TRUE(capture.lines().empty());
      continue;
    }
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_THAT(capture.lines()[0],
                ::testing::EndsWith(fmt::format("{} has {} bytes after its end of central "
                                                "directory record, ignored",
                                                c.fixture, *c.trailing)));
  }
}

// A size or offset field of exactly 0xFFFFFFFF takes its value from a ZIP64 extra block only
// when the record has one.
TEST(ZipCentralDirectory, MarkerValuesWithoutAZip64ExtraStand) {
  // One DEFLATE entry of exactly 4,294,967,295 zero bytes, no ZIP64 (python, 7z l, unzip -l and
  // bsdtar list it).
  BytesRangeSource big_source(load_zip_fixture("size-ffffffff-no-zip64.zip"));
  auto big = read_central_directory(big_source, "big.zip");
  ASSERT_TRUE(big) << big.error().to_string();
  ASSERT_EQ(big->size(), 2u);
  EXPECT_EQ((*big)[0].uncompressed_size, 0xFFFFFFFFu);
  auto head = read_entry_direct(big_source, (*big)[0], 8192, std::nullopt);
  ASSERT_TRUE(head) << head.error().to_string();
  EXPECT_EQ(*head, std::vector<std::uint8_t>(8192, 0));
  auto whole = read_entry_direct(big_source, (*big)[0], std::nullopt, std::nullopt);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().to_string(),
            "ZIP error: entry big.bin is too large to inflate: 4294967295 bytes declared, at "
            "most 1073741824 are read");
  auto after = read_entry_direct(big_source, (*big)[1], std::nullopt, std::nullopt);
  ASSERT_TRUE(after);
  EXPECT_EQ(std::string(after->begin(), after->end()), "after\n");

  // A local header offset of 0xFFFFFFFF (python: bad text.txt; 7z, unzip and bsdtar fail), and
  // all three fields so with an extra block of another id (likewise): the directory stands, the
  // entry does not read, the others do.
  for (const auto& [fixture, name] :
       {std::pair<const char*, const char*>{"offset-ffffffff-no-zip64.zip", "text.txt"},
        {"zip64-extra-missing.zip", "second.jpg"}}) {
    SCOPED_TRACE(fixture);
    BytesRangeSource source(load_zip_fixture(fixture));
    const auto entries = entries_of(fixture);
    for (const ArchiveEntry& entry : entries) {
      auto bytes = read_entry_direct(source, entry, std::nullopt, std::nullopt);
      EXPECT_EQ(bytes.has_value(), entry.name != name) << entry.name;
      if (entry.name == name) {
        EXPECT_EQ(entry.local_header_offset, 0xFFFFFFFFu);
      }
    }
  }
}

TEST(ZipCentralDirectory, ExactlySixtyFiveThousandFiveHundredThirtyFiveEntriesWithoutZip64) {
  // zipfile writes the count 0xFFFF and no ZIP64 record (python, 7z and bsdtar read it).
  BytesRangeSource source(load_zip_fixture("count-ffff.zip"));
  auto entries = read_central_directory(source, "test.zip");
  ASSERT_TRUE(entries) << entries.error().to_string();
  ASSERT_EQ(entries->size(), 0xFFFFu);
  EXPECT_EQ(entries->back().name, "p/65534");
  auto last = read_entry_direct(source, entries->back(), std::nullopt, std::nullopt);
  ASSERT_TRUE(last);
  EXPECT_EQ(std::string(last->begin(), last->end()), "65534");
}

TEST(ZipCentralDirectory, UnreadableDirectoryNamesItsRange) {
  const auto bytes = load_zip_fixture("cd-offset-beyond.zip");
  BytesRangeSource source(bytes);
  auto entries = read_central_directory(source, "test.zip");
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error().kind(), VfsErrorKind::Io);
  EXPECT_EQ(entries.error().io_error().kind, IoErrorKind::Other);
  EXPECT_THAT(
      entries.error().to_string(),
      ::testing::MatchesRegex("IO error: failed to read central directory at [0-9]+\\.\\.[0-9]+: "
                              "range read beyond byte buffer bounds"));
}

TEST(ZipCentralDirectory, SourceLengthFailureIsIo) {
  class Failing final : public domain::vfs::RangeSource {
   public:
    std::expected<std::uint64_t, domain::vfs::IoError> len() const override {
      return std::unexpected(domain::vfs::IoError::other("share went away"));
    }
    std::expected<std::vector<std::uint8_t>, domain::vfs::IoError> read_range(
        std::uint64_t, std::uint64_t) const override {
      return std::unexpected(domain::vfs::IoError::other("unused"));
    }
    std::unique_ptr<RangeSource> box_clone() const override { return std::make_unique<Failing>(); }
  };
  auto entries = read_central_directory(Failing{}, "test.zip");
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error().to_string(), "IO error: share went away");
}

TEST(ZipNames, LegacyCodePagesAreDetectedAndDecoded) {
  // The names the generator wrote raw in each code page (folders come from zip -r).
  const std::map<std::string, std::vector<std::string>> table{
      {"gbk",
       {"第一章.jpg", "封面.jpg", "漫画/", "漫画/第二卷/", "漫画/第二卷/001.png", "后记.jpg",
        "彩页02.png", "人物介绍.txt"}},
      {"big5",
       {"第一章.jpg", "封面圖片.png", "漫畫/", "漫畫/第二卷/", "漫畫/第二卷/001.png", "目錄.txt",
        "後記.jpg", "彩頁02.png"}},
      {"shift_jis",
       {"表紙.jpg", "第1話/", "第1話/ページ01.png", "あとがき.jpg", "目次.txt", "カラー口絵.png",
        "第二巻.jpg"}},
      {"euc_kr",
       {"표지.jpg", "제1화/", "제1화/페이지01.png", "후기.jpg", "목차.txt", "컬러 화보.png",
        "제2권.jpg"}},
      {"cp437",
       {"Ñandú.jpg", "Größe/", "Größe/Übersicht.png", "Café Noël.jpg", "Ärger.txt",
        "Æbleskiver.png", "façade.jpg"}},
      {"cp1252",
       {"Café.jpg", "Größe/", "Größe/Übersicht.png", "Señor – Niño.jpg", "Ärger.txt",
        "naïve résumé.png", "façade.jpg"}},
  };
  for (const auto& [encoding, names] : table) {
    SCOPED_TRACE(encoding);
    const auto entries = entries_of("legacy-" + encoding + ".zip");
    EXPECT_THAT(field_values(entries, &ArchiveEntry::name), UnorderedElementsAreArray(names));
    for (const ArchiveEntry& e : entries) EXPECT_EQ(e.is_dir, e.name.ends_with('/')) << e.name;
  }
}

TEST(ZipNames, LegacyNameIsListedAndReadUnderItsDecodedName) {
  const auto bytes = load_zip_fixture("legacy-gbk.zip");
  BytesRangeSource source(bytes);
  const auto entries = entries_of("legacy-gbk.zip");
  const auto container = VfsUri::local_from_str("/comics/legacy.zip");
  const auto listed = list_archive_dir(ZipNameIndex(entries), container, "漫画", VfsUri::zip_entry);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].to_string(), "zip:local:/comics/legacy.zip!/漫画/第二卷");
  auto read =
      read_entry_direct(source, entry_named(entries, "人物介绍.txt"), std::nullopt, std::nullopt);
  ASSERT_TRUE(read);
  EXPECT_EQ(std::string(read->begin(), read->end()), "gbk 5\n");
}

TEST(ZipNames, ValidUtf8IsKeptAndByteOrderMarksWin) {
  // Info-ZIP in the C locale writes UTF-8 names without flag bit 11.
  EXPECT_THAT(field_values(entries_of("utf8-no-flag.zip"), &ArchiveEntry::name),
              UnorderedElementsAreArray({"café.txt", "漫画/", "漫画/表紙.jpg"}));
  const auto names = field_values(entries_of("names.zip"), &ArchiveEntry::name);
  ASSERT_EQ(names.size(), 5u);
  // EF BB BF, then an invalid byte: the mark is dropped, the bad byte becomes U+FFFD.
  EXPECT_EQ(names[0], "bom\uFFFD.jpg");
  EXPECT_EQ(names[1], "a.jpg");  // FF FE and UTF-16LE
  EXPECT_EQ(names[2], "a.jpg");  // FE FF and UTF-16BE
  EXPECT_EQ(names[3], "ascii-ok.jpg");
  // Not UTF-8, no mark: decoded from the detected single-byte code page.
  EXPECT_EQ(names[4], "badÃ(seq.jpg");
}

TEST(ZipEntries, FolderEntriesBySeparatorOrAttribute) {
  const auto entries = entries_of("folders.zip");
  std::map<std::string, bool> is_dir;
  for (const ArchiveEntry& e : entries) is_dir[e.name] = e.is_dir;
  EXPECT_EQ(is_dir, (std::map<std::string, bool>{{"slash/", true},
                                                 {"slash/in.txt", false},
                                                 {"back\\", true},
                                                 {"attr", true},
                                                 {"file.txt", false}}));
  BytesRangeSource source(load_zip_fixture("folders.zip"));
  auto read = read_entry_direct(source, entry_named(entries, "attr"), std::nullopt, std::nullopt);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->empty());
}

TEST(ZipListing, HidesMacMetadataAndDotEntries) {
  const auto entries = names_of("hidden.zip");
  const auto container = VfsUri::local_from_str("/c/a.cbz");
  auto texts = [](const std::vector<VfsUri>& uris) {
    std::vector<std::string> out;
    for (const VfsUri& u : uris) out.push_back(u.to_string());
    return out;
  };
  EXPECT_THAT(texts(list_archive_dir(entries, container, "", VfsUri::zip_entry)),
              ElementsAre("zip:local:/c/a.cbz!/a", "zip:local:/c/a.cbz!/b.jpg"));
  EXPECT_EQ(texts(list_archive_dir(entries, container, "/", VfsUri::zip_entry)),
            texts(list_archive_dir(entries, container, "", VfsUri::zip_entry)));
  for (const char* folder : {"a", "a/"}) {
    EXPECT_THAT(texts(list_archive_dir(entries, container, folder, VfsUri::zip_entry)),
                ElementsAre("zip:local:/c/a.cbz!/a/1.jpg", "zip:local:/c/a.cbz!/a/2.jpg"))
        << folder;
  }
  EXPECT_TRUE(list_archive_dir(entries, container, "nothing", VfsUri::zip_entry).empty());
  EXPECT_TRUE(list_archive_dir(entries, container, "__MACOSX", VfsUri::zip_entry).empty());
}

TEST(ZipListing, ImpliedFoldersAreListedOnceWithoutSlash) {
  const auto entries = names_of("implied.zip");  // a/1.jpg, c/d/e.jpg
  const auto container = VfsUri::local_from_str("/x.zip");
  const auto top = list_archive_dir(entries, container, "", VfsUri::zip_entry);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].to_string(), "zip:local:/x.zip!/a");
  EXPECT_EQ(top[1].to_string(), "zip:local:/x.zip!/c");
  const auto c = list_archive_dir(entries, container, "c", VfsUri::zip_entry);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].to_string(), "zip:local:/x.zip!/c/d");
  // An entry for the folder itself and entries inside it give one child.
  const auto seven = names_of("sevenzip.zip");
  const auto seven_top = list_archive_dir(seven, container, "", VfsUri::zip_entry);
  ASSERT_EQ(seven_top.size(), 2u);
  EXPECT_EQ(seven_top[1].to_string(), "zip:local:/x.zip!/漫画");
}

TEST(ZipMetadata, FilesFoldersAndImpliedFolders) {
  const auto implied = names_of("implied.zip");
  auto folder = archive_entry_metadata(implied, "a");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_dir);
  EXPECT_EQ(folder->size, 0u);
  EXPECT_FALSE(folder->modified.has_value());
  auto file = archive_entry_metadata(implied, "a/1.jpg");
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->is_dir);
  EXPECT_EQ(file->size, 3u);
  auto missing = archive_entry_metadata(implied, "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), VfsErrorKind::NotFound);
  EXPECT_EQ(missing.error().to_string(), "URI not found: Entry not found in archive: x");

  const auto folders = names_of("folders.zip");
  for (const char* path : {"slash", "slash/", "attr", "back\\", "back"}) {
    auto m = archive_entry_metadata(folders, path);
    ASSERT_TRUE(m) << path;
    EXPECT_TRUE(m->is_dir) << path;
  }
  auto text = archive_entry_metadata(folders, "file.txt");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size, 6u);
}

TEST(ZipNames, BackslashSeparatorsListAndFindLikeTheirSlashTwin) {
  // "Comic\\001.jpg" as some Windows tools store it (python, 7z and bsdtar list it as stored).
  const auto backslash = names_of("backslash-names.zip");
  const auto slash = names_of("slash-names.zip");
  EXPECT_THAT(listed(backslash, ""),
              ElementsAre("zip:local:/c/a.cbz!/Comic", "zip:local:/c/a.cbz!/cover.jpg"));
  for (const char* folder : {"", "Comic", "Comic/", "Comic\\", "Comic/extra"}) {
    EXPECT_EQ(listed(backslash, folder), listed(slash, folder)) << folder;
  }
  EXPECT_THAT(listed(backslash, "Comic"),
              ElementsAre("zip:local:/c/a.cbz!/Comic/001.jpg", "zip:local:/c/a.cbz!/Comic/002.jpg",
                          "zip:local:/c/a.cbz!/Comic/extra"));
  // Either spelling finds the entry, which keeps its stored name.
  for (const char* path :
       {"Comic/extra/003.jpg", "Comic\\extra\\003.jpg", "Comic\\extra/003.jpg"}) {
    const ArchiveEntry* found = backslash.find(path);
    ASSERT_NE(found, nullptr) << path;
    EXPECT_EQ(found->name, "Comic\\extra\\003.jpg");
  }
  auto folder = archive_entry_metadata(backslash, "Comic/extra");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_dir);
  auto page = archive_entry_metadata(backslash, "Comic/001.jpg");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->size, 3000u);
}

TEST(ZipNames, LeadingSlashesAndEmptyComponentsAreListedWithoutThem) {
  // "/test.txt", "/pages/001.jpg", "a//b.jpg", "/a/b.jpg", "../up.jpg", "c/../d.jpg", "ok.jpg"
  // (python, 7z, unzip and bsdtar read it).
  const auto names = names_of("empty-components.zip");
  // ".." components stay hidden.
  EXPECT_THAT(listed(names, ""),
              ElementsAre("zip:local:/c/a.cbz!/test.txt", "zip:local:/c/a.cbz!/pages",
                          "zip:local:/c/a.cbz!/a", "zip:local:/c/a.cbz!/ok.jpg"));
  EXPECT_THAT(listed(names, "a"), ElementsAre("zip:local:/c/a.cbz!/a/b.jpg"));
  EXPECT_THAT(listed(names, "pages"), ElementsAre("zip:local:/c/a.cbz!/pages/001.jpg"));
  // A listed path finds its first record; every stored name finds its own.
  const struct {
    const char* path;
    const char* stored;
  } lookups[] = {
      {"test.txt", "/test.txt"}, {"/test.txt", "/test.txt"}, {"pages/001.jpg", "/pages/001.jpg"},
      {"a/b.jpg", "a//b.jpg"},   {"a//b.jpg", "a//b.jpg"},   {"/a/b.jpg", "/a/b.jpg"},
      {"../up.jpg", "../up.jpg"}};
  BytesRangeSource source(load_zip_fixture("empty-components.zip"));
  for (const auto& lookup : lookups) {
    const ArchiveEntry* found = names.find(lookup.path);
    ASSERT_NE(found, nullptr) << lookup.path;
    EXPECT_EQ(found->name, lookup.stored) << lookup.path;
    EXPECT_TRUE(read_entry_direct(source, *found, std::nullopt, std::nullopt)) << lookup.path;
  }
  EXPECT_EQ(names.find("//test.txt"), nullptr);
  auto folder = archive_entry_metadata(names, "pages");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_dir);
  auto page = archive_entry_metadata(names, "a/b.jpg");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->size, 2000u);
}

TEST(ZipNames, TheFirstOfTwoEqualPathsWins) {
  std::vector<ArchiveEntry> entries(3);
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i].index = i;
  entries[0].name = "a\\1.jpg";
  entries[1].name = "a/1.jpg";
  entries[2].name = "a/1.jpg";
  ZipNameIndex names(std::move(entries));
  EXPECT_EQ(names.find("a/1.jpg")->index, 0u);
  EXPECT_EQ(names.find("a/2.jpg"), nullptr);
  EXPECT_EQ(names.children("a/").size(), 1u);
}

}  // namespace
}  // namespace tolvane::infrastructure::vfs
