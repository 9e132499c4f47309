/*
 * Checks a streaming multipart parser against a reference that sees the whole body at once. A body
 * is cut into reads and fed to the parser, which reports the file's name and bytes to a sink;
 * finish then gives the outcome, and the collected result is compared with the reference.
 * Hand-written bodies pin the rules of both, and generated bodies look for disagreements between
 * them. The last test covers what depends on the stream itself: settling early and giving up on
 * headers that are too long.
 */
#include "core/services/internal/multipart_file_parser.hpp"

#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/testing/whole_body_multipart.hpp"

namespace tolvane::core::services::internal {
namespace {

// Collects what one parse reports. The sink fills the first three fields while bytes are fed, and
// outcome is set only after finish, so data may hold part of a file that was never closed.
struct Found {
  std::optional<std::string> name;  // from begin_file
  std::string data;
  int begun = 0;
  MultipartFileParser::Outcome outcome = MultipartFileParser::Outcome::NoFile;
};

// Writes into a Found it does not own, which must outlive the sink. Names and bytes are copied
// because the views are only known to hold during the call.
class RecordingSink final : public MultipartFileParser::Sink {
 public:
  explicit RecordingSink(Found& found) : found_(found) {}
  void begin_file(std::string_view received_name) override {
    found_.name = std::string(received_name);
    ++found_.begun;
  }
  // Appends because one file's content may come in several calls when it spans reads.
  void file_bytes(std::string_view bytes) override { found_.data += bytes; }

 private:
  Found& found_;
};

// read_size must be above zero, or the loop would never advance. substr shortens the last read to
// what is left, and an empty body goes straight to finish.
Found parse_in_reads(std::string_view body, std::string_view boundary, std::size_t read_size) {
  Found found;
  RecordingSink sink(found);
  MultipartFileParser parser(boundary, sink);
  for (std::size_t at = 0; at < body.size(); at += read_size) {
    parser.feed(body.substr(at, read_size));
  }
  found.outcome = parser.finish();
  return found;
}

// Whether the streaming parse in reads of `read_size` gives the whole-body result.
::testing::AssertionResult matches_whole_body(std::string_view body, std::string_view boundary,
                                              std::size_t read_size) {
  const auto expected = testing::whole_body_file(body, boundary);
  const Found found = parse_in_reads(body, boundary, read_size);
  // Checked before the outcome, since a second begin_file would overwrite the first name and run
  // both contents together.
  if (found.begun > 1) return ::testing::AssertionFailure() << "the file began twice";
  // Only the outcome counts here. A file whose closing delimiter never came may already have begun
  // and passed on bytes, and NoFile is still the right answer.
  if (!expected) {
    if (found.outcome == MultipartFileParser::Outcome::NoFile) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "found a file the whole body does not have";
  }
  if (found.outcome != MultipartFileParser::Outcome::File) {
    return ::testing::AssertionFailure() << "missed the file " << *expected->filename;
  }
  if (found.name != expected->filename) {
    return ::testing::AssertionFailure() << "name " << found.name.value_or("(none)") << " instead of "
                                         << *expected->filename;
  }
  if (found.data != expected->data) {
    return ::testing::AssertionFailure() << "data \"" << found.data << "\" instead of \""
                                         << expected->data << "\"";
  }
  return ::testing::AssertionSuccess();
}

// Ends with the blank line that closes the headers, so whatever a test appends is the first byte
// of the content.
constexpr std::string_view kFileHead =
    "Content-Disposition: form-data; name=\"file\"; filename=\"a.cbz\"\r\n"
    "Content-Type: application/zip\r\n\r\n";

// boundary comes last with a default, so a row names it only when it differs from XyZ.
struct Case {
  const char* what;
  std::string body;
  std::optional<std::string> data;  // of the file; none when the body has no file
  std::string boundary = "XyZ";
};

// Only the line end directly before a delimiter belongs to it: "D\r\n\r\n\r\n--XyZ--" gives
// "D\r\n\r\n", while "ab--XyZcd" has none there and gives "ab". With the boundary "--" the
// delimiter is four dashes, so in "a---b-----" the three dashes are content and the run of five is
// cut at its first dash, giving "a---b".
std::vector<Case> cases() {
  const std::string file_head(kFileHead);
  return {
      {"a browser's form", "--XyZ\r\n" + file_head + "DATA\r\n--XyZ--\r\n", "DATA"},
      {"an empty file", "--XyZ\r\n" + file_head + "\r\n--XyZ--\r\n", ""},
      {"content ending in blank lines loses one line end",
       "--XyZ\r\n" + file_head + "D\r\n\r\n\r\n--XyZ--", "D\r\n\r\n"},
      {"content holding blank lines and near delimiters",
       "--XyZ\r\n" + file_head + "a\r\n\r\n--Xy\r\n-XyZ--X-yZ\r\n--XyZ--", "a\r\n\r\n--Xy\r\n-XyZ--X-yZ"},
      {"a delimiter inside the data cuts it, line start or not",
       "--XyZ\r\n" + file_head + "ab--XyZcd\r\n--XyZ--", "ab"},
      {"two file parts: the first wins",
       "--XyZ\r\n" + file_head + "one\r\n--XyZ\r\n" + file_head + "two\r\n--XyZ--", "one"},
      {"filename written before name",
       "--XyZ\r\nContent-Disposition: form-data; filename=\"a.cbz\"; name=\"file\"\r\n\r\nX\r\n"
       "--XyZ--",
       "X"},
      {"a field named files is not the file",
       "--XyZ\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a.cbz\"\r\n\r\nX\r\n"
       "--XyZ--",
       std::nullopt},
      {"a file field without a filename is kept but not the file",
       "--XyZ\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nX\r\n--XyZ\r\n" + file_head +
           "Y\r\n--XyZ--",
       "Y"},
      {"other fields before the file",
       "--XyZ\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nT\r\n--XyZ\r\n" +
           file_head + "F\r\n--XyZ--",
       "F"},
      {"a preamble and a part without a blank line are skipped",
       "preamble\r\n--XyZ\r\nno blank line\r\n--XyZ\r\n" + file_head + "F\r\n--XyZ--", "F"},
      {"only a closing delimiter", "--XyZ\r\n--\r\n", std::nullopt},
      {"only a closing delimiter without a line end", "--XyZ--", std::nullopt},
      {"the file part never closed", "--XyZ\r\n" + file_head + "DATA\r\n--Xy", std::nullopt},
      {"any CR and LF after a later delimiter are skipped",
       "--XyZ\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n1\r\n--XyZ\r\n\n\r\r\n" +
           file_head + "F\r\n--XyZ--",
       "F"},
      {"after the opening delimiter only one line end is skipped: a blank line ends no headers",
       "--XyZ\r\n\r\n\r\n" + file_head + "F\r\n--XyZ--", std::nullopt},
      {"a file after the closing delimiter still counts",
       "--XyZ\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n1\r\n--XyZ--\r\n"
       "Content-Disposition: form-data; name=\"file\"; filename=\"late.cbz\"\r\n\r\nL\r\n--XyZ",
       "L"},
      {"a quoted boundary is taken with its quotes",
       "--\"XyZ\"\r\n" + file_head + "Q\r\n--\"XyZ\"--", "Q", "\"XyZ\""},
      {"a body shorter than the delimiter", "--X", std::nullopt},
      {"a delimiter of dashes only, found at its first place",
       "----\r\n" + file_head + "a---b-----\r\n------", "a---b", "--"},
  };
}

TEST(MultipartFileParser, GivesTheWholeBodyResultInReadsOfAnySize) {
  for (const Case& c : cases()) {
    const auto expected = testing::whole_body_file(c.body, c.boundary);
    // Holds the reference to the hand-written answer first, so that the two parsers cannot agree
    // on a wrong result. Being fatal, it also guards the dereference of both optionals below.
    ASSERT_EQ(expected.has_value(), c.data.has_value()) << c.what;
    if (expected) {
      EXPECT_EQ(expected->data, *c.data) << c.what;
    }
    // Reads of 1 split each delimiter at every byte, reads of 7 cut at uneven places, and 65536
    // takes each of these bodies in one read.
    for (const std::size_t read_size : {std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
      EXPECT_TRUE(matches_whole_body(c.body, c.boundary, read_size))
          << c.what << ", reads of " << read_size;
    }
  }
}

TEST(MultipartFileParser, DelimitersSplitAcrossReadsAnywhere) {
  const std::string body = "--XyZ\r\n" + std::string(kFileHead) + std::string(300, 'd') +
                           "\r\n--XyZ--\r\n";
  // Runs from 1 to size - 1, so both reads are non-empty and every split in two is tried,
  // including those inside the opening delimiter, the headers and the closing delimiter.
  for (std::size_t cut = 1; cut < body.size(); ++cut) {
    Found found;
    RecordingSink sink(found);
    MultipartFileParser parser("XyZ", sink);
    parser.feed(std::string_view(body).substr(0, cut));
    parser.feed(std::string_view(body).substr(cut));
    ASSERT_EQ(parser.finish(), MultipartFileParser::Outcome::File) << "cut at " << cut;
    ASSERT_EQ(found.data, std::string(300, 'd')) << "cut at " << cut;
  }
}

// Bodies built from the pieces that matter to the rules, against the whole-body result.
TEST(MultipartFileParser, AgreesWithTheWholeBodyRulesOnGeneratedBodies) {
  // The delimiter here is "--ab", so "--a" and "-" make false starts, and loose CR and LF make
  // broken line ends. One header has a lower-case name and its filename first, and one has no
  // filename.
  const std::vector<std::string> pieces = {
      "--ab", "--a", "-", "\r\n", "\r", "\n", "\r\n\r\n", "x", "--",
      "Content-Disposition: form-data; name=\"file\"; filename=\"f.cbz\"",
      "content-disposition: form-data; filename=\"g.zip\"; name=\"file\"",
      "Content-Disposition: form-data; name=\"file\""};
  // A fixed seed gives the same bodies on each run, so a failure can be repeated.
  std::mt19937 random(20240501);
  for (int round = 0; round < 3000; ++round) {
    std::string body;
    const int count = 1 + static_cast<int>(random() % 24);
    for (int i = 0; i < count; ++i) body += pieces[random() % pieces.size()];
    // Reads of 1 and 3 are shorter than the four-byte delimiter, which therefore never arrives
    // whole. Reads of 7 can hold it together with its neighbours.
    for (const std::size_t read_size : {std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
      ASSERT_TRUE(matches_whole_body(body, "ab", read_size)) << "body: " << body;
    }
  }
}

TEST(MultipartFileParser, SettlesOnceTheFileIsCompleteAndRefusesEndlessHeaders) {
  Found found;
  RecordingSink sink(found);
  MultipartFileParser parser("XyZ", sink);
  // The read stops right after the delimiter, which is enough to complete the file: neither
  // closing dashes nor a line end has to follow. The argument is a temporary string, so the parser
  // must hold its own copy of bytes it still needs.
  parser.feed("--XyZ\r\n" + std::string(kFileHead) + "F\r\n--XyZ");
  EXPECT_TRUE(parser.settled());
  // A second complete file after settling must change nothing, so the content stays "F" and is not
  // joined by "later".
  parser.feed("\r\n" + std::string(kFileHead) + "later\r\n--XyZ--");
  EXPECT_EQ(parser.finish(), MultipartFileParser::Outcome::File);
  EXPECT_EQ(found.data, "F");

  Found long_headers;
  RecordingSink long_sink(long_headers);
  MultipartFileParser refusing("XyZ", long_sink);
  refusing.feed("--XyZ\r\nX-Long: ");
  // Adds 70 x 1024 = 71680 header bytes in small reads, so the length has to be counted across
  // calls.
  for (int i = 0; i < 70; ++i) refusing.feed(std::string(1024, 'h'));
  EXPECT_FALSE(refusing.settled());  // no blank line yet: it may still be a skipped part
  // The blank line turns the long bytes into real headers, and only then is the part refused. The
  // refusal settles the parser, and the sink never hears of a file.
  refusing.feed("\r\n\r\ncontent\r\n--XyZ--");
  EXPECT_TRUE(refusing.settled());
  EXPECT_EQ(refusing.finish(), MultipartFileParser::Outcome::HeadersTooLong);
  EXPECT_EQ(long_headers.begun, 0);

  // The same long bytes without a blank line are a part skipped, as in the whole body.
  Found skipped;
  RecordingSink skipped_sink(skipped);
  MultipartFileParser skipping("XyZ", skipped_sink);
  // The delimiter comes before any blank line, so the 70 KiB are dropped as a part without headers
  // and the file in the next part is still found.
  skipping.feed("--XyZ\r\n" + std::string(70 * 1024, 'h') + "\r\n--XyZ\r\n" +
                std::string(kFileHead) + "F\r\n--XyZ--");
  EXPECT_EQ(skipping.finish(), MultipartFileParser::Outcome::File);
  EXPECT_EQ(skipped.data, "F");
}

}  // namespace
}  // namespace tolvane::core::services::internal
