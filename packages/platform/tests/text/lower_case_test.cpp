#include "platform/text/lower_case.hpp"

#include <string_view>

#include <gtest/gtest.h>

namespace tolvane::platform::text {
namespace {

TEST(LowerCase, FoldsEveryScriptByTheRootLocale) {
  struct Case {
    std::string_view text;
    std::string_view lowered;
  };
  const Case cases[] = {
      {"ONE Two", "one two"},
      {"ÉCOLE", "école"},
      {"ΣΟΦΊΑ", "σοφία"},
      {"ΟΔΟΣ ΟΔΟΣ", "οδο\u03C2 οδο\u03C2"},  // a word's last sigma takes its final form
      {"İstanbul", "i̇stanbul"},  // the root locale keeps the dot, as a Turkish one would not
      {"ẞ", "ß"},
      {"漫画 ＡＢＣ", "漫画 ａｂｃ"},
      {"", ""},
      {"a\xFF", "a\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(lower_case(c.text), c.lowered) << c.text;
}

}  // namespace
}  // namespace tolvane::platform::text
