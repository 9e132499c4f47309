#include "core/state/app_version.hpp"

#include <gtest/gtest.h>

namespace tolvane::core::state {
namespace {

// One test: the cell is process-wide and set at most once.
TEST(AppVersion, UnrecordedUntilSetThenTheFirstVersionStays) {
  EXPECT_EQ(app_version(), "0.1.0");
  set_app_version("3.2.2");
  EXPECT_EQ(app_version(), "3.2.2");
  set_app_version("9.9.9");
  EXPECT_EQ(app_version(), "3.2.2");
}

}  // namespace
}  // namespace tolvane::core::state
