/*
 * Text that parses as a URI is taken as that URI, text that does not becomes a local path
 * unchanged, even when empty, and a missing text gives nullopt.
 */
#include "domain/vfs/parse_uri_or_local.hpp"

#include <gtest/gtest.h>

namespace tolvane::domain::vfs {
namespace {

TEST(ParseUriOrLocal, ParsesOrTakesTheTextAsALocalPath) {
  EXPECT_EQ(parse_uri_or_local(std::nullopt), std::nullopt);
  EXPECT_EQ(parse_uri_or_local("local:/c/a.pdf"), (VfsUri{"local", "/c/a.pdf"}));
  EXPECT_EQ(parse_uri_or_local("smb://u:p@h/a.pdf"), (VfsUri{"smb", "//u:p@h/a.pdf"}));
  EXPECT_EQ(parse_uri_or_local("a.pdf"), (VfsUri{"local", "a.pdf"}));
  EXPECT_EQ(parse_uri_or_local(":/a.pdf"), (VfsUri{"local", ":/a.pdf"}));
  EXPECT_EQ(parse_uri_or_local(""), (VfsUri{"local", ""}));
}

}  // namespace
}  // namespace tolvane::domain::vfs
