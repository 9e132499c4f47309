/*
 * Checks percent coding: decoding leaves malformed escapes as they are and replaces bytes that are
 * not UTF-8, while encoding escapes every byte but ASCII letters and digits, so that valid UTF-8
 * text survives a round trip.
 */
#include "platform/text/percent_coding.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tolvane::platform::text {
namespace {

TEST(PercentCoding, DecodesEscapesAndKeepsEverythingElse) {
  struct Case {
    std::string encoded;
    std::string decoded;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"p%2F%40%3A%25%20%C3%A9", "p/@:% \xC3\xA9"},
      {"%c3%a9", "\xC3\xA9"},            // lower-case digits
      {"100%", "100%"},                  // no digits after "%"
      {"%4", "%4"},                      // one digit
      {"%zz%4g", "%zz%4g"},              // not hexadecimal
      {"%%41", "%A"},                    // the first "%" has no digits
      {"a+b", "a+b"},                    // "+" is no space here
      {"%FF%FEx", "\xEF\xBF\xBD\xEF\xBF\xBDx"},  // not UTF-8: replaced
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percent_decode_lossy(c.encoded), c.decoded) << c.encoded;
  }
}

TEST(PercentCoding, EncodesAllButLettersAndDigitsAndRoundTrips) {
  EXPECT_EQ(percent_encode_all_but_alnum("aZ09"), "aZ09");
  EXPECT_EQ(percent_encode_all_but_alnum("p/@:% \xC3\xA9.-_~"),
            "p%2F%40%3A%25%20%C3%A9%2E%2D%5F%7E");
  // "%41" must come back as itself: its "%" is encoded first, giving "%2541". The split literal
  // keeps the digit 1 out of the \xA9 escape.
  for (const std::string text : {"Se/nt@in:el% \xC3\xA9" "1", "第1卷 Vol 1.cbz", "%41", ""}) {
    EXPECT_EQ(percent_decode_lossy(percent_encode_all_but_alnum(text)), text);
  }
}

}  // namespace
}  // namespace tolvane::platform::text
