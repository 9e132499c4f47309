#include "platform/text/utf8.hpp"

#include <cstddef>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tolvane::platform::text {
namespace {

TEST(Utf8, ValidityAndReplacementPerMaximalSubpart) {
  struct Case {
    std::string_view input;
    bool valid;
    std::string lossy;
  };
  const std::string R = "\xEF\xBF\xBD";
  const std::string r2 = R + R;
  const std::string r3 = r2 + R;
  const Case cases[] = {
      {"", true, ""},
      {"plain ascii", true, "plain ascii"},
      {"caf\xC3\xA9 \xE6\xBC\xAB\xE7\x94\xBB \xF0\x9F\x93\x9A", true,
       "caf\xC3\xA9 \xE6\xBC\xAB\xE7\x94\xBB \xF0\x9F\x93\x9A"},
      {"caf\xE9", false, "caf\xEF\xBF\xBD"},
      // Overlong '/' is two invalid bytes, each replaced.
      {"\xC0\xAF", false, r2},
      // A surrogate half: ED then two stray continuation bytes.
      {"\xED\xA0\x80", false, r3},
      // Above U+10FFFF.
      {"\xF4\x90\x80\x80", false, R + r3},
      // A truncated sequence is one maximal subpart.
      {"\xE6\xBC", false, R},
      {"a\xF0\x9F\x93z", false, "a" + R + "z"},
      {"\x80", false, R},
      {"\xFF\xFE", false, r2},
      {std::string_view("a\0b", 3), true, std::string("a\0b", 3)},
      // Past eight and 32 bytes: sequences across words, stray bytes after ASCII, a cut end.
      {"<p>abcd\xC3\xA9" "fghijklmnop", true, "<p>abcd\xC3\xA9" "fghijklmnop"},
      {"<p>abcdefghijklmn\x80op", false, "<p>abcdefghijklmn" + R + "op"},
      {"<p>abcdefghijklmno\xE6\xBC", false, "<p>abcdefghijklmno" + R},
      {"<p>abcdefghijklmnopqrstuvwxyz01\xC3\xA9" "abcdefghijklmnopqrstuvwxyz0123456789", true,
       "<p>abcdefghijklmnopqrstuvwxyz01\xC3\xA9" "abcdefghijklmnopqrstuvwxyz0123456789"},
      {"<p>abcdefghijklmnopqrstuvwxyz01234567\xFF", false,
       "<p>abcdefghijklmnopqrstuvwxyz01234567" + R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.input), c.valid) << c.input;
    EXPECT_EQ(to_utf8_lossy(c.input), c.lossy) << c.input;
    EXPECT_TRUE(is_valid_utf8(to_utf8_lossy(c.input))) << c.input;
    std::string walked;
    for (std::size_t pos = 0; pos < c.input.size();) {
      const DecodedCharacter decoded = decode_character(c.input, pos);
      ASSERT_GT(decoded.length, 0u);
      append_utf8(walked, decoded.code_point);
      pos += decoded.length;
    }
    EXPECT_EQ(walked, c.lossy) << c.input;
    // The code point form reads the same characters.
    EXPECT_EQ(to_utf8(to_utf32(c.input)), c.lossy) << c.input;
  }
}

}  // namespace
}  // namespace tolvane::platform::text
