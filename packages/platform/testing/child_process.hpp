#pragma once

// Test support: a check run in a child process of its own, for what must not touch the test
// process (its limits, its locks, its descriptors), and the wait for its end.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

namespace tolvane::platform::testing {

// Forks; the child runs `body` and ends with the status it returns (0: every check held)
// through _exit, so that none of the parent's objects is destroyed twice. The parent goes on at
// once with the child's id, or -1 when fork failed.
inline pid_t fork_child(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  return child;
}

// Waits for `child`: success when it exited with status 0, otherwise how it ended.
inline ::testing::AssertionResult child_succeeded(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child) {
    return ::testing::AssertionFailure() << "waitpid failed for child " << child;
  }
  if (!WIFEXITED(status)) {
    return ::testing::AssertionFailure() << "the child did not exit (wait status " << status << ")";
  }
  if (WEXITSTATUS(status) != 0) {
    return ::testing::AssertionFailure() << "the child exited with " << WEXITSTATUS(status);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tolvane::platform::testing
