/*
 * Tests raising the soft limit on open files in a forked child. The child first lowers its own
 * soft limit, so there is something to raise whatever limit the test was started with, then raises
 * it twice and reports through its exit status.
 */
#include "platform/process/open_file_limit.hpp"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "platform/testing/child_process.hpp"

namespace tolvane::platform::process {
namespace {

TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardLimitAndAgainChangesNothing) {
  rlimit current{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &current), 0);
  if (current.rlim_max <= 256) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  // In a child, so that this process keeps its limit.
  const pid_t child = testing::fork_child([&] {
    // The hard limit stays as it was, since an unprivileged process could not raise it again. Each
    // failing step below returns its own number, 10 to 13.
    const rlimit low{256, current.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return 10;
    const auto raised = raise_open_file_limit();
    if (!raised || raised->before != 256 || raised->after != current.rlim_max) return 11;
    rlimit now{};
    if (::getrlimit(RLIMIT_NOFILE, &now) != 0 || now.rlim_cur != current.rlim_max) return 12;
    const auto again = raise_open_file_limit();
    if (!again || again->before != again->after) return 13;
    return 0;
  });
  ASSERT_GE(child, 0);
  EXPECT_TRUE(testing::child_succeeded(child));
}

}  // namespace
}  // namespace tolvane::platform::process
