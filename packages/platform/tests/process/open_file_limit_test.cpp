#include "platform/process/open_file_limit.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tolvane::platform::process {
namespace {

TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardLimitAndAgainChangesNothing) {
  rlimit current{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &current), 0);
  if (current.rlim_max <= 256) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  // In a child, so that this process keeps its limit.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit low{256, current.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(10);
    const auto raised = raise_open_file_limit();
    if (!raised || raised->before != 256 || raised->after != current.rlim_max) ::_exit(11);
    rlimit now{};
    if (::getrlimit(RLIMIT_NOFILE, &now) != 0 || now.rlim_cur != current.rlim_max) ::_exit(12);
    const auto again = raise_open_file_limit();
    if (!again || again->before != again->after) ::_exit(13);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tolvane::platform::process
