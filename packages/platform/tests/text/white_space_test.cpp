#include "platform/text/white_space.hpp"

#include <string_view>

#include <gtest/gtest.h>

namespace tolvane::platform::text {
namespace {

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {"  One: Two? ", "One: Two?"},
      {"\t\n\v\f\r One \r\n", "One"},
      {"\u3000\u00A0\u2009One Two\u202F\u205F\u2028\u0085", "One Two"},  // ideographic, NBSP...
      {"\u3000 \u3000", ""},
      {"", ""},
      {"\x01One\x1F", "\x01One\x1F"},          // control characters are not white space
      {"\u200BOne\u200B", "\u200BOne\u200B"},  // zero-width space is not either
      {" \xFF ", "\xFF"},                      // ill-formed bytes stay
      {"a\u3000b", "a\u3000b"},
      {"One \u3000 \t", "One"},             // ASCII white space after a wider one
      {"One\xE3\x80", "One\xE3\x80"},        // a cut ideographic space is no white space
      {"\xC2 One ", "\xC2 One"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

TEST(WhiteSpace, KnowsThePropertyAtItsEdges) {
  for (const char32_t yes : {0x09, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029,
                             0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(is_white_space(yes)) << static_cast<unsigned>(yes);
  }
  for (const char32_t no :
       {0x08, 0x0E, 0x1F, 0x21, 0x84, 0x180E, 0x200B, 0x2027, 0x202A, 0xFEFF, 0x3001}) {
    EXPECT_FALSE(is_white_space(no)) << static_cast<unsigned>(no);
  }
}

}  // namespace
}  // namespace tolvane::platform::text
