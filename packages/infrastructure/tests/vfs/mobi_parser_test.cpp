#include "infrastructure/vfs/mobi_parser.hpp"

#include <mobi.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "infrastructure/testing/mobi_test_support.hpp"

namespace tolvane::infrastructure::vfs {
namespace {

using testing::calibre_fixture;
using testing::file_bytes;
using testing::mobi_fixture;

TEST(MobiParser, RefusesWhatIsNoMobiBookWithItsReason) {
  struct Case {
    const char* file;
    const char* message;
  };
  const Case cases[] = {
      {"topaz.mobi", "this book is an Amazon Topaz book and it cannot be processed"},
      {"kfx.mobi", "this book is an Amazon KFX book and it cannot be processed"},
      {"bad_type.mobi", "expected type header identifier BOOK or TEXT"},
      {"bad_creator.mobi", "expected creator header identifier MOBI or READ"},
      {"decreasing.mobi", "record 3 starts at"},
      {"no_mobi_header.mobi", "record 0 holds no MOBI header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<std::uint8_t> book = file_bytes(mobi_fixture(c.file));
    for (const auto& result : {parse_mobi_headers(book), parse_mobi_file(book)}) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, MobiParseErrorKind::kInvalid);
      EXPECT_THAT(result.error().message, ::testing::StartsWith(c.message));
    }
  }
}

TEST(MobiParser, APrefixThatEndsInsideTheHeadersIsAnEarlyEnd) {
  const std::vector<std::uint8_t> book = file_bytes(mobi_fixture("deep_headers.mobi"));
  const auto whole = parse_mobi_file(book);
  ASSERT_TRUE(whole.has_value()) << whole.error().message;
  EXPECT_EQ(whole->record_offsets.size(), 1100u + 7u);
  // Inside the database header, inside the record list (ends past 8 KiB), inside record 0.
  const std::size_t record0 = whole->record_offsets.front();
  for (const std::size_t cut : {std::size_t{40}, std::size_t{8192}, record0 + 20, record0 + 111}) {
    SCOPED_TRACE(cut);
    const auto head = parse_mobi_headers(std::span(book).first(cut));
    ASSERT_FALSE(head.has_value());
    EXPECT_TRUE(head.error().is_unexpected_end());
    EXPECT_EQ(head.error().message, "failed to fill whole buffer");
  }
  const auto enough = parse_mobi_headers(std::span(book).first(record0 + 112));
  ASSERT_TRUE(enough.has_value());
  EXPECT_EQ(enough->record_offsets, whole->record_offsets);
  EXPECT_EQ(enough->min_version, 5u);
  EXPECT_EQ(enough->first_image_index, 1101u);
}

TEST(MobiParser, FullParseRefusesARecordPastTheEnd) {
  const std::vector<std::uint8_t> book = file_bytes(mobi_fixture("past_end.mobi"));
  EXPECT_TRUE(parse_mobi_headers(book).has_value());
  const auto whole = parse_mobi_file(book);
  ASSERT_FALSE(whole.has_value());
  EXPECT_THAT(whole.error().message, ::testing::HasSubstr("past the end of the file"));
}

// The extensions' first bytes of the image records of a fixture's full parse.
std::vector<std::string> image_heads(const std::vector<std::uint8_t>& book) {
  const auto headers = parse_mobi_file(book);
  EXPECT_TRUE(headers.has_value()) << headers.error().message;
  std::vector<std::string> heads;
  if (!headers) return heads;
  for (const MobiImageRecord& record : mobi_image_records(*headers, book)) {
    heads.emplace_back(reinterpret_cast<const char*>(record.bytes.data()), 4);
  }
  return heads;
}

TEST(MobiParser, ImageRecordsLeaveOutNonImageRecords) {
  const std::string jpeg("\xff\xd8\xff\xe0", 4);
  const std::string png("\x89PNG", 4);
  // HUFF and CDIC follow the images; FLIS, FCIS and the end-of-file marker close every book.
  EXPECT_EQ(image_heads(file_bytes(mobi_fixture("huffman.mobi"))),
            (std::vector<std::string>{jpeg, png, jpeg}));
  // TIFF stays: the full parse keeps what it cannot name.
  EXPECT_EQ(image_heads(file_bytes(mobi_fixture("tiff.mobi"))),
            (std::vector<std::string>{jpeg, std::string("II*\0", 4), png}));
  // No first image: the last record alone is looked at, the end-of-file marker here.
  EXPECT_EQ(image_heads(file_bytes(mobi_fixture("no_first_image.mobi"))),
            (std::vector<std::string>{}));
  // The 6-byte record after the marker is kept: it is 4 bytes or more.
  EXPECT_EQ(image_heads(file_bytes(mobi_fixture("short_tail.mobi"))),
            (std::vector<std::string>{jpeg, jpeg}));
}

// libmobi's image resources of a book: their bytes, in resource order.
std::vector<std::vector<std::uint8_t>> libmobi_images(const std::filesystem::path& path) {
  std::vector<std::vector<std::uint8_t>> images;
  MOBIData* data = mobi_init();
  EXPECT_EQ(mobi_load_filename(data, path.c_str()), MOBI_SUCCESS);
  MOBIRawml* rawml = mobi_init_rawml(data);
  EXPECT_EQ(mobi_parse_rawml(rawml, data), MOBI_SUCCESS);
  for (const MOBIPart* part = rawml->resources; part != nullptr; part = part->next) {
    if (part->type == T_JPG || part->type == T_PNG || part->type == T_GIF ||
        part->type == T_BMP) {
      images.emplace_back(part->data, part->data + part->size);
    }
  }
  mobi_free_rawml(rawml);
  mobi_free(data);
  return images;
}

TEST(MobiParser, CalibreBooksGiveLibmobisImagesInTheirOrder) {
  struct Case {
    const char* file;
    std::size_t images;
  };
  // The cover book's five are the three pictures, the cover and calibre's thumbnail of it, last.
  const Case cases[] = {{"mobi6.mobi", 3}, {"joint.mobi", 3}, {"book.azw3", 3},
                        {"font.azw3", 3},  {"cover.mobi", 5}, {"text.mobi", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<std::uint8_t> book = file_bytes(calibre_fixture(c.file));
    const auto headers = parse_mobi_file(book);
    ASSERT_TRUE(headers.has_value()) << headers.error().message;
    std::vector<std::vector<std::uint8_t>> ours;
    for (const MobiImageRecord& record : mobi_image_records(*headers, book)) {
      ours.emplace_back(record.bytes.begin(), record.bytes.end());
    }
    EXPECT_EQ(ours.size(), c.images);
    EXPECT_TRUE(ours == libmobi_images(calibre_fixture(c.file)));
  }
}

}  // namespace
}  // namespace tolvane::infrastructure::vfs
