/*
 * Checks the text that ends up in a log: the layout of an event line, its timestamp, the name of
 * the daily file and the escaping of messages. The inputs are fixed times and strings, and the
 * results are compared as whole strings, so a change of a single space or byte in the format fails
 * here. Nothing is written to disk.
 */
#include "platform/logging/internal/event_line.hpp"

#include <gtest/gtest.h>

#include "platform/testing/logging_test_support.hpp"
#include "platform/text/utf8.hpp"

namespace tolvane::platform::logging::internal {
namespace {

using testing::sample_time;

TEST(EventLine, PlainLineIsByteForByte) {
  // The level is right-aligned to five characters after a space, so INFO and WARN follow two
  // spaces and ERROR follows one.
  EXPECT_EQ(
      event_line(sample_time(), Level::Info, "tolvane_core::services", "hello 42", Colour::Off),
      "2024-05-01T12:34:56.123456Z  INFO tolvane_core::services: hello 42\n");
  EXPECT_EQ(event_line(sample_time(), Level::Error, "tolvane", "x", Colour::Off),
            "2024-05-01T12:34:56.123456Z ERROR tolvane: x\n");
  // An empty message still keeps the blank after the colon.
  EXPECT_EQ(event_line(sample_time(), Level::Warn, "t", "", Colour::Off),
            "2024-05-01T12:34:56.123456Z  WARN t: \n");
}

TEST(EventLine, ColouredLineHasTheSameTextBetweenItsCodes) {
  std::string line = event_line(sample_time(), Level::Debug, "tolvane_ui", "m", Colour::On);
  EXPECT_EQ(line,
            "\x1b[2m2024-05-01T12:34:56.123456Z\x1b[0m \x1b[34mDEBUG\x1b[0m "
            "\x1b[2mtolvane_ui:\x1b[0m m\n");
}

TEST(EventLine, TimestampsAreUtcWithMicroseconds) {
  using namespace std::chrono;
  struct Case {
    system_clock::time_point time;
    const char* text;
  };
  for (const Case& c : {
           Case{system_clock::time_point{}, "1970-01-01T00:00:00.000000Z"},
           Case{sys_days{year{2024} / February / 29} + hours{23} + minutes{59} + seconds{59} +
                    microseconds{999999},
                "2024-02-29T23:59:59.999999Z"},
           Case{sys_days{year{2000} / March / 1} + microseconds{7}, "2000-03-01T00:00:00.000007Z"},
           // Sub-microsecond parts are cut, not rounded into the next second.
           Case{sys_days{year{2031} / December / 31} + hours{23} + minutes{59} + seconds{59} +
                    nanoseconds{999999999},
                "2031-12-31T23:59:59.999999Z"},
       }) {
    // Holds exactly the 27 characters of a stamp, with no room for a terminating null, so the
    // comparison below passes the length explicitly.
    char stamp[kTimestampSize];
    write_timestamp(c.time, stamp);
    EXPECT_EQ(std::string_view(stamp, kTimestampSize), c.text);
  }
}

TEST(EventLine, FileNamesFollowTheUtcDay) {
  using namespace std::chrono;
  auto late = sys_days{year{2024} / December / 31} + hours{23} + minutes{59} + seconds{59};
  EXPECT_EQ(log_file_name(utc_day(late)), "tolvane.2024-12-31.log");
  // One second after 23:59:59 on December 31 the day, month and year in the name all change.
  EXPECT_EQ(log_file_name(utc_day(late + seconds{1})), "tolvane.2025-01-01.log");
  // Days are counted from the Unix epoch, so day 0 is 1970-01-01.
  EXPECT_EQ(log_file_name(0), "tolvane.1970-01-01.log");
}

TEST(EventLine, EscapesWhatCouldForgeALineOrDriveATerminal) {
  struct Case {
    // A std::string rather than a C string, because one input contains a null byte: the explicit
    // length 8 covers "nul", the null and "byte".
    std::string input;
    std::string escaped;
  };
  for (const Case& c : {
           Case{"plain text, 100% ascii", "plain text, 100% ascii"},
           Case{"a\nb\rc\td", "a\\nb\\rc\\td"},
           // A file name that tries to start a forged event line of its own.
           Case{"book.cbz\n2024-05-01T00:00:00.000000Z ERROR tolvane: panic at x",
                "book.cbz\\n2024-05-01T00:00:00.000000Z ERROR tolvane: panic at x"},
           Case{"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
           Case{std::string("nul\0byte", 8), "nul\\x00byte"},
           Case{"del\x7f", "del\\x7f"},
           // C1 controls (U+0085 next line, U+009B CSI) in their UTF-8 form.
           Case{"a\xc2\x85z\xc2\x9b", "a\\u{85}z\\u{9b}"},
           // Valid UTF-8 stays as it is.
           Case{"漫画 — café ✓ 😀 \xc2\xa0", "漫画 — café ✓ 😀 \xc2\xa0"},
           // Bytes that are not UTF-8: lone, truncated, overlong, surrogate, too large.
           Case{"\xff\xfe", "\\xff\\xfe"},
           Case{"cut \xe6\xbc", "cut \\xe6\\xbc"},
           Case{"\xc0\xaf", "\\xc0\\xaf"},
           Case{"\xed\xa0\x80", "\\xed\\xa0\\x80"},
           Case{"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
       }) {
    std::string out;
    append_escaped(out, c.input);
    EXPECT_EQ(out, c.escaped);
    // Must hold for the malformed inputs too: a stray byte such as 0xff comes out as the four
    // ASCII characters \xff.
    EXPECT_TRUE(text::is_valid_utf8(out)) << out;
  }
}

}  // namespace
}  // namespace tolvane::platform::logging::internal
