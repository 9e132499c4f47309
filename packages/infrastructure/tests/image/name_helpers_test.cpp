/*
 * Pins down the name and first-byte helpers with tables of inputs and exact results. The helpers
 * are called on their own and share no state, so a row can be added to any table without touching
 * the others.
 */
#include "infrastructure/image/name_helpers.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace tolvane::infrastructure::image {
namespace {

// A single slash counts as the root and gives an empty prefix, while "//" is kept as it is.
// Otherwise a slash is added only where none ends the name.
TEST(DirPrefix, EmptyRootAndTrailingSlashes) {
  EXPECT_EQ(dir_prefix(""), "");
  EXPECT_EQ(dir_prefix("/"), "");
  EXPECT_EQ(dir_prefix("a"), "a/");
  EXPECT_EQ(dir_prefix("a/b"), "a/b/");
  EXPECT_EQ(dir_prefix("a/"), "a/");
  EXPECT_EQ(dir_prefix("a//"), "a//");
  EXPECT_EQ(dir_prefix("//"), "//");
}

TEST(IsHiddenPath, DotComponentsAndMacosxFolders) {
  // Components are compared whole and by case, so "__macosx" and "__MACOSXX" are not hidden. A
  // leading dot is enough, which makes ".." hidden too.
  const std::pair<std::string_view, bool> cases[] = {
      {"a/.hidden/b.jpg", true},
      {"__MACOSX/a/._b.jpg", true},
      {"a/__MACOSX/b.jpg", true},
      {"__macosx/a/b.jpg", false},
      {"a//b.jpg", false},
      {"/a/b/", false},
      {"a/../b.jpg", true},
      {".cover.jpg", true},
      {"a/b.c/d.jpg", false},
      {"__MACOSXX/a.jpg", false},
      {"", false},
      {"//", false},
  };
  for (const auto& [path, hidden] : cases) EXPECT_EQ(is_hidden_path(path), hidden) << path;
}

TEST(SniffImageExtension, FirstBytesOfEachFormat) {
  // Literals by their full length: several hold NUL bytes.
  const auto bytes = []<std::size_t N>(const char(&text)[N]) {
    // N counts the terminating NUL of the literal, so N - 1 drops just that one and keeps those
    // inside.
    return std::vector<std::uint8_t>(text, text + N - 1);
  };
  const std::pair<std::vector<std::uint8_t>, std::optional<std::string_view>> cases[] = {
      {bytes("BM\x36\x00\x00\x00\x00\x00"), "bmp"},
      {bytes("BM\x36\x00\x00\x00\x00"), std::nullopt},  // 7 bytes
      {bytes("GIF89a\x01\x00"), "gif"},
      {bytes("GIF7xxxx"), std::nullopt},
      {bytes("RIFF\x10\x00\x00\x00WEBP"), "webp"},
      {bytes("RIFF\x10\x00\x00\x00WEB"), std::nullopt},  // RIFF shorter than 12 bytes
      {bytes("RIFF\x10\x00\x00\x00WAVE"), std::nullopt},
      {bytes("\x89PNG\r\n\x1A\n"), "png"},
      {bytes("\xFF\xD8\xFF\xE0\x00\x10JF"), "jpg"},
      {bytes("\xFF\xD8\xFE\xE0\x00\x10JF"), std::nullopt},
      {bytes("\x00\x00\x00\x0CjP  "), std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& [head, expected] : cases) {
    EXPECT_EQ(sniff_image_extension(head), expected) << head.size();
  }
}

}  // namespace
}  // namespace tolvane::infrastructure::image
