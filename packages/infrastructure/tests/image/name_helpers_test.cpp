#include "infrastructure/image/name_helpers.hpp"

#include <gtest/gtest.h>

namespace tolvane::infrastructure::image {
namespace {

TEST(DirPrefix, EmptyRootAndTrailingSlashes) {
  EXPECT_EQ(dir_prefix(""), "");
  EXPECT_EQ(dir_prefix("/"), "");
  EXPECT_EQ(dir_prefix("a"), "a/");
  EXPECT_EQ(dir_prefix("a/b"), "a/b/");
  EXPECT_EQ(dir_prefix("a/"), "a/");
  EXPECT_EQ(dir_prefix("a//"), "a//");
  EXPECT_EQ(dir_prefix("//"), "//");
}

}  // namespace
}  // namespace tolvane::infrastructure::image
