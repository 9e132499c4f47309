#include "platform/text/path_text.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/text/utf8.hpp"

namespace tolvane::platform::text {
namespace {

TEST(PathText, EveryPathComesBackFromItsTextAndIsShownAsItsLossyForm) {
  const std::string R = std::string(kReplacementCharacter);
  // U+10FEFF, U+10FEFE and U+10FE80 in UTF-8: the escapes of the bytes FF, FE and 80.
  const std::string FF = "\xF4\x8F\xBB\xBF";
  const std::string FE = "\xF4\x8F\xBB\xBE";
  const std::string x80 = "\xF4\x8F\xBA\x80";
  struct Case {
    std::string bytes;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"", "", ""},
      {"/comics/Vol 1.cbz", "/comics/Vol 1.cbz", "/comics/Vol 1.cbz"},
      {"/c/\xE6\xBC\xAB\xE7\x94\xBB", "/c/\xE6\xBC\xAB\xE7\x94\xBB", "/c/\xE6\xBC\xAB\xE7\x94\xBB"},
      {"/c/Bad\xFF\xFEName 01.cbz", "/c/Bad" + FF + FE + "Name 01.cbz",
       "/c/Bad" + R + R + "Name 01.cbz"},
      // A real U+FFFD is a character like any other; a truncated sequence is bytes.
      {"/c/" + R, "/c/" + R, "/c/" + R},
      {"/c/\xE6\xBC", "/c/\xF4\x8F\xBB\xA6\xF4\x8F\xBA\xBC", "/c/" + R},
      // A name that holds an escape itself is escaped byte by byte, so that it comes back.
      {"/c/" + x80, "/c/\xF4\x8F\xBB\xB4\xF4\x8F\xBA\x8F\xF4\x8F\xBA\xBA\xF4\x8F\xBA\x80",
       "/c/" + x80},
  };
  for (const Case& item : cases) {
    const std::string text = path_text(std::string_view(item.bytes));
    EXPECT_EQ(text, item.text) << item.bytes;
    EXPECT_TRUE(is_valid_utf8(text)) << item.bytes;
    EXPECT_EQ(path_bytes(text), item.bytes) << item.bytes;
    EXPECT_EQ(system_path(text).native(), item.bytes) << item.bytes;
    EXPECT_EQ(shown_path_text(text), item.shown) << item.bytes;
  }
  // The system's bytes pass through unchanged, and are shown as the lossy text shows them.
  EXPECT_EQ(path_bytes("/c/Bad\xFF\xFEName"), "/c/Bad\xFF\xFEName");
  EXPECT_EQ(shown_path_text("/c/Bad\xFF\xFEName"), to_utf8_lossy("/c/Bad\xFF\xFEName"));
}

}  // namespace
}  // namespace tolvane::platform::text
